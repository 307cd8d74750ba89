/*
 * Builds and runs a small text prompt: an editor on top, a row with two choices and one of two
 * footers below. Keys pressed in the editor pass through an event filter first, and handleKey
 * decides whether Escape or Return cancels, sends or goes on to the editor. The choice changes
 * through setSelectedAction, which keeps the stored action, the radio marks and the visible footer
 * in step. sendMessage reads that stored action, so the action has to be set before it is called.
 * The rows only carry their fill colours; the window itself paints them.
 */
#include "panels/SessionMessageWindow.h"

#include "model/StandardColors.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace kestu {

namespace {

// Alpha runs from 0 (invisible) to 1 (opaque).
QColor white(double alpha)
{
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}

// The system font at a fixed size, as the question window's small texts use it.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = Theme::font(Theme::TextStyle::body);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// A box whose fill the window paints (clipped to its rounded corners).
QWidget* filledBox(QColor colour, QWidget* parent)
{
    // The colour is only stored, as the dynamic property "fill"; a plain QWidget would not draw
    // it. The window's paintEvent reads it under the same name, so the two strings must match.
    auto* box = new QWidget(parent);
    box->setProperty("fill", colour);
    return box;
}

// One key hint of the footer: a key cap and what the key does.
class KeyHint : public QWidget {
public:
    KeyHint(QString key, QString label, QWidget* parent)
        : QWidget(parent)
        , m_key(std::move(key))
        , m_label(std::move(label))
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }

    void setDimmed(bool dimmed)
    {
        // Only the colours depend on this flag, not the size, so a repaint is enough and no new
        // layout is requested.
        m_dimmed = dimmed;
        update();
    }
    bool isDimmed() const { return m_dimmed; }

    // Measures with the same fonts, padding and spacing that paintEvent draws with. A change to
    // one has to be made in the other, or the label is cut off.
    QSize sizeHint() const override
    {
        const QRect cap = capRect();
        const QFontMetrics label(labelFont());
        return {cap.width() + spacing + label.horizontalAdvance(m_label), std::max(cap.height(), label.height())};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF cap = capRect();
        // capRect() starts at the top left corner, so the cap is centred vertically here. The
        // label needs no such step because its rectangle spans the full height.
        cap.moveTop((height() - cap.height()) / 2.0);
        // Half of the 0.5 pixel pen falls outside the path it follows; moving the path in by 0.25
        // keeps the whole outline within the cap.
        const QRectF outline = cap.adjusted(0.25, 0.25, -0.25, -0.25);
        p.setPen(QPen(white(m_dimmed ? 0.06 : 0.2), 0.5));
        p.setBrush(white(m_dimmed ? 0.04 : 0.12));
        p.drawRoundedRect(outline, 4, 4);
        p.setFont(capFont());
        p.setPen(white(m_dimmed ? 0.3 : 0.9));
        p.drawText(cap, Qt::AlignCenter, m_key);

        p.setFont(labelFont());
        p.setPen(white(m_dimmed ? 0.3 : 0.6));
        const QRectF label(cap.right() + spacing, 0, width() - cap.right() - spacing, height());
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }

private:
    static constexpr int spacing = 5;
    static QFont capFont() { return systemFont(10, QFont::Medium); }
    static QFont labelFont() { return systemFont(11); }

    // The cap grows with its text: 5 pixels of padding left and right, 2 above and below. A key
    // text 30 wide and 12 high gives a cap of 40 by 16.
    QRect capRect() const
    {
        const QFontMetrics cap(capFont());
        return {0, 0, cap.horizontalAdvance(m_key) + 2 * 5, cap.height() + 2 * 2};
    }

    QString m_key;
    QString m_label;
    bool m_dimmed = false;
};

} // namespace

// A choice of the action row: a radio symbol and the action's label. Checkable and exclusive
// with its sibling, so that assistive tools read it as a radio button with its checked state.
class ActionRadio : public QAbstractButton {
public:
    ActionRadio(SessionMessage::MessageAction action, QWidget* parent)
        : QAbstractButton(parent)
        , m_action(action)
    {
        setText(SessionMessage::label(action));
        setCheckable(true);
        // Auto-exclusion works among buttons with the same parent, so both radios have to be
        // created in the same box.
        setAutoExclusive(true);
        // Clicking a choice must not take the keyboard focus from the editor, so that typing can
        // go on at once.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text());
    }

    SessionMessage::MessageAction action() const { return m_action; }

