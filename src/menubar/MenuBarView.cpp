/*
 * Builds the tray popover's column of controls once, in the constructor, and from then on keeps it
 * in step with the application state. Signals of the state lead to the update functions, which
 * read the state afresh and rewrite their widgets, so they can be called at any time and in any
 * order once the widgets exist. User actions run the other way: a click calls an operation of the
 * state, and the display follows from the state's signals. Row actions of the session list arrive
 * as row numbers and are turned into session entries through the list's model. A timer that runs
 * only while the view is shown animates the loading label, and layout requests make the
 * surrounding window follow the content's height.
 */
#include "menubar/MenuBarView.h"

#include "app/AppState.h"
#include "app/HotkeyManager.h"
#include "core/FileIO.h"
#include "menubar/DeleteSessionDialog.h"
#include "menubar/PastSessionsList.h"
#include "menubar/PastSessionsModel.h"
#include "menubar/RenameSessionDialog.h"
#include "model/SettingsStore.h"
#include "model/StandardColors.h"
#include "platform/UserDefaults.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kestu {

// The footer's status text: a change cross-fades from the old text to the new one in 0.3 s;
// during a session the text pulses between full and 0.4 opacity, 1.5 s each way.
class StatusText : public QWidget {
public:
    explicit StatusText(QWidget* parent)
        : QWidget(parent)
    {
        setFont(Theme::font(Theme::TextStyle::caption2));
        // The Ignored policy keeps a long message from widening the footer: the text takes the
        // width the layout gives it and is elided when painted.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The fade drives a single progress value: the new text is drawn at that opacity and the
        // old one at the remainder. Halfway through, at 150 ms, the easing curve gives 0.5 and
        // both are drawn at half strength.
        m_fade.setDuration(300);
        m_fade.setEasingCurve(QEasingCurve::InOutQuad);
        m_fade.setStartValue(0.0);
        m_fade.setEndValue(1.0);
        QObject::connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_fadeProgress = value.toReal();
            update();
        });
        auto addLeg = [this](qreal from, qreal to) {
            // Made without a parent because the animation group takes ownership of each leg added
            // to it.
            auto* leg = new QVariantAnimation;
            leg->setDuration(1500);
            leg->setEasingCurve(QEasingCurve::InOutQuad);
            leg->setStartValue(from);
            leg->setEndValue(to);
            QObject::connect(leg, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                m_opacity = value.toReal();
                update();
            });
            m_pulse.addAnimation(leg);
        };
        addLeg(1.0, 0.4);
        addLeg(0.4, 1.0);
        // A loop count of -1 repeats without end, so the pulse runs until setPulsing(false) stops
        // it. The second leg ends at the value the first begins with, so the loop has no jump.
        m_pulse.setLoopCount(-1);
    }

    QString text() const { return m_text; }

    // Setting the same text again returns early, so a repeated message does not restart the fade.
    // Only two texts are kept: a change in the middle of a fade starts from the text that was
    // fading in, and the older one is dropped.
    void setText(const QString& text)
    {
        if (text == m_text)
            return;
        m_previous = m_text;
        m_text = text;
        setAccessibleName(text);
        setToolTip(text);
        m_fadeProgress = 0.0;
        // Starting a running animation does nothing, so it is stopped first; otherwise a quick
        // second change would carry on with the first one's fade.
        m_fade.stop();
        m_fade.start();
        update();
    }

    void setPulsing(bool pulsing)
    {
        // A pulse that is already running goes on from where it is instead of jumping back to full
        // opacity.
        if (pulsing) {
            if (m_pulse.state() != QAbstractAnimation::Running)
                m_pulse.start();
            return;
        }
        // Stopping leaves the opacity at the last animated value, anywhere from 0.4 to 1, so it is
        // put back to full by hand.
        m_pulse.stop();
        m_opacity = 1.0;
        update();
    }

    // The width is nominal, since the horizontal policy ignores it. The height is that of one text
    // line and is binding, because the vertical policy is Fixed.
    QSize sizeHint() const override { return QSize(100, fontMetrics().height()); }

