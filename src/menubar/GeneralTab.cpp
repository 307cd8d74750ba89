/*
 * Builds a page of controls that each show and write one stored setting, plus a switch that drives
 * the autostart object. User actions write through a short-lived SettingsStore; when a write is
 * refused, refresh is called with that setting's key and puts the stored value back on screen.
 * refresh also runs at the end of the constructor and on each change signal from the defaults, so
 * the controls must exist before it is first called. The launch switch stays outside this loop: it
 * starts from the autostart object's state, and applyLaunchAtLogin handles its changes.
 */
#include "menubar/GeneralTab.h"

#include "core/FileError.h"
#include "core/LogCategories.h"
#include "menubar/LabelStyle.h"
#include "menubar/SegmentedPicker.h"
#include "menubar/SettingsRows.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace kestu {

namespace {

using Key = SettingsStore::Key;

// Shows the entry whose data is `value`, or none, without emitting a signal.
void selectData(QComboBox* combo, const QString& value)
{
    const QSignalBlocker blocker(combo);
    // findData returns -1 for a value that is not in the list, and index -1 clears the selection.
    // An unknown stored value therefore shows as blank instead of as some other entry.
    combo->setCurrentIndex(combo->findData(value));
}

QLabel* sliderEndLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(Theme::TextStyle::caption));
    setTextColour(label, Theme::tertiary());
    return label;
}

} // namespace

const QList<QPair<QString, QString>>& GeneralTab::languages()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The codes are what gets stored and looked up again; the labels are only shown.
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("Auto-detect"), QStringLiteral("auto")},
        {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Chinese"), QStringLiteral("zh")},
        {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("Hindi"), QStringLiteral("hi")},
        {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("French"), QStringLiteral("fr")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt")},
        {QStringLiteral("Russian"), QStringLiteral("ru")},
        {QStringLiteral("Japanese"), QStringLiteral("ja")},
        {QStringLiteral("Korean"), QStringLiteral("ko")},
        {QStringLiteral("German"), QStringLiteral("de")},
        {QStringLiteral("Indonesian"), QStringLiteral("id")},
    };
    return table;
}