    QSize sizeHint() const override
    {
        const QFontMetrics label(systemFont(11));
        return {symbolSize + spacing + label.horizontalAdvance(text()), std::max(symbolSize, label.height())};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A choice that is disabled for lack of a session is drawn at half strength, symbol and
        // text alike.
        p.setOpacity(isEnabled() ? 1.0 : 0.5);
        const QColor ink(Qt::white);
        Icons::paint(p, QRectF(0, (height() - symbolSize) / 2.0, symbolSize, symbolSize),
                     isChecked() ? QStringLiteral("circle.inset.filled") : QStringLiteral("circle"), ink);
        p.setFont(systemFont(11));
        p.setPen(ink);
        p.drawText(QRectF(symbolSize + spacing, 0, width() - symbolSize - spacing, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int symbolSize = 12;
    static constexpr int spacing = 6;

    SessionMessage::MessageAction m_action;
};

// Either callback may be empty; both are tested before they are called. The session flag is fixed
// here and decides whether the context radio is enabled, whether its key hint is dimmed and
// whether Ctrl+Return sends.
SessionMessageWindow::SessionMessageWindow(bool isSessionActive, std::function<void(const SessionMessage&)> onSend,
                                           std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_isSessionActive(isSessionActive)
    , m_onSend(std::move(onSend))
    , m_onCancel(std::move(onCancel))
{
    using Action = SessionMessage::MessageAction;
    setAttribute(Qt::WA_TranslucentBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Input area.
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("messageEditor"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(Theme::font(Theme::TextStyle::body));
    m_editor->setPlaceholderText(QStringLiteral("Send a message to Kestu..."));
    // The placeholder goes once text is typed; assistive tools keep a name for the field.
    m_editor->setAccessibleName(QStringLiteral("Message to Kestu"));
    m_editor->setMinimumHeight(36);
    m_editor->setTabChangesFocus(false);
    // Together with the transparent Base colour below, this lets the tint painted by the window
    // show through behind the text.
    m_editor->viewport()->setAutoFillBackground(false);
    {
        QPalette palette = m_editor->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, Qt::white);
        QColor placeholder(Qt::gray);
        placeholder.setAlphaF(0.5f);
        palette.setColor(QPalette::PlaceholderText, placeholder);
        palette.setColor(QPalette::Highlight, QColor(0, 122, 255, 160));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        m_editor->setPalette(palette);
    }
    // The filter sees key presses before the editor does. Without it Return would simply be typed
    // as a line break, whatever modifier is held.
    m_editor->installEventFilter(this);
    auto* input = new QVBoxLayout;
    input->setContentsMargins(12, 12, 12, 8);
    input->addWidget(m_editor);
    // The stretch factor gives the editor the spare height; the rows below have none and stay
    // compact.
    column->addLayout(input, 1);

    // Separator.
    m_separator = filledBox(white(0.08), this);
    m_separator->setFixedHeight(1);
    column->addWidget(m_separator);

    // Action row.
    auto* actions = filledBox(white(0.03), this);
    m_actionRow = actions;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(12, 10, 12, 10);
    actionRow->setSpacing(16);
    m_contextRadio = new ActionRadio(Action::addContext, actions);
    m_questionRadio = new ActionRadio(Action::askQuestion, actions);
    for (ActionRadio* radio : {m_contextRadio, m_questionRadio}) {
        // Without a session only the question can be clicked. The context radio can still be
        // checked from code, as happens at opening, and that is the state in which the warning
        // shows.
        radio->setEnabled(m_isSessionActive || radio->action() == Action::askQuestion);
        // clicked is not emitted by setChecked, so setSelectedAction can set both radios without
        // calling itself again through this connection.
        connect(radio, &QAbstractButton::clicked, this, [this, radio] { setSelectedAction(radio->action()); });
        actionRow->addWidget(radio);
    }
    actionRow->addStretch(1);
    column->addWidget(actions);

    // Footers: the warning while a note cannot be sent, the key hints otherwise.
    const QColor orange = StandardColors::orange();
    QColor warningFill = orange;
    warningFill.setAlphaF(0.15f);
    m_warningFooter = filledBox(warningFill, this);
    auto* warningRow = new QHBoxLayout(m_warningFooter);
    warningRow->setContentsMargins(12, 8, 12, 8);
    auto* warning = new QLabel(QStringLiteral("⚠️ Requires active session"), m_warningFooter);
    warning->setObjectName(QStringLiteral("sessionWarning"));
    warning->setFont(Theme::font(Theme::TextStyle::caption));
    warning->setAlignment(Qt::AlignCenter);
    {
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, orange);
        warning->setPalette(palette);
    }
    warningRow->addWidget(warning);
    column->addWidget(m_warningFooter);

    m_hintFooter = filledBox(QColor(0, 0, 0, 51), this);
    auto* hintRow = new QHBoxLayout(m_hintFooter);
    hintRow->setContentsMargins(12, 7, 12, 7);
    hintRow->setSpacing(12);
    hintRow->addStretch(1);
    auto* contextHint = new KeyHint(QStringLiteral("Ctrl ↩"), QStringLiteral("add context"), m_hintFooter);
    contextHint->setDimmed(!m_isSessionActive);
    m_contextHint = contextHint;
    hintRow->addWidget(contextHint);
    hintRow->addWidget(new KeyHint(QStringLiteral("Alt ↩"), QStringLiteral("ask question"), m_hintFooter));
    hintRow->addWidget(new KeyHint(QStringLiteral("Esc"), QStringLiteral("cancel"), m_hintFooter));
    hintRow->addStretch(1);
    column->addWidget(m_hintFooter);

    // This has to come last: it touches both radios and, through updateFooter, both footers, which
    // must exist by then. It also hides one of the footers before the window is first shown.
    setSelectedAction(Action::addContext);
}

QString SessionMessageWindow::message() const { return m_editor->toPlainText(); }

// Qt refuses to uncheck the checked button of an auto-exclusive set. Going from context to
// question, the first setChecked(false) therefore does nothing, and checking the question radio
// then clears the context one. The end state is right in both directions.
void SessionMessageWindow::setSelectedAction(SessionMessage::MessageAction action)
{
    m_selectedAction = action;
    m_contextRadio->setChecked(action == SessionMessage::MessageAction::addContext);
    m_questionRadio->setChecked(action == SessionMessage::MessageAction::askQuestion);
    updateFooter();
}

// Exactly one footer is visible at a time. Without a session, addContext shows the warning and
// askQuestion shows the hints; with a session the hints always show. The window paints the
// footers' fills, so it has to be repainted as well.
void SessionMessageWindow::updateFooter()
{
    const bool warn = m_selectedAction == SessionMessage::MessageAction::addContext && !m_isSessionActive;
    m_warningFooter->setVisible(warn);
    m_hintFooter->setVisible(!warn);
    update();
}

// The text is taken untrimmed, and the time is the moment of sending. The editor is neither
// cleared nor closed here; what follows is up to the callback.
void SessionMessageWindow::sendMessage()
{
    const SessionMessage message(m_editor->toPlainText(), m_selectedAction, QDateTime::currentDateTime());
    if (m_onSend)
        m_onSend(message);
}

// A false result hands the key back to the editor, so a plain Return starts a new line. Alt is
// tested before Ctrl, so with both held the text goes as a question. The modifier overrides the
// radio: Alt+Return sends a question even while addContext is chosen.
bool SessionMessageWindow::handleKey(QKeyEvent* event)
{
    using Action = SessionMessage::MessageAction;
    if (event->key() == Qt::Key_Escape) {
        if (m_onCancel)
            m_onCancel();
        return true;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // Only a document with no characters counts as empty; a single space or line break is enough
    // to send.
    const bool hasText = !m_editor->document()->isEmpty();
    if (event->modifiers() & Qt::AltModifier) {
        if (!hasText)
            return false;
        setSelectedAction(Action::askQuestion);
        sendMessage();
        return true;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        // A note needs a running session. Otherwise nothing is sent and the choice stays as it
        // was.
        if (!hasText || !m_isSessionActive)
            return false;
        setSelectedAction(Action::addContext);
        sendMessage();
        return true;
    }
    return false;
}

bool SessionMessageWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    // Keep Ctrl+Return and Alt+Return from being taken as shortcuts before the editor sees them.
    if (watched == m_editor && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which the test
        // above then handles. Modifiers are not checked, so plain Return and Escape are claimed
        // too.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Covers Escape while the editor lacks the focus, for instance before the delayed focus below has
// taken effect. With the focus in the editor, the filter has already used the key.
void SessionMessageWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        handleKey(event);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SessionMessageWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The choice is preset on the first show only; later shows keep what the user picked.
    if (m_appeared)
        return;
    m_appeared = true;
    // Spaces and tabs are trimmed here, line breaks are not.
    QString text = message();
    // "Why? " becomes "Why?" and presets the question, while "Why?" followed by a line break does
    // not end in a question mark and presets addContext, as does empty text.
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    setSelectedAction(text.endsWith(u'?') ? SessionMessage::MessageAction::askQuestion
                                          : SessionMessage::MessageAction::addContext);
    // The editor is the timer's context object, so the call is dropped if the editor is destroyed
    // within the 100 milliseconds.
    QTimer::singleShot(100, m_editor, [editor = m_editor] { editor->setFocus(Qt::OtherFocusReason); });
}

void SessionMessageWindow::paintEvent(QPaintEvent*)
{
    // The text-background tint over the panel's material, then the fills of the rows, all
    // inside the window's rounded corners.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.setClipPath(shape);
    p.fillRect(rect(), QColor(30, 30, 30, 38));
    // The boxes are direct children, so their geometry is already in window coordinates. Skipping
    // hidden ones matters for the footers, of which only one may leave its colour.
    for (const QWidget* box : {m_separator, m_actionRow, m_warningFooter, m_hintFooter}) {
        if (box->isVisible())
            p.fillRect(box->geometry(), box->property("fill").value<QColor>());
    }
}

} // namespace kestu
