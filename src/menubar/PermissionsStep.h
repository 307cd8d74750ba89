#pragma once
#include "menubar/PermissionChecker.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace kestu {

class SerialWorker;

// One row of the permissions page: symbol, label and description, then "Granted", or a button:
// "Open Settings" when denied, else "Continue".
class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(const char* icon, const QString& label, const QString& description, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    void setStatus(PermissionStatus status);
    PermissionStatus status() const { return m_status; }

Q_SIGNALS:
    // The row's button was pressed.
    void actionRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    PermissionStatus m_status = PermissionStatus::unknown;
    QWidget* m_granted;
    QPushButton* m_button;
};

// The wizard's fourth page: whether the microphone and system-audio/window capture are
// available, checked on a worker when the page appears and every 2 seconds while it shows. A
// check never blocks the page; only one runs at a time.
class PermissionsStep : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{2000};

    explicit PermissionsStep(QWidget* parent = nullptr);
    ~PermissionsStep() override;

    PermissionStatus micStatus() const;
    PermissionStatus screenStatus() const;

    // Starts a check now (or right after the one running).
    void refreshStatuses();

Q_SIGNALS:
    void statusesChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum class Row { microphone, screenRecording };

    static QCoro::Task<void> runCheck(QPointer<PermissionsStep> page, std::shared_ptr<SerialWorker> worker);

    void apply(const PermissionReport& report);
    void rowAction(Row row);
    void showRemedy(Row row);
    PermissionRow* rowWidget(Row row) const;
    const PermissionCheck& check(Row row) const;

    std::shared_ptr<SerialWorker> m_worker;
    bool m_checking = false;
    bool m_checkAgain = false;
    // A row whose "Continue" asked for a check: its remedy shows when it is still not granted.
    std::optional<Row> m_remedyAfterCheck;
    PermissionReport m_report;
    QTimer* m_poll;
    PermissionRow* m_microphone;
    PermissionRow* m_screenRecording;
};

} // namespace kestu