GeneralTab::GeneralTab(UserDefaults& defaults, LaunchAtLogin launchAtLogin, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_launchAtLogin(std::move(launchAtLogin))
{
    QVBoxLayout* layout = makeSettingsTabLayout(this);

    layout->addWidget(new SectionHeader(QStringLiteral("Startup"), this));
    m_launchSwitch = new QCheckBox(this);
    m_launchSwitch->setObjectName(QStringLiteral("launchAtLogin"));
    // The flag and the switch get the same starting state before toggled is connected, so opening
    // the page neither registers nor removes anything.
    m_launchAtLoginOn = m_launchAtLogin.isEnabled();
    m_launchSwitch->setChecked(m_launchAtLoginOn);
    connect(m_launchSwitch, &QCheckBox::toggled, this, &GeneralTab::applyLaunchAtLogin);
    layout->addWidget(new SettingsRow(QStringLiteral("Launch at Login"), m_launchSwitch, this));
    layout->addWidget(new SettingsDivider(this));

    layout->addWidget(new SectionHeader(QStringLiteral("AI Engine"), this));
    // Slider, end labels and number share one container because a SettingsRow takes a single
    // control.
    auto* sensitivity = new QWidget(this);
    auto* sensitivityLayout = new QHBoxLayout(sensitivity);
    sensitivityLayout->setContentsMargins(0, 0, 0, 0);
    sensitivityLayout->setSpacing(8);
    m_threshold = new QSlider(Qt::Horizontal, sensitivity);
    m_threshold->setObjectName(QStringLiteral("confidenceThreshold"));
    m_threshold->setRange(1, 10);
    m_threshold->setSingleStep(1);
    // The default page step of 10 would jump across the whole range of 1 to 10 at one click beside
    // the handle.
    m_threshold->setPageStep(1);
    m_threshold->setFixedWidth(160);
    m_thresholdValue = new QLabel(sensitivity);
    m_thresholdValue->setObjectName(QStringLiteral("confidenceThresholdValue"));
    // Digits of one width in a 20 px frame, flush right: "7" and "10" leave the row where it is.
    // A stored value of three characters, outside the slider's range, widens it rather than
    // being cut.
    m_thresholdValue->setFont(Theme::monospacedFont(Theme::TextStyle::body));
    m_thresholdValue->setMinimumWidth(20);
    m_thresholdValue->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_thresholdValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(m_thresholdValue, Theme::secondary());
    sensitivityLayout->addWidget(sliderEndLabel(QStringLiteral("Quiet"), sensitivity));
    sensitivityLayout->addWidget(m_threshold);
    sensitivityLayout->addWidget(sliderEndLabel(QStringLiteral("Strict"), sensitivity));
    sensitivityLayout->addWidget(m_thresholdValue);
    // Only the user's moves write: filling the slider with a stored 15 clamps it to 10, which
    // must not overwrite what is stored.
    connect(m_threshold, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderNoAction)
            return;
        // actionTriggered is emitted before the slider takes on its new value, so sliderPosition()
        // has the new number while value() still has the old one. An arrow key that moves it from
        // 7 to 8 stores 8.
        if (!SettingsStore(m_defaults).setConfidenceThreshold(m_threshold->sliderPosition()))
            refresh(QString::fromLatin1(Key::confidenceThreshold));
    });
    layout->addWidget(new SettingsRow(QStringLiteral("Trigger Sensitivity"), sensitivity, this));

    // Each label is paired with its number of seconds, and the number is what is stored: "2 min"
    // stands for 120.
    m_interval = new SegmentedPicker({{QStringLiteral("30s"), 30},
                                      {QStringLiteral("45s"), 45},
                                      {QStringLiteral("60s"), 60},
                                      {QStringLiteral("90s"), 90},
                                      {QStringLiteral("2 min"), 120}},
                                     240, this);
    m_interval->setObjectName(QStringLiteral("triggerIntervalSeconds"));
    connect(m_interval, &SegmentedPicker::picked, this, [this](int seconds) {
        if (!SettingsStore(m_defaults).setTriggerIntervalSeconds(seconds))
            refresh(QString::fromLatin1(Key::triggerIntervalSeconds));
    });
    layout->addWidget(new SettingsRow(QStringLiteral("Evaluation Interval"), m_interval, this));

    // There is no 45 second choice here, unlike in the evaluation interval, so a stored cooldown
    // of 45 matches none of the segments.
    m_cooldown = new SegmentedPicker({{QStringLiteral("30s"), 30},
                                      {QStringLiteral("60s"), 60},
                                      {QStringLiteral("90s"), 90},
                                      {QStringLiteral("2 min"), 120}},
                                     240, this);
    m_cooldown->setObjectName(QStringLiteral("cooldownSeconds"));
    connect(m_cooldown, &SegmentedPicker::picked, this, [this](int seconds) {
        if (!SettingsStore(m_defaults).setCooldownSeconds(seconds))
            refresh(QString::fromLatin1(Key::cooldownSeconds));
    });
    layout->addWidget(new SettingsRow(QStringLiteral("Card Cooldown"), m_cooldown, this));
    layout->addWidget(new SettingsDivider(this));

    layout->addWidget(new SectionHeader(QStringLiteral("Transcription"), this));
    m_model = new QComboBox(this);
    m_model->setObjectName(QStringLiteral("whisperModel"));
    m_model->setFixedWidth(240);
    // The second argument is the item data, which is stored and later matched by selectData. A
    // label can be reworded freely, but with a changed identifier, settings already stored under
    // the old one would no longer find their entry.
    m_model->addItem(QStringLiteral("Tiny (~75 MB)"), QStringLiteral("tiny"));
    m_model->addItem(QStringLiteral("Base (~150 MB)"), QStringLiteral("base"));
    m_model->addItem(QStringLiteral("Small (~500 MB)"), QStringLiteral("small"));
    m_model->addItem(QStringLiteral("Large V3 Turbo (~1.6 GB)"), QStringLiteral("large-v3-turbo"));
    m_model->addItem(QStringLiteral("Large V3 (~3 GB)"), QStringLiteral("large-v3"));
    // activated fires when the user picks an entry, not when code sets the index, so filling the
    // box from the store writes nothing back.
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        if (!SettingsStore(m_defaults).setWhisperModel(m_model->itemData(index).toString()))
            refresh(QString::fromLatin1(Key::whisperModel));
    });
    layout->addWidget(new SettingsRow(QStringLiteral("Transcription Model"), m_model, this));
    layout->addWidget(new SettingsCaption(
        QStringLiteral("Larger models improve accuracy but use more memory. Models download on first use."), false,
        false, this));

    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("transcriptionLanguage"));
    m_language->setFixedWidth(240);
    for (const auto& [label, code] : languages())
        m_language->addItem(label, code);
    // Stores the code and not the label: picking "German" writes "de".
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        if (!SettingsStore(m_defaults).setTranscriptionLanguage(m_language->itemData(index).toString()))
            refresh(QString::fromLatin1(Key::transcriptionLanguage));
    });
    layout->addWidget(new SettingsRow(QStringLiteral("Language"), m_language, this));
    layout->addWidget(new SettingsCaption(QStringLiteral("Fixing the language skips per-chunk detection and improves "
                                                         "accuracy for domain-specific terms."),
                                          false, false, this));

    layout->addStretch(1);
    layout->addWidget(new SettingsFooter(sessionStartFooterText(), this));

    // An empty key makes refresh touch the slider, both pickers and both combo boxes, so this has
    // to come after all of them are built.
    refresh({});
    connect(&m_defaults, &UserDefaults::changed, this, &GeneralTab::refresh);
}

