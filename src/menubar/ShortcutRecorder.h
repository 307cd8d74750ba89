#pragma once
#include "app/HotkeyManager.h"

#include <QKeySequence>
#include <QString>
#include <QWidget>

class QKeySequenceEdit;
class QLabel;

namespace kestu {

// Records the global shortcut of one name: shows the stored combination, takes the first
// combination typed while it has the focus, or clears it with its clear button. A combination
// is stored (and grabbed at once) through the hotkey manager only when it holds Ctrl, Alt or
// Super, its key has an X keysym, the other name does not use it and no other application holds
// it; otherwise the previous one stays and one line under the field says why. While the field
// has the focus the manager holds no grab, so the combination reaches the field.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    ShortcutRecorder(HotkeyManager& manager, HotkeyManager::Name name, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    // The name of the field's row, and what assistive tools call the field.
    static QString label(HotkeyManager::Name name);

    QKeySequenceEdit* editor() const;
    // The line that says why a combination was not taken ("" when none), and the label showing
    // it, hidden while empty; the owner puts the label under the field's row (it is not in the
    // recorder, so the row's caption stays level with the field).
    QString message() const;
    QLabel* messageLabel() const { return m_message; }

    // Why a combination is refused before it is tried, or "" when it may be tried.
    static QString refusal(QKeyCombination combination, const QKeySequence& otherNamesShortcut,
                           HotkeyManager::Name otherName);

Q_SIGNALS:
    // After the user recorded or cleared: whether the name now has a shortcut.
    void shortcutChanged(bool hasShortcut);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Field;

    void growClearButton();

    void recorded(const QKeySequence& sequence);
    void showStored();
    void followFocus(QWidget* now);

    HotkeyManager& m_manager;
    HotkeyManager::Name m_name;
    Field* m_editor;
    QLabel* m_message;
    QWidget* m_clearButton = nullptr;   // the field's own
    QKeySequence m_shown;       // what the field was last given to show
    QString m_refusal;          // why the last combination typed was not taken
    bool m_suspending = false;  // the manager's grabs are suspended for this field
};

} // namespace kestu