protected:
    // Draws the old and the new text over each other in the same rectangle. Fade and pulse are
    // independent and their opacities multiply: a text at 0.5 in the fade while the pulse stands
    // at 0.4 is drawn at 0.2. Once the fade is done, the old text has opacity 0 and is skipped.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font());
        const auto draw = [&](const QString& text, qreal opacity) {
            if (text.isEmpty() || opacity <= 0.0)
                return;
            painter.setOpacity(opacity * m_opacity);
            painter.setPen(Theme::secondary(palette()));
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                             fontMetrics().elidedText(text, Qt::ElideRight, width()));
        };
        draw(m_previous, 1.0 - m_fadeProgress);
        draw(m_text, m_fadeProgress);
    }

private:
    QString m_text;
    QString m_previous;
    // Starts at 1, the state of a finished fade, so that only the current text is drawn until the
    // first change.
    qreal m_fadeProgress = 1.0;
    qreal m_opacity = 1.0;
    QVariantAnimation m_fade;
    QSequentialAnimationGroup m_pulse;
};

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the WindowText colour, so the changed palette is set on this
    // line alone and other widgets keep theirs.
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Theme::tertiary(palette));
    line->setPalette(palette);
    return line;
}

// Writes a colour for use in a style sheet, with the alpha as a fraction from 0 to 1.
// QColor::name() would drop the alpha by default, and the translucent fills below depend on it.
QString rgba(const QColor& colour)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF());
}

// A filled button in the tint: the prominent style of the session button.
QString prominentStyle(const QColor& tint)
{
    // A factor of 120 divides the colour's brightness by 1.2, enough to show the press.
    QColor pressed = tint.darker(120);
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                          " padding: 7px 12px; font-size: 13px; font-weight: 600; }"
                          "QPushButton:pressed { background: %2; }"
                          "QPushButton:disabled { background: %3; color: rgba(255,255,255,0.85); }")
        .arg(rgba(tint), rgba(pressed), rgba(StandardColors::gray()));
}

// A light fill in the tint with the tint as text colour: a bordered, tinted button.
QString borderedStyle(const QColor& tint, const QColor& text)
{
    // Normal and pressed fill are the same tint at two alphas, 0.15 and 0.3, so the background
    // shows through both. The rules name both button classes because the profile picker is a tool
    // button and the other users of this style are push buttons.
    QColor fill = tint;
    fill.setAlphaF(0.15f);
    QColor pressed = tint;
    pressed.setAlphaF(0.3f);
    return QStringLiteral("QPushButton, QToolButton { background: %1; color: %2; border: none; border-radius: 6px;"
                          " padding: 5px 10px; font-size: 13px; }"
                          "QPushButton:pressed, QToolButton:pressed { background: %3; }"
                          "QToolButton::menu-indicator { image: none; width: 0; }"
                          "QPushButton:disabled, QToolButton:disabled { color: %4; }")
        .arg(rgba(fill), rgba(text), rgba(pressed), rgba(Theme::tertiary()));
}

// Centres its label row inside the button's full width.
QHBoxLayout* centredContent(QPushButton* button)
{
    // Only the leading stretch is added here. The caller adds its widgets and then a closing
    // stretch of the same weight; without that one the row would sit at the right edge.
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(6);
    layout->addStretch(1);
    return layout;
}