// Copies stored settings into their controls, either all of them for an empty key or just the one
// the key names. A key that belongs to another tab matches nothing here and changes nothing.
void GeneralTab::refresh(const QString& key)
{
    const SettingsStore store(m_defaults);
    const auto wants = [&key](const char* name) { return key.isEmpty() || key == QLatin1String(name); };
    if (wants(Key::confidenceThreshold)) {
        const std::int64_t threshold = store.confidenceThreshold();
        // The number is shown as stored while the slider is held within its range: a stored 15
        // reads "15" with the handle at 10.
        m_thresholdValue->setText(QString::number(threshold));
        const QSignalBlocker blocker(m_threshold);
        // Clamping happens in 64 bits, before the cast, so a stored value too large for an int
        // cannot wrap round to a wrong position.
        m_threshold->setValue(int(std::clamp<std::int64_t>(threshold, 1, 10)));
    }
    if (wants(Key::triggerIntervalSeconds))
        m_interval->setValue(store.triggerIntervalSeconds());
    if (wants(Key::cooldownSeconds))
        m_cooldown->setValue(store.cooldownSeconds());
    if (wants(Key::whisperModel))
        selectData(m_model, store.whisperModel());
    if (wants(Key::transcriptionLanguage))
        selectData(m_language, store.transcriptionLanguage());
}

void GeneralTab::applyLaunchAtLogin(bool on)
{
    // Act only on a real change: the revert below toggles the switch once more, which makes
    // the opposite call once and then settles.
    if (on == m_launchAtLoginOn)
        return;
    // Set before the call below, because setChecked in the error branch can re-enter this method
    // at once, and the re-entered call compares against this flag.
    m_launchAtLoginOn = on;
    try {
        if (on)
            m_launchAtLogin.enable();
        else
            m_launchAtLogin.disable();
    } catch (const FileError& error) {
        qCWarning(lcDesktop).noquote() << "launch at login not changed:" << error.what();
        // Asks for the real state instead of assuming the old one. For example, the switch goes
        // on, enable() throws and isEnabled() is false: unchecking re-enters with off against a
        // flag of on, so disable() runs. If that throws too and the state is still off, setChecked
        // changes nothing, no signal follows and the recursion ends.
        m_launchSwitch->setChecked(m_launchAtLogin.isEnabled());
    }
}

} // namespace kestu
