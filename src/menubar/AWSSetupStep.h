#pragma once
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestu {

class ElidedLabel;
class UserDefaults;

// The wizard's second page: the AWS profile and region, stored as they change, and a test of
// the connection with one minimal Converse request through a client of the test's own.
class AWSSetupStep : public QWidget {
    Q_OBJECT
public:
    enum class TestState { idle, testing, success, failure };

    // The model every test asks, whatever the model settings hold.
    static constexpr const char* testModelId = "global.anthropic.claude-haiku-4-5-20251001-v1:0";
    // The regions offered, in order.
    static const QStringList& commonRegions();

    explicit AWSSetupStep(UserDefaults& defaults, QWidget* parent = nullptr);

    // Starts a test with the profile and region shown; the button stays disabled until it ends.
    void testConnection();

    // Where the keyboard focus goes when a test that had it on "Test Connection" passes (the
    // wizard's "Next"); a failed test, or a page without one, gives it back to the button.
    void setFocusAfterPass(QWidget* widget) { m_focusAfterPass = widget; }

    TestState testState() const { return m_testState; }
    // The failure's text while the state is `failure`.
    QString failureMessage() const { return m_failureMessage; }

Q_SIGNALS:
    void testStateChanged();

private:
    // Owns the client for the length of one test; reaches the page only while it exists.
    static QCoro::Task<void> runTest(QPointer<AWSSetupStep> page, QString profile, QString region);

    void setTestState(TestState state, const QString& failureMessage = {});
    void refresh(const QString& key);
    void fillRegions(const QString& stored);

    UserDefaults& m_defaults;
    TestState m_testState = TestState::idle;
    QString m_failureMessage;
    QPointer<QWidget> m_focusAfterPass;
    bool m_focusHeldForTest = false;   // the focus was on the button when the running test began

    QLineEdit* m_profile;
    QComboBox* m_region;
    QPushButton* m_test;
    QWidget* m_spinner;
    QLabel* m_statusSymbol;
    ElidedLabel* m_statusText;
};

} // namespace kestu