// A label that acts like a button: the callback runs when the left button is released inside it,
// so moving off before the release cancels the click. The callback is called without a check and
// must not be empty.
class ClickableLabel : public QLabel {
public:
    ClickableLabel(const QString& text, std::function<void()> onClick, QWidget* parent)
        : QLabel(text, parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

// The state is kept by reference and must outlive the view. The widgets are created first, then
// the signals are connected, and the first fill comes last, since the update functions use the
// widget members without null checks.
MenuBarView::MenuBarView(AppState& state, const QIcon& appIcon, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    // This is the class constant, which hides QWidget::width() inside this class. With an inset of
    // 16 on both sides, 380 leaves 348 for the content. As the width is fixed, only the height
    // changes with the content.
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);

    column->addWidget(makeHeader(appIcon));
    column->addWidget(divider(this));

    // The session block: the button and its notes, 4 apart.
    auto* block = new QWidget(this);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(4);
    m_sessionButton = new QPushButton(block);
    m_sessionButton->setIconSize(QSize(16, 16));
    // The button can be reached with the Tab key, but a mouse click does not move the focus to it.
    m_sessionButton->setFocusPolicy(Qt::TabFocus);
    connect(m_sessionButton, &QPushButton::clicked, this, &MenuBarView::sessionButtonPressed);
    blockLayout->addWidget(m_sessionButton);
    m_downloadNote = new QLabel(QStringLiteral("First run: downloading models (~2 min)..."), block);
    m_downloadNote->setFont(Theme::font(Theme::TextStyle::caption2));
    m_downloadNote->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(Theme::secondary())));
    blockLayout->addWidget(m_downloadNote);
    m_incompleteNote = new QLabel(QStringLiteral("Session data incomplete — cannot resume"), block);
    m_incompleteNote->setFont(Theme::font(Theme::TextStyle::caption2));
    m_incompleteNote->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(StandardColors::orange())));
    blockLayout->addWidget(m_incompleteNote);
    column->addWidget(block);

    // The profile picker.
    m_profilePicker = new QToolButton(this);
    // A press anywhere on the button opens the menu at once; the button has no action of its own.
    m_profilePicker->setPopupMode(QToolButton::InstantPopup);
    m_profilePicker->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_profilePicker->setIcon(Icons::icon(QStringLiteral("doc.text.fill"), Theme::primary()));
    m_profilePicker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_profilePicker->setStyleSheet(borderedStyle(StandardColors::gray(), Theme::primary()));
    auto* profileMenu = new QMenu(m_profilePicker);
    m_profilePicker->setMenu(profileMenu);
    // The menu is also refilled right before it opens, so its entries and check mark match the
    // state at that moment even if no signal announced a change.
    connect(profileMenu, &QMenu::aboutToShow, this, &MenuBarView::updateProfilePicker);
    column->addWidget(m_profilePicker);

    // "Chat with me": its title and the shortcut's text in the secondary colour.
    m_chatButton = new QPushButton(this);
    m_chatButton->setStyleSheet(borderedStyle(StandardColors::orange(), StandardColors::orange()));
    // The button has no text of its own, and a push button works out its size hint from its text
    // and icon, not from a layout placed inside it. The minimum height makes room for the labels.
    m_chatButton->setMinimumHeight(28);
    auto* chatLayout = centredContent(m_chatButton);
    auto* chatIcon = new QLabel(m_chatButton);
    chatIcon->setPixmap(Icons::pixmap(QStringLiteral("questionmark.circle"), StandardColors::orange(), 14, devicePixelRatioF()));
    auto* chatTitle = new QLabel(QStringLiteral("Chat with me"), m_chatButton);
    chatTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(rgba(StandardColors::orange())));
    m_chatShortcut = new QLabel(m_chatButton);
    m_chatShortcut->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(rgba(Theme::secondary())));
    // The labels cover part of the button. Letting mouse events pass through them makes a click on
    // the text or the symbol count as a click on the button.
    for (QLabel* label : {chatIcon, chatTitle, m_chatShortcut})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    chatLayout->addWidget(chatIcon);
    chatLayout->addWidget(chatTitle);
    chatLayout->addWidget(m_chatShortcut);
    chatLayout->addStretch(1);
    connect(m_chatButton, &QPushButton::clicked, this, &MenuBarView::chatPressed);
    column->addWidget(m_chatButton);

    // The transcript toggle.
    m_transcriptToggle = new QPushButton(this);
    m_transcriptToggle->setStyleSheet(borderedStyle(StandardColors::gray(), Theme::primary()));
    connect(m_transcriptToggle, &QPushButton::clicked, this, [this] { m_state.toggleTranscriptPanel(); });
    column->addWidget(m_transcriptToggle);

    m_sessionsSection = makeSessionsSection();
    column->addWidget(m_sessionsSection);

    column->addWidget(divider(this));
    column->addWidget(makeFooter());

    auto* version = new ClickableLabel(QStringLiteral("v") + AppVersion::current(), [this] { showAbout(); }, this);
    version->setFont(Theme::font(Theme::TextStyle::caption2));
    version->setAlignment(Qt::AlignCenter);
    QColor quaternary = Theme::primary();
    quaternary.setAlphaF(0.3f);
    version->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(quaternary)));
    column->addWidget(version);

    // The popover holds the keyboard while shown.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] { m_state.requestQuit(); });
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settings, &QShortcut::activated, this, [this] { m_state.settingsWindowController().show(); });

    // Only the interval is set here; showEvent starts the timer and hideEvent stops it.
    m_dotsTimer.setInterval(500);
    connect(&m_dotsTimer, &QTimer::timeout, this, &MenuBarView::tickLoadingDots);

    // A session starting or ending touches several controls at once: the badge, the session
    // button, the picker, which is locked during a session, the transcript toggle and the pulse of
    // the status text.
    connect(&state, &AppState::isSessionActiveChanged, this, [this] {
        updateBadge();
        updateSessionControl();
        updateProfilePicker();
        updateTranscriptToggle();
        m_statusText->setPulsing(m_state.isSessionActive());
    });
    connect(&state, &AppState::isDownloadingModelsChanged, this, &MenuBarView::updateSessionControl);
    connect(&state, &AppState::isLoadingModelsChanged, this, &MenuBarView::updateSessionControl);
    connect(&state, &AppState::selectedSessionChanged, this, &MenuBarView::updateSessionControl);
    connect(&state, &AppState::availableProfilesChanged, this, &MenuBarView::updateProfilePicker);
    connect(&state, &AppState::isTranscriptVisibleChanged, this, &MenuBarView::updateTranscriptToggle);
    // The lines matter to the toggle only through being empty or not: without a session, the first
    // line added makes the button appear and the last one removed hides it.
    connect(&state, &AppState::transcriptLinesReset, this, &MenuBarView::updateTranscriptToggle);
    connect(&state, &AppState::transcriptLineAppended, this, &MenuBarView::updateTranscriptToggle);
    connect(&state, &AppState::transcriptLineRemoved, this, &MenuBarView::updateTranscriptToggle);
    connect(&state, &AppState::pastSessionsChanged, this, &MenuBarView::updateSessionsSection);
    connect(&state, &AppState::statusMessageChanged, this, [this] { m_statusText->setText(m_state.statusMessage()); });
    connect(&state.hotkeyManager(), &HotkeyManager::shortcutChanged, this, &MenuBarView::updateChatButton);

    // The signals report changes only, so the values that already hold are read once here.
    updateBadge();
    updateSessionControl();
    updateProfilePicker();
    updateChatButton();
    updateTranscriptToggle();
    updateSessionsSection();
    m_statusText->setText(m_state.statusMessage());
}

