#include "menubar/ShortcutRecorder.h"

#include "menubar/LabelStyle.h"
#include "model/StandardColors.h"
#include "platform/x11/X11GlobalShortcuts.h"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace kestu {

namespace {

using Name = HotkeyManager::Name;

Name otherName(Name name) { return name == Name::adHocQuery ? Name::captureScreenshot : Name::adHocQuery; }

QString label(Name name)
{
    return name == Name::adHocQuery ? QStringLiteral("Ad-Hoc Query") : QStringLiteral("Capture Screenshot");
}

} // namespace

// The editing field. It empties itself when a key starts a new combination and reports what it
// holds when the recording ends (a second after the last key, or on losing the focus), also
// when that is nothing (a modifier alone was pressed). Only an emptying outside those (its
// clear button) clears the shortcut.
class ShortcutRecorder::Field : public QKeySequenceEdit {
public:
    using QKeySequenceEdit::QKeySequenceEdit;
    // Inside a key press: the field empties itself before the first key of a combination.
    bool isTyping() const { return m_typing; }
    // Ending a recording: the field reports what it holds, maybe nothing.
    bool isFinishing() const { return m_finishing; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const QScopedValueRollback typing(m_typing, true);
        QKeySequenceEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        const QScopedValueRollback finishing(m_finishing, true);
        QKeySequenceEdit::focusOutEvent(event);
    }
    void timerEvent(QTimerEvent* event) override
    {
        const QScopedValueRollback finishing(m_finishing, true);
        QKeySequenceEdit::timerEvent(event);
    }

private:
    bool m_typing = false;
    bool m_finishing = false;
};

ShortcutRecorder::ShortcutRecorder(HotkeyManager& manager, HotkeyManager::Name name, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_name(name)
    , m_editor(new Field(this))
    , m_message(styledLabel({}, Theme::TextStyle::caption, StandardColors::red(), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_editor->setObjectName(HotkeyManager::nameString(name));
    m_editor->setClearButtonEnabled(true);
    m_editor->setFixedWidth(200);
    m_message->setObjectName(QStringLiteral("shortcutMessage"));
    m_message->setWordWrap(true);
    m_message->setFixedWidth(280);
    layout->addWidget(m_editor);
    setFocusProxy(m_editor);

    if (!m_manager.isAvailable()) {
        m_editor->setEnabled(false);
        m_refusal = ShortcutError(ShortcutError::Code::noX11Display).description();
    }
    connect(m_editor, &QKeySequenceEdit::keySequenceChanged, this, &ShortcutRecorder::recorded);
    connect(&m_manager, &HotkeyManager::shortcutErrorChanged, this, [this](HotkeyManager::Name changed) {
        if (changed == m_name)
            showStored();
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followFocus(now); });
    showStored();
}

ShortcutRecorder::~ShortcutRecorder()
{
    if (m_suspending)
        m_manager.setGrabsSuspended(false);
}

QKeySequenceEdit* ShortcutRecorder::editor() const { return m_editor; }

QString ShortcutRecorder::message() const { return m_message->text(); }

QString ShortcutRecorder::refusal(QKeyCombination combination, const QKeySequence& otherNamesShortcut,
                                  HotkeyManager::Name other)
{
    // A plain key held system-wide would be taken from every application.
    if (!(combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return QStringLiteral("Add Ctrl, Alt or Super to the shortcut.");
    if (!X11GlobalShortcuts::keysym(combination.key()))
        return QStringLiteral("This key cannot be used as a global shortcut.");
    if (!otherNamesShortcut.isEmpty() && otherNamesShortcut[0] == combination)
        return QStringLiteral("Already used for %1.").arg(label(other));
    return {};
}

void ShortcutRecorder::recorded(const QKeySequence& sequence)
{
    const bool had = !m_manager.shortcut(m_name).isEmpty();
    if (sequence.isEmpty() && m_editor->isTyping())
        return;
    if (sequence.isEmpty() && m_editor->isFinishing()) {
        // A modifier alone: nothing recorded, the stored combination shows again.
        showStored();
        return;
    }
    if (sequence.isEmpty()) {
        m_refusal.clear();
        if (had) {
            // When the settings file cannot take it, the stored combination shows again.
            m_manager.clearShortcut(m_name);
            Q_EMIT shortcutChanged(!m_manager.shortcut(m_name).isEmpty());
        }
        showStored();
        return;
    }
    // The field reports what it shows again when it loses the focus: nothing was typed.
    if (sequence == m_shown)
        return;
    // Only the first combination counts; the field stops recording once it is shown back.
    const QKeySequence first(sequence[0]);
    if (first == m_manager.shortcut(m_name)) {
        m_refusal.clear();
        showStored();
        return;
    }
    const Name other = otherName(m_name);
    m_refusal = refusal(sequence[0], m_manager.shortcut(other), other);
    if (m_refusal.isEmpty()) {
        try {
            // When it cannot be stored, the previous combination is held again and shown.
            m_manager.setShortcut(m_name, first);
        } catch (const ShortcutError& error) {
            m_refusal = error.description();
        }
    }
    showStored();
    Q_EMIT shortcutChanged(!m_manager.shortcut(m_name).isEmpty());
}

void ShortcutRecorder::showStored()
{
    {
        const QSignalBlocker blocker(m_editor);
        m_shown = m_manager.shortcut(m_name);
        m_editor->setKeySequence(m_shown);
    }
    QString line = m_refusal;
    if (line.isEmpty()) {
        if (const std::optional<ShortcutError> error = m_manager.shortcutError(m_name))
            line = error->description();
    }
    m_message->setText(line);
    m_message->setVisible(!line.isEmpty());
}

void ShortcutRecorder::followFocus(QWidget* now)
{
    const bool focused = now && (now == m_editor || m_editor->isAncestorOf(now));
    if (focused == m_suspending)
        return;
    m_suspending = focused;
    m_manager.setGrabsSuspended(focused);
}

} // namespace kestu
