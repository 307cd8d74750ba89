/*
 * Builds the control strip above the transcript and keeps it in step with state that lives
 * elsewhere. A change signal from the application state, its device and hotkey managers or the
 * panel controller calls an update method, which reads the current values afresh and sets the
 * widgets from them; clicks go the other way, as calls into those objects. The update methods can
 * therefore run repeatedly, and they need only the widgets to exist, so the constructor builds
 * first, connects next and fills in the values last. The microphone choice takes longer: its
 * switch is awaited in a coroutine, and the picker is set to the device manager's choice both
 * before and after it.
 */
#include "panels/TranscriptToolbar.h"

#include "app/AppState.h"
#include "app/HotkeyManager.h"
#include "audio/AudioDeviceManager.h"
#include "model/StandardColors.h"
#include "panels/ToolbarButton.h"
#include "panels/TranscriptPanelController.h"
#include "panels/WindowPickerPopup.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestu {

namespace {

// Marks the placeholder row of an empty microphone list. It sits in the role that otherwise holds
// a device id, so chooseMic can tell the two apart; no device id may equal it.
const QString noMicrophones = QStringLiteral("__none__");

// Multiplies the alpha already present instead of replacing it: a colour at 0.5 faded by 0.4 ends
// at 0.2. The colour comes by value, so the caller's own stays as it was.
QColor faded(QColor colour, double alpha)
{
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A borderless button showing one 11-pixel symbol in a frame of the least click target.
QToolButton* symbolButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    // Without a focus policy a click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(Theme::minimumClickTarget, Theme::minimumClickTarget);
    button->setIconSize(QSize(11, 11));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Used again whenever the state behind a button flips. The help text doubles as the accessible
// name because the button shows no text, and the symbol's name is kept as a property since a QIcon
// cannot be asked for it.
void setSymbol(QToolButton* button, const QString& symbol, const QColor& colour, const QString& help)
{
    button->setIcon(Icons::icon(symbol, colour));
    button->setProperty("symbol", symbol);
    button->setToolTip(help);
    button->setAccessibleName(help);
}

} // namespace

// A short text on a capsule: the line count, the screenshot badge.
class CountCapsule : public QWidget {
public:
    CountCapsule(QColor fill, QColor ink, bool bold, int horizontalPadding, QWidget* parent)
        : QWidget(parent)
        , m_fill(fill)
        , m_ink(ink)
        , m_horizontalPadding(horizontalPadding)
    {
        // The font is kept as a member because sizeHint measures with it and paintEvent draws with
        // it; if the two differed, the text would no longer fit the capsule.
        m_font = Theme::font(Theme::TextStyle::caption2);
        m_font.setBold(bold);
        // A fixed policy holds the capsule at its size hint, so its width follows the text alone
        // and a row's spare room goes to the stretch.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setText(const QString& text)
    {
        m_text = text;
        setAccessibleName(text);
        // The size hint depends on the text, so the layout has to be told to ask again; going from
        // "9" to "10" would otherwise leave the old width. The repaint is requested separately
        // because a new text of equal width changes no geometry.
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(m_font);
        // The padding counts once for either side, and the 4 extra pixels leave 2 above and 2
        // below the centred text.
        return {metrics.horizontalAdvance(m_text) + 2 * m_horizontalPadding, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        // A radius of half the height turns the short ends into half circles at whatever height
        // the font gives.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setFont(m_font);
        p.setPen(m_ink);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QColor m_fill;
    QColor m_ink;
    int m_horizontalPadding;
    QFont m_font;
    QString m_text;
};

// A level gauge: a grey track 80 × 4 with a coloured fill from the left.
class LevelGauge : public QWidget {
public:
    explicit LevelGauge(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(80, 4);
    }

    void set(double fill, const QColor& colour)
    {
        // Levels can be reported again unchanged; an exact comparison is enough to spare those
        // repaints. The colour is compared too, since it can change while the width stays, as at
        // full width or when muted.
        if (fill == m_fill && colour == m_colour)
            return;
        m_fill = fill;
        m_colour = colour;
        update();
    }
    double fill() const { return m_fill; }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(faded(StandardColors::gray(), 0.2));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        if (m_fill > 0) {
            // The fill is given in pixels, not as a fraction, so the caller scales it to the
            // gauge's width beforehand. At 0 only the track is drawn and the colour has no effect.
            p.setBrush(m_colour);
            p.drawRoundedRect(QRectF(0, 0, m_fill, height()), 2, 2);
        }
    }

private:
    double m_fill = 0;
    QColor m_colour;
};

TranscriptToolbar::TranscriptToolbar(AppState& appState, TranscriptPanelController& panelController, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_panelController(panelController)
{
    setObjectName(QStringLiteral("transcriptToolbar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);

    // Row 1: pin and line count.
    auto* pinRow = new QHBoxLayout;
    pinRow->setSpacing(8);
    m_pin = symbolButton(QStringLiteral("pinButton"), this);
    connect(m_pin, &QToolButton::clicked, this, [this] { m_panelController.togglePin(); });
    pinRow->addWidget(m_pin);
    // Shown while the pin holds only for this run: the settings file did not take it.
    m_pinNotStored = new QLabel(QStringLiteral("Pin not saved"), this);
    m_pinNotStored->setObjectName(QStringLiteral("pinNotStored"));
    m_pinNotStored->setFont(Theme::font(Theme::TextStyle::caption));
    {
        QPalette palette = m_pinNotStored->palette();
        palette.setColor(QPalette::WindowText, StandardColors::orange());
        m_pinNotStored->setPalette(palette);
    }
    pinRow->addWidget(m_pinNotStored);
    pinRow->addStretch(1);
    m_lineCount = new CountCapsule(faded(Theme::secondary(palette()), 0.12), Theme::secondary(palette()), false, 8, this);
    m_lineCount->setObjectName(QStringLiteral("lineCount"));
    pinRow->addWidget(m_lineCount);
    column->addLayout(pinRow);
    column->addWidget(divider(this));

    // Rows 3 and 4: microphone and system audio.
    const auto sourceLabel = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        QFont font = Theme::font(Theme::TextStyle::caption2);
        font.setWeight(QFont::Medium);
        label->setFont(font);
        // One width for both captions lines up the mute buttons of the microphone and speaker
        // rows.
        label->setFixedWidth(52);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::secondary(palette));
        label->setPalette(palette);
        return label;
    };
    auto* micRow = new QHBoxLayout;
    micRow->setSpacing(6);
    micRow->addWidget(sourceLabel(QStringLiteral("MIC")));
    m_micMute = symbolButton(QStringLiteral("micMute"), this);
    connect(m_micMute, &QToolButton::clicked, this, [this] { m_appState.toggleMicMute(); });
    micRow->addWidget(m_micMute);
    m_micPicker = new QComboBox(this);
    m_micPicker->setObjectName(QStringLiteral("micPicker"));
    m_micPicker->setFixedWidth(130);
    m_micPicker->setFont(Theme::font(Theme::TextStyle::caption));
    m_micPicker->setToolTip(QStringLiteral("Select microphone input device"));
    m_micPicker->setFocusPolicy(Qt::NoFocus);
    // rebuildMicPicker casts the picker's model to QStandardItemModel without a check, so this
    // type has to stay as long as that cast does.
    m_micPicker->setModel(new QStandardItemModel(m_micPicker));
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so
    // reselectMic cannot start a device switch.
    connect(m_micPicker, &QComboBox::activated, this, &TranscriptToolbar::chooseMic);
    micRow->addWidget(m_micPicker);
    micRow->addStretch(1);
    m_micGauge = new LevelGauge(this);
    m_micGauge->setObjectName(QStringLiteral("micGauge"));
    micRow->addWidget(m_micGauge);
    column->addLayout(micRow);

    auto* systemRow = new QHBoxLayout;
    systemRow->setSpacing(6);
    systemRow->addWidget(sourceLabel(QStringLiteral("SPEAKER")));
    m_systemMute = symbolButton(QStringLiteral("systemAudioMute"), this);
    connect(m_systemMute, &QToolButton::clicked, this, [this] { m_appState.toggleSystemAudioMute(); });
    systemRow->addWidget(m_systemMute);
    systemRow->addStretch(1);
    m_systemGauge = new LevelGauge(this);
    m_systemGauge->setObjectName(QStringLiteral("systemAudioGauge"));
    systemRow->addWidget(m_systemGauge);
    column->addLayout(systemRow);
    column->addWidget(divider(this));

    // Row 6, during a session: window picker, Capture and the screenshot count.
    m_windowRow = new QWidget(this);
    m_windowRow->setObjectName(QStringLiteral("windowRow"));
    auto* windowRow = new QHBoxLayout(m_windowRow);
    windowRow->setContentsMargins(0, 0, 0, 0);
    windowRow->setSpacing(6);
    m_windowButton = new ToolbarButton(true, m_windowRow);
    m_windowButton->setObjectName(QStringLiteral("windowPickerButton"));
    connect(m_windowButton, &QAbstractButton::clicked, this, &TranscriptToolbar::openWindowPicker);
    windowRow->addWidget(m_windowButton);
    windowRow->addStretch(1);
    m_capture = new ToolbarButton(true, m_windowRow);
    m_capture->setObjectName(QStringLiteral("captureButton"));
    m_capture->setTint(StandardColors::purple());
    connect(m_capture, &QAbstractButton::clicked, this, [this] { m_appState.captureScreenshot(); });
    windowRow->addWidget(m_capture);
    m_badge = new CountCapsule(StandardColors::purple(), Qt::white, true, 6, m_windowRow);
    m_badge->setObjectName(QStringLiteral("screenshotBadge"));
    windowRow->addWidget(m_badge);
    column->addWidget(m_windowRow);

    // Row 7: the question window.
    auto* chatRow = new QHBoxLayout;
    chatRow->addStretch(1);
    m_chat = new ToolbarButton(true, this);
    m_chat->setObjectName(QStringLiteral("chatButton"));
    m_chat->setTint(StandardColors::orange());
    connect(m_chat, &QAbstractButton::clicked, this, [this] { m_appState.showQueryInput(); });
    chatRow->addWidget(m_chat);
    column->addLayout(chatRow);

    // The signals announce changes only, so what holds already at construction is fetched by the
    // direct calls below. With the toolbar as receiver, the connections end when it is destroyed.
    connect(&panelController, &TranscriptPanelController::isPinnedChanged, this, &TranscriptToolbar::updatePin);
    connect(&appState, &AppState::transcriptLinesReset, this, &TranscriptToolbar::updateLineCount);
    connect(&appState, &AppState::transcriptLineAppended, this, &TranscriptToolbar::updateLineCount);
    connect(&appState, &AppState::transcriptLineRemoved, this, &TranscriptToolbar::updateLineCount);
    connect(&appState, &AppState::isMicMutedChanged, this, &TranscriptToolbar::updateMute);
    connect(&appState, &AppState::isSystemAudioMutedChanged, this, &TranscriptToolbar::updateMute);
    connect(&appState, &AppState::micAudioLevelChanged, this, &TranscriptToolbar::updateLevels);
    connect(&appState, &AppState::systemAudioLevelChanged, this, &TranscriptToolbar::updateLevels);
    connect(&appState.audioDeviceManager(), &AudioDeviceManager::availableInputDevicesChanged, this,
            &TranscriptToolbar::rebuildMicPicker);
    connect(&appState.audioDeviceManager(), &AudioDeviceManager::selectedDeviceUIDChanged, this,
            &TranscriptToolbar::reselectMic);
    connect(&appState, &AppState::isSessionActiveChanged, this, &TranscriptToolbar::updateWindowRow);
    connect(&appState, &AppState::availableWindowsChanged, this, &TranscriptToolbar::updateWindowRow);
    connect(&appState, &AppState::selectedWindowIDChanged, this, &TranscriptToolbar::updateWindowRow);
    connect(&appState, &AppState::screenshotCountChanged, this, &TranscriptToolbar::updateWindowRow);
    connect(&appState.hotkeyManager(), &HotkeyManager::shortcutChanged, this, &TranscriptToolbar::updateShortcutTitles);

    updatePin();
    updateLineCount();
    updateMute();
    updateLevels();
    rebuildMicPicker();
    updateWindowRow();
    updateShortcutTitles();
}

TranscriptToolbar::~TranscriptToolbar()
{
    // The pointer is a QPointer and turns null when the popup is deleted, so this covers both a
    // picker never opened and one already gone.
    if (m_picker)
        m_picker->close();
}

QColor TranscriptToolbar::micLevelColor(float level)
{
    // The thresholds are exclusive and sit on the same scale as fillWidth: on an 80-pixel track
    // the colour leaves grey just above 0.03, at 24 pixels, and turns green just above 0.06, at
    // 48. A level of 0.05 is yellow.
    if (level > 0.06f)
        return StandardColors::green();
    if (level > 0.03f)
        return StandardColors::yellow();
    return faded(StandardColors::gray(), 0.4);
}

QColor TranscriptToolbar::systemLevelColor(float level)
{
    // Same thresholds as for the microphone, with blue and cyan in place of green and yellow, so
    // equal levels on the two gauges mean equal loudness steps.
    if (level > 0.06f)
        return StandardColors::blue();
    if (level > 0.03f)
        return StandardColors::cyan();
    return faded(StandardColors::gray(), 0.4);
}

double TranscriptToolbar::fillWidth(float level, bool muted, double trackWidth)
{
    if (muted)
        return 0;
    // A level of 0.1 already fills the track. On 80 pixels, 0.05 gives a ratio of 0.5 and so 40
    // pixels, 0.3 is cut to 1 and gives 80, and a negative level is raised to 0.
    const float ratio = std::min(level / 0.1f, 1.0f);
    return trackWidth * double(std::max(ratio, 0.0f));
}

void TranscriptToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The children paint after their parent, so this fill lies behind the controls.
    p.fillRect(rect(), palette().color(QPalette::Base));
}

void TranscriptToolbar::updatePin()
{
    // The icon shows the present state while the help text names what a click will do, so the two
    // read as opposites.
    if (m_panelController.isPinned())
        setSymbol(m_pin, QStringLiteral("pin.fill"), StandardColors::teal(), QStringLiteral("Unpin window"));
    else
        setSymbol(m_pin, QStringLiteral("pin.slash"), Theme::secondary(palette()), QStringLiteral("Pin window on top"));
    m_pinNotStored->setVisible(!m_panelController.isPinStored());
}

void TranscriptToolbar::updateLineCount()
{
    // The size is read from the list instead of being counted up or down, which lets one slot
    // serve reset, append and removal alike.
    m_lineCount->setText(QStringLiteral("%1 lines").arg(m_appState.transcriptLines().size()));
}

void TranscriptToolbar::updateMute()
{
    if (m_appState.isMicMuted())
        setSymbol(m_micMute, QStringLiteral("mic.slash.fill"), StandardColors::red(), QStringLiteral("Unmute microphone"));
    else
        setSymbol(m_micMute, QStringLiteral("mic.fill"), StandardColors::orange(), QStringLiteral("Mute microphone"));
    if (m_appState.isSystemAudioMuted())
        setSymbol(m_systemMute, QStringLiteral("speaker.slash.fill"), StandardColors::red(),
                  QStringLiteral("Unmute system audio"));
    else
        setSymbol(m_systemMute, QStringLiteral("speaker.wave.2.fill"), StandardColors::blue(),
                  QStringLiteral("Mute system audio"));
    // Muting has to empty the gauge at once, and unmuting to fill it, without waiting for the next
    // level change.
    updateLevels();
}

void TranscriptToolbar::updateLevels()
{
    const float mic = m_appState.micAudioLevel();
    const float system = m_appState.systemAudioLevel();
    // The colour is taken from the raw level even while muted; the width is 0 then, so it does not
    // show.
    m_micGauge->set(fillWidth(mic, m_appState.isMicMuted(), m_micGauge->width()), micLevelColor(mic));
    m_systemGauge->set(fillWidth(system, m_appState.isSystemAudioMuted(), m_systemGauge->width()),
                       systemLevelColor(system));
}

void TranscriptToolbar::rebuildMicPicker()
{
    auto* model = static_cast<QStandardItemModel*>(m_micPicker->model());
    // Clearing and refilling moves the current index about; the blocker keeps those steps from
    // going out as signals of the picker. The second blocker in reselectMic restores the blocked
    // state it found, so nesting them is harmless.
    const QSignalBlocker blocker(m_micPicker);
    model->clear();
    // This row must stay first, as reselectMic falls back to index 0, and it must carry no user
    // data, as chooseMic reads a missing value as "no particular device". With two devices the
    // rows are 0 for the default, then 1 and 2.
    auto* systemDefault = new QStandardItem(QStringLiteral("System Default"));
    model->appendRow(systemDefault);
    const auto& devices = m_appState.audioDeviceManager().availableInputDevices();
    if (devices.empty()) {
        auto* none = new QStandardItem(QStringLiteral("(No microphones found)"));
        none->setData(noMicrophones, Qt::UserRole);
        // Disabled and not selectable, the row can be read but not picked.
        none->setFlags(none->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        none->setForeground(Theme::secondary(palette()));
        model->appendRow(none);
    }
    for (const AudioInputDevice& device : devices) {
        auto* item = new QStandardItem(device.name);
        item->setData(device.id, Qt::UserRole);
        item->setToolTip(device.name);
        model->appendRow(item);
    }
    reselectMic();
}

// Shows the device manager's choice, whatever the user picked last.
void TranscriptToolbar::reselectMic()
{
    const std::optional<QString> selected = m_appState.audioDeviceManager().selectedDeviceUID();
    int index = 0;
    if (selected) {
        // findData gives -1 for a device that is no longer listed, for instance after it was
        // unplugged; the picker then shows the system default row.
        const int found = m_micPicker->findData(*selected, Qt::UserRole);
        index = found >= 0 ? found : 0;
    }
    const QSignalBlocker blocker(m_micPicker);
    m_micPicker->setCurrentIndex(index);
}

void TranscriptToolbar::chooseMic(int index)
{
    const QVariant value = m_micPicker->itemData(index, Qt::UserRole);
    // The default row has no data, so its value turns into an empty string here, which differs
    // from the marker and passes on.
    if (value.toString() == noMicrophones)
        return;
    // Stays empty for the default row, which is how the switch is told to follow the system; a
    // device row supplies its id.
    std::optional<QString> uid;
    if (value.isValid())
        uid = value.toString();
    // Until the switch is done (or refused) the picker shows the choice still in force.
    reselectMic();
    // The lambda captures nothing on purpose: the closure is a temporary that ends with this
    // statement, while parameters are copied into the coroutine's frame and last across the wait.
    // The returned task is dropped, as a QCoro task starts at once and runs on without its handle.
    [](TranscriptToolbar* self, LifetimeGuard::Token alive, std::optional<QString> uid) -> QCoro::Task<void> {
        auto change = self->m_appState.handleMicDeviceChange(std::move(uid));
        co_await change;
        // The toolbar may be destroyed during the wait, so the token is tested before self is
        // touched. The picker then shows what the device manager holds, whether the switch went
        // through or not.
        if (alive)
            self->reselectMic();
    }(this, m_lifetime.token(), std::move(uid));
}

void TranscriptToolbar::updateWindowRow()
{
    m_windowRow->setVisible(m_appState.isSessionActive());
    // The picker hangs from the row: it goes with it at the session's end.
    if (!m_appState.isSessionActive() && m_picker)
        m_picker->close();

    const QPalette& pal = palette();
    const QFont small = Theme::font(Theme::TextStyle::caption);
    QList<ToolbarButton::Part> parts {ToolbarButton::symbol(QStringLiteral("macwindow"), Theme::primary(pal))};
    const std::optional<std::uint32_t> selected = m_appState.selectedWindowID();
    const WindowInfo* window = nullptr;
    if (selected) {
        // A selected id can be absent from the list; the pointer then stays null and the button
        // shows the placeholder text.
        for (const WindowInfo& candidate : m_appState.availableWindows()) {
            if (candidate.id == *selected) {
                window = &candidate;
                break;
            }
        }
    }
    if (window) {
        QString text = window->appName + QStringLiteral(" — ") + window->title;
        // Window titles may hold line breaks, which would spoil a one-line button. Each character
        // is replaced by itself, so a carriage return with a newline becomes two blanks.
        text.replace(u'\n', u' ').replace(u'\r', u' ');
        parts.append(ToolbarButton::text(text, Theme::primary(pal), small, true));
    } else {
        parts.append(ToolbarButton::text(QStringLiteral("Select a window..."), Theme::secondary(pal), small, true));
    }
    parts.append(ToolbarButton::symbol(QStringLiteral("chevron.down"), Theme::secondary(pal), 9));
    m_windowButton->setParts(parts);

    // Capture depends on an id being selected, not on its window being found in the list above.
    m_capture->setEnabled(selected.has_value());
    const int count = m_appState.screenshotCount();
    // The badge disappears at zero rather than showing "0".
    m_badge->setVisible(count > 0);
    m_badge->setText(QString::number(count));
}

// "Capture" and "Chat with me", or the word and two blanks followed by the recorded
// combination in the secondary colour.
void TranscriptToolbar::updateShortcutTitles()
{
    const QFont small = Theme::font(Theme::TextStyle::caption);
    const HotkeyManager& hotkeys = m_appState.hotkeyManager();
    // Word and shortcut are separate parts because they differ in colour. For Chat, an empty
    // shortcut gives "Chat with me", a recorded one "Chat", two blanks and the combination. The
    // factor 140 divides the tint's brightness by 1.4, so the text is darker than the symbol
    // beside it.
    const auto title = [&](const QString& symbol, const QColor& tint, const QString& word, const QString& alone,
                           HotkeyManager::Name name) {
        QList<ToolbarButton::Part> parts {ToolbarButton::symbol(symbol, tint)};
        const QString shortcut = hotkeys.shortcutText(name);
        if (shortcut.isEmpty()) {
            parts.append(ToolbarButton::text(alone, tint.darker(140), small));
        } else {
            parts.append(ToolbarButton::text(word + QStringLiteral("  "), tint.darker(140), small));
            parts.append(ToolbarButton::text(shortcut, Theme::secondary(palette()), small));
        }
        return parts;
    };
    m_capture->setParts(title(QStringLiteral("camera"), StandardColors::purple(), QStringLiteral("Capture"),
                              QStringLiteral("Capture"), HotkeyManager::Name::captureScreenshot));
    m_chat->setParts(title(QStringLiteral("questionmark.circle"), StandardColors::orange(), QStringLiteral("Chat"),
                           QStringLiteral("Chat with me"), HotkeyManager::Name::adHocQuery));
}

WindowPickerPopup* TranscriptToolbar::windowPicker() const { return m_picker; }

void TranscriptToolbar::openWindowPicker()
{
    // A picker that still exists is kept, not doubled. The refresh below runs on every click, so
    // an open picker also gets a new list.
    if (!m_picker) {
        m_picker = new WindowPickerPopup(m_appState, this);
        m_picker->popUpBelow(m_windowButton);
    }
    m_appState.refreshWindowsWithThumbnails();
}

} // namespace kestu