// Nothing is freed by hand: the widgets held in members belong to this view's tree of Qt children,
// and the pointers to them do not own them.
MenuBarView::~MenuBarView() = default;

QWidget* MenuBarView::makeHeader(const QIcon& appIcon)
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(header);
    // Without an application icon a symbol takes its place, asked for at 22 so that it fits the 24
    // by 24 label.
    if (!appIcon.isNull())
        icon->setPixmap(appIcon.pixmap(QSize(24, 24), devicePixelRatioF()));
    else
        icon->setPixmap(Icons::pixmap(QStringLiteral("waveform.badge.mic"), StandardColors::blue(), 22, devicePixelRatioF()));
    icon->setFixedSize(24, 24);
    row->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Kestu"), header);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    row->addWidget(title);
    row->addStretch(1);

    m_statusDot = new QWidget(header);
    m_statusDot->setFixedSize(8, 8);
    row->addWidget(m_statusDot);
    // The layout puts its own spacing between dot and label, so the spacer holds the difference to
    // 4. With a layout spacing of 6 it is -2, and 6 - 2 leaves the wanted 4.
    row->addSpacing(4 - row->spacing());
    m_statusLabel = new QLabel(header);
    m_statusLabel->setFont(Theme::font(Theme::TextStyle::caption));
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(Theme::secondary())));
    row->addWidget(m_statusLabel);
    return header;
}

QWidget* MenuBarView::makeSessionsSection()
{
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Past Sessions"), section);
    title->setFont(Theme::font(Theme::TextStyle::caption));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(Theme::secondary())));
    header->addWidget(title);
    header->addStretch(1);
    auto* refresh = new QToolButton(section);
    refresh->setIcon(Icons::icon(QStringLiteral("arrow.clockwise"), Theme::secondary()));
    refresh->setIconSize(QSize(11, 11));
    // The symbol is only 11 pixels wide, but the button around it has the least click target size.
    refresh->setFixedSize(Theme::minimumClickTarget, Theme::minimumClickTarget);
    refresh->setAutoRaise(true);
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { m_state.refreshPastSessions(); });
    header->addWidget(refresh);
    column->addLayout(header);

    // The model comes first because the list is built on a reference to it. Both must exist before
    // mirrorSessionSelection runs, which uses them unchecked.
    m_sessionsModel = new PastSessionsModel(m_state, this);
    m_sessionsList = new PastSessionsList(*m_sessionsModel, section);
    m_sessionsList->setMinimumHeight(120);
    m_sessionsList->setMaximumHeight(200);
    // A click on a row goes to the model, not to the list's own selection. The list's selection is
    // copied from the model whenever the model is reset or its data changes.
    connect(m_sessionsList, &PastSessionsList::selectPressed, m_sessionsModel, &PastSessionsModel::toggleSelection);
    connect(m_sessionsModel, &QAbstractItemModel::modelReset, this, &MenuBarView::mirrorSessionSelection);
    connect(m_sessionsModel, &QAbstractItemModel::dataChanged, this, &MenuBarView::mirrorSessionSelection);
    mirrorSessionSelection();
    connect(m_sessionsList, &PastSessionsList::renamePressed, this, &MenuBarView::renameSession);
    connect(m_sessionsList, &PastSessionsList::deletePressed, this, &MenuBarView::deleteSession);
    connect(m_sessionsList, &PastSessionsList::revealPressed, this, &MenuBarView::revealSession);
    column->addWidget(m_sessionsList);
    return section;
}

