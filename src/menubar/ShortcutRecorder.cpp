#include "menubar/ShortcutRecorder.h"

#include "menubar/LabelStyle.h"
#include "model/StandardColors.h"
#include "platform/x11/X11GlobalShortcuts.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestu {

namespace {

using Name = HotkeyManager::Name;

Name otherName(Name name) { return name == Name::adHocQuery ? Name::captureScreenshot : Name::adHocQuery; }

} // namespace

QString ShortcutRecorder::label(Name name)
{
    return name == Name::adHocQuery ? QStringLiteral("Ad-Hoc Query") : QStringLiteral("Capture Screenshot");
}

// The editing field. It empties itself when a key starts a new combination and reports what it
// holds when the recording ends: at once when a combination is typed, else a second after a
// modifier alone is let go (then it holds nothing), or on losing the focus. Only an emptying
// outside those (its clear button) clears the shortcut.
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
        {
            const QScopedValueRollback typing(m_typing, true);
            QKeySequenceEdit::keyPressEvent(event);
        }
        // A global shortcut is one combination: the recording ends with it, rather than showing
        // "Ctrl+Alt+K, ..." for a second in wait of the next combination of a sequence.
        if (keySequence().isEmpty())
            return;
        const QKeySequence typed = keySequence();
        setKeySequence(typed);   // ends the recording: the combination shows alone
        Q_EMIT keySequenceChanged(typed);
        Q_EMIT editingFinished();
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
    // The row's label is beside the recorder, not the text field inside it that takes the
    // focus: assistive tools are given the name on the field itself.
    m_editor->setAccessibleName(label(name));
    if (auto* text = m_editor->findChild<QLineEdit*>())
        text->setAccessibleName(label(name));
    m_editor->setClearButtonEnabled(true);
    // The field's clear button shows only a symbol: its action's text names it, for its tooltip
    // and for assistive tools, and it takes clicks over the field's whole height.
    if (auto* clear = m_editor->findChild<QToolButton*>(); clear && clear->defaultAction()) {
        clear->defaultAction()->setText(QStringLiteral("Clear shortcut"));
        m_clearButton = clear;
        clear->installEventFilter(this);
        growClearButton();
    }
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

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_clearButton && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        growClearButton();
    return QWidget::eventFilter(watched, event);
}

void ShortcutRecorder::growClearButton()
{
    // The field places it shorter than a click target; grown about the same centre, its symbol
    // stays where it was.
    const QRect placed = m_clearButton->geometry();
    QRect target(0, 0, std::max(placed.width(), Theme::minimumClickTarget),
                 std::max(placed.height(), Theme::minimumClickTarget));
    target.moveCenter(placed.center());
    if (target != placed)
        m_clearButton->setGeometry(target);
}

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
    // Only the first combination counts (the field ends its recording with it).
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
