#pragma once
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace kestu {

class AppState;
class PastSessionsList;
class PastSessionsModel;
class StatusText;

// The popover of the tray icon: the application's main control surface. It holds almost no
// state of its own: everything it shows is read from the application state and every action
// calls an operation of it, or of a window controller it owns. Made once and kept while hidden.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 380;
    static constexpr int inset = 16;
    static constexpr int spacing = 12;

    MenuBarView(AppState& state, const QIcon& appIcon, QWidget* parent = nullptr);
    ~MenuBarView() override;

    // The session button's text, as shown now ("Getting ready..", "Stop Session"...).
    QString sessionButtonText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* makeHeader(const QIcon& appIcon);
    QWidget* makeSessionsSection();
    QWidget* makeFooter();

    void updateBadge();
    void updateSessionControl();
    void updateProfilePicker();
    void updateChatButton();
    void updateTranscriptToggle();
    void updateSessionsSection();
    void mirrorSessionSelection();
    void tickLoadingDots();
    void followHeight();

    void sessionButtonPressed();
    void chatPressed();
    void renameSession(int row);
    void deleteSession(int row);
    void revealSession(int row);
    void showAbout();
    void reshowPopover();

    AppState& m_state;
    QString m_loadingDots;

    QWidget* m_statusDot = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_sessionButton = nullptr;
    QLabel* m_downloadNote = nullptr;
    QLabel* m_incompleteNote = nullptr;
    QToolButton* m_profilePicker = nullptr;
    QPushButton* m_chatButton = nullptr;
    QLabel* m_chatShortcut = nullptr;
    QPushButton* m_transcriptToggle = nullptr;
    QWidget* m_sessionsSection = nullptr;
    PastSessionsList* m_sessionsList = nullptr;
    PastSessionsModel* m_sessionsModel = nullptr;
    StatusText* m_statusText = nullptr;
    QTimer m_dotsTimer;
};

} // namespace kestu