// The list takes no selection of its own: a click toggles the application's. Its selection
// model mirrors that one, so assistive tools read which row is selected.
void MenuBarView::mirrorSessionSelection()
{
    // Collects the selected rows anew each time. ClearAndSelect replaces the former selection, so
    // when no row is selected the empty set clears what was there.
    QItemSelection selection;
    for (int row = 0; row < m_sessionsModel->rowCount(); ++row) {
        if (m_sessionsModel->isSelected(row))
            selection.select(m_sessionsModel->index(row), m_sessionsModel->index(row));
    }
    m_sessionsList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QWidget* MenuBarView::makeFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    auto* quit = new QPushButton(QStringLiteral("Quit"), footer);
    quit->setAutoDefault(false);
    connect(quit, &QPushButton::clicked, this, [this] { m_state.requestQuit(); });
    row->addWidget(quit);
    m_statusText = new StatusText(footer);
    // The stretch of 1 gives the status text all the width the two buttons leave over.
    row->addWidget(m_statusText, 1);
    auto* settings = new QPushButton(QStringLiteral("Settings"), footer);
    settings->setAutoDefault(false);
    connect(settings, &QPushButton::clicked, this, [this] { m_state.settingsWindowController().show(); });
    row->addWidget(settings);
    return footer;
}

void MenuBarView::updateBadge()
{
    const bool active = m_state.isSessionActive();
    const QColor colour = active ? StandardColors::green() : StandardColors::gray();
    // The dot is 8 by 8 pixels, so a corner radius of 4 makes it a full circle.
    m_statusDot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(rgba(colour)));
    m_statusLabel->setText(active ? QStringLiteral("Active") : QStringLiteral("Idle"));
}

// Trims the space that updateSessionControl puts in front of the label, so callers get the bare
// words.
QString MenuBarView::sessionButtonText() const
{
    return m_sessionButton->text().trimmed();
}

// Picks one of four looks, in order of priority: loading, active session, resumable selection, new
// session. If models are downloading while a resumable session is selected, the button reads
// "Getting ready", is grey and disabled, and the download note shows. A selected session that
// cannot be resumed falls through to "Start New Session", with the orange note giving the reason.
void MenuBarView::updateSessionControl()
{
    const bool loading = m_state.isDownloadingModels() || m_state.isLoadingModels();
    const auto& selected = m_state.selectedSession();
    const bool resumable = selected && selected->isResumable;
    QString label;
    QString symbol;
    QColor tint;
    if (loading) {
        label = QStringLiteral("Getting ready") + m_loadingDots;
        symbol = QStringLiteral("hourglass");
        tint = StandardColors::gray();
    } else if (m_state.isSessionActive()) {
        label = QStringLiteral("Stop Session");
        symbol = QStringLiteral("stop.circle.fill");
        tint = StandardColors::red();
    } else if (resumable) {
        label = QStringLiteral("Resume Session");
        symbol = QStringLiteral("arrow.counterclockwise.circle.fill");
        tint = StandardColors::teal();
    } else {
        label = QStringLiteral("Start New Session");
        symbol = QStringLiteral("play.circle.fill");
        tint = StandardColors::blue();
    }
    // The leading space sets the text off from the icon. The accessible name goes without it.
    m_sessionButton->setText(QStringLiteral(" ") + label);
    m_sessionButton->setAccessibleName(label);
    m_sessionButton->setIcon(Icons::icon(symbol, Qt::white));
    m_sessionButton->setStyleSheet(prominentStyle(tint));
    m_sessionButton->setEnabled(!loading);
    // The note belongs to downloading alone; loading models that are already there disables the
    // button but does not show it.
    m_downloadNote->setVisible(m_state.isDownloadingModels());
    m_incompleteNote->setVisible(selected && !selected->isResumable);
}

