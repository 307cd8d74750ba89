#pragma once
#include "model/SessionMessage.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;

namespace kestu {

class ActionRadio;

// The content of the question window: a text editor, the two action choices and a footer of
// key hints. Alt+Return sends the text as a question; Ctrl+Return sends it as a note when a
// session was running at opening; Escape cancels. The text goes exactly as typed.
//
// Every window starts empty with "Add to session context" chosen; the session flag is fixed
// for the window's life.
class SessionMessageWindow : public QWidget {
    Q_OBJECT
public:
    // The window fills a panel with corners rounded this much.
    static constexpr int cornerRadius = 12;

    SessionMessageWindow(bool isSessionActive, std::function<void(const SessionMessage&)> onSend,
                         std::function<void()> onCancel, QWidget* parent = nullptr);

    QString message() const;
    SessionMessage::MessageAction selectedAction() const { return m_selectedAction; }
    bool isSessionActive() const { return m_isSessionActive; }
    QPlainTextEdit* editor() const { return m_editor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Handles Return and Escape for the editor; true when the key was used.
    bool handleKey(QKeyEvent* event);
    void setSelectedAction(SessionMessage::MessageAction action);
    void sendMessage();
    void updateFooter();

    const bool m_isSessionActive;
    const std::function<void(const SessionMessage&)> m_onSend;
    const std::function<void()> m_onCancel;
    SessionMessage::MessageAction m_selectedAction = SessionMessage::MessageAction::addContext;
    bool m_appeared = false;

    QPlainTextEdit* m_editor = nullptr;
    ActionRadio* m_contextRadio = nullptr;
    ActionRadio* m_questionRadio = nullptr;
    QWidget* m_separator = nullptr;
    QWidget* m_actionRow = nullptr;
    QWidget* m_warningFooter = nullptr;
    QWidget* m_hintFooter = nullptr;
    QWidget* m_contextHint = nullptr;
};

} // namespace kestu