// Rewrites both the button's text and its menu. Profiles are matched by name but shown by display
// name; when the stored name matches none, the button reads "Default" and no entry has a check
// mark.
void MenuBarView::updateProfilePicker()
{
    const QString selectedName = m_state.settings().selectedProfileName();
    QString shown = QStringLiteral("Default");
    for (const PromptProfile& profile : m_state.availableProfiles()) {
        if (profile.name == selectedName) {
            shown = profile.displayName;
            break;
        }
    }
    m_profilePicker->setText(QStringLiteral("User Profile: ") + shown);
    m_profilePicker->setEnabled(!m_state.isSessionActive());

    QMenu* menu = m_profilePicker->menu();
    // Clearing first keeps entries from piling up, as this function runs on every state change
    // that concerns it and each time the menu opens.
    menu->clear();
    for (const PromptProfile& profile : m_state.availableProfiles()) {
        QAction* action = menu->addAction(profile.displayName);
        if (profile.name == selectedName)
            action->setIcon(Icons::icon(QStringLiteral("checkmark"), Theme::primary()));
        // The name is copied for the handler, which runs long after the loop's reference to the
        // profile has ended.
        const QString name = profile.name;
        connect(action, &QAction::triggered, this, [this, name] {
            // When it cannot be stored, the stored choice stays: the picker shows it again below.
            m_state.settings().setSelectedProfileName(name);
            m_state.refreshAvailableProfiles();
            updateProfilePicker();
        });
    }
}

// An empty shortcut text hides its label, so no gap is left beside the title. The visible words
// are in separate labels, so the button itself needs the accessible name, with the shortcut added
// when there is one.
void MenuBarView::updateChatButton()
{
    const QString shortcut = m_state.hotkeyManager().shortcutText(HotkeyManager::Name::adHocQuery);
    m_chatShortcut->setText(shortcut);
    m_chatShortcut->setVisible(!shortcut.isEmpty());
    const QString title = shortcut.isEmpty() ? QStringLiteral("Chat with me") : QStringLiteral("Chat with me  ") + shortcut;
    m_chatButton->setAccessibleName(title);
}

void MenuBarView::updateTranscriptToggle()
{
    // The button outlives the session as long as there are lines to read: it shows for an active
    // session with no lines and for an ended one with three, and hides only when there is neither
    // a session nor a line.
    m_transcriptToggle->setVisible(m_state.isSessionActive() || !m_state.transcriptLines().isEmpty());
    const bool visible = m_state.isTranscriptVisible();
    m_transcriptToggle->setText(visible ? QStringLiteral(" Hide Transcript") : QStringLiteral(" Show Transcript"));
    m_transcriptToggle->setAccessibleName(visible ? QStringLiteral("Hide Transcript") : QStringLiteral("Show Transcript"));
    m_transcriptToggle->setIcon(Icons::icon(visible ? QStringLiteral("text.page.slash") : QStringLiteral("text.page"),
                                            Theme::primary()));
}

void MenuBarView::updateSessionsSection()
{
    // Hides the heading and the refresh button together with the list when there are no past
    // sessions.
    m_sessionsSection->setVisible(!m_state.pastSessions().isEmpty());
}

// Moves the dots on by one step. The count goes from size to size % 3 + 1, so 0 gives 1, 1 gives
// 2, 2 gives 3 and 3 starts over at 1. When nothing is loading the dots are cleared, so the next
// load begins without leftovers.
void MenuBarView::tickLoadingDots()
{
    if (m_state.isDownloadingModels() || m_state.isLoadingModels())
        m_loadingDots = QString(m_loadingDots.size() % 3 + 1, QLatin1Char('.'));
    else
        m_loadingDots.clear();
    updateSessionControl();
}

void MenuBarView::showEvent(QShowEvent* event)
{
    // The view is kept while hidden, so the timer is tied to visibility and does not restyle the
    // button when nobody sees it.
    QWidget::showEvent(event);
    m_dotsTimer.start();
}

void MenuBarView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_dotsTimer.stop();
}

bool MenuBarView::event(QEvent* event)
{
    // The base class handles the event first and its result is returned unchanged. Qt sends a
    // layout request when the content's size needs change, as when a note or the sessions section
    // appears, and that is the moment to check the window's height.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        followHeight();
    return handled;
}

// The popover's height follows the content; the edge next to the tray icon stays put.
void MenuBarView::followHeight()
{
    QWidget* popover = window();
    // Does nothing when the view is itself the window, as there is no popover around it to resize,
    // or while the popover is hidden.
    if (popover == this || !popover->isVisible())
        return;
    const int height = popover->sizeHint().height();
    // Layout requests also come without a change in height. Stopping here avoids needless resizing
    // and lets the exchange of resize and layout come to rest.
    if (height == popover->height())
        return;
    // QRect::bottom() is top + height - 1, hence the + 1 in the upward case. A popover at top 600
    // with height 400 has bottom() 999; growing to 450 puts its top at 999 + 1 - 450 = 550, and
    // its lower edge stays at 1000.
    const QRect frame = popover->geometry();
    QScreen* screen = popover->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Above the icon (lower half of the screen) the bottom edge stays; below it the top edge.
    if (frame.center().y() > area.center().y())
        popover->setGeometry(frame.left(), frame.bottom() + 1 - height, frame.width(), height);
    else
        popover->resize(frame.width(), height);
}

void MenuBarView::sessionButtonPressed()
{
    window()->hide();
    // Runs once the press is handled, reading the state as it is then.
    QTimer::singleShot(0, &m_state, [state = &m_state] {
        // The order of the checks matches updateSessionControl, so the action fits the label.
        // Loading is not checked, as the button is disabled then. The call holds a pointer to the
        // state rather than to this view, and with the state as its context object it is dropped
        // if the state is destroyed first.
        if (state->isSessionActive()) {
            state->stopSession();
            return;
        }
        const auto selected = state->selectedSession();
        if (selected && selected->isResumable)
            state->resumeSession(*selected);
        else
            state->startSession();
    });
}

void MenuBarView::chatPressed()
{
    // Hides the popover before the query input is asked for. Unlike the session button, the call
    // follows directly, without a turn of the event loop.
    window()->hide();
    m_state.showQueryInput();
}

void MenuBarView::reshowPopover()
{
    // A modal dialog hides the popup: bring it back.
    QWidget* popover = window();
    // Showing the window is not enough: it is also raised above others and asks for activation,
    // since its keyboard shortcuts work only while it is the active window.
    popover->show();
    popover->raise();
    popover->activateWindow();
}

void MenuBarView::renameSession(int row)
{
    // The entry is fetched as a value before the dialog opens. The dialog runs its own event loop,
    // in which the list may change, so the row number could mean another session afterwards. A row
    // without an entry is ignored.
    const std::optional<SessionSummary> entry = m_sessionsModel->entry(row);
    if (!entry)
        return;
    RenameSessionDialog dialog(entry->displayName().value_or(QString()), entry->displayDate(), window());
    const bool saved = dialog.exec() == QDialog::Accepted;
    if (saved)
        m_state.renameSession(*entry, RenameSessionDialog::cleanedName(dialog.text()));
    // Runs after saving and after cancelling alike, since the dialog was open in both cases.
    reshowPopover();
}

void MenuBarView::deleteSession(int row)
{
    const std::optional<SessionSummary> entry = m_sessionsModel->entry(row);
    if (!entry)
        return;
    DeleteSessionDialog dialog(window());
    dialog.exec();
    // The dialog's own confirmed() decides, not the result of exec(). As in renameSession, the
    // entry taken before the dialog is the one acted on.
    if (dialog.confirmed())
        m_state.deleteSession(*entry);
    reshowPopover();
}

void MenuBarView::revealSession(int row)
{
    const std::optional<SessionSummary> entry = m_sessionsModel->entry(row);
    if (!entry)
        return;
    // Only a folder that still exists: the file manager would show an error for a missing one.
    const QString folder = entry->directoryURL.toLocalFile();
    // A URL that is not a local file gives an empty path, which is no directory either, so this
    // check covers that case too.
    if (!QFileInfo(folder).isDir())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void MenuBarView::showAbout()
{
    // The call blocks until the box is closed, so the popover is brought back only after that.
    QMessageBox::about(window(), QStringLiteral("About Kestu"),
                       QStringLiteral("Kestu\nVersion ") + AppVersion::current());
    reshowPopover();
}

} // namespace kestu
