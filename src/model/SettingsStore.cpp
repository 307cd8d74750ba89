/*
 * Reads and writes the application's settings as typed values over a UserDefaults store of JSON
 * values. Getters check what is stored at each call, and where a value is absent or has the wrong
 * type most of them answer with a default or with nothing, so callers need no checks of their own.
 * Setters all go through store(), which turns a failed write into a false result. No setting is
 * cached here, so a getter called after a successful setter asks the store again. The application
 * version at the end is separate: it is read once and kept.
 */
#include "model/SettingsStore.h"

#include "core/LogCategories.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <cmath>

namespace kestu {

namespace {

// Every write ends here: a null value removes the key. A failure is logged once, with the key
// and the file's error (never the value), and leaves the stored value as it was.
bool store(UserDefaults& defaults, const std::string& key, nlohmann::json value)
{
    // Exceptions derived from std::exception stop here, so a setter's caller learns of a failed
    // write only from the returned bool and the log.
    try {
        defaults.set(key, std::move(value));
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcSettings).noquote() << "setting" << QString::fromStdString(key) << "not stored:" << error.what();
        return false;
    }
}

} // namespace

// Only a reference is kept, so the defaults object must outlive this store. It is also why the
// setters can be const: they change the referenced object, not this one.
SettingsStore::SettingsStore(UserDefaults& defaults)
    : m_defaults(defaults)
{
}

// Returns the stored number if it is whole and fits a signed 64-bit integer, otherwise the
// fallback. A stored 15 or 15.0 gives 15, while 15.5, "15" or a missing key gives the fallback. No
// range suited to the particular setting is enforced, so zero and negative numbers pass through.
std::int64_t SettingsStore::integerSetting(const char* key, std::int64_t fallback) const
{
    const auto value = m_defaults.object(key);
    if (!value)
        return fallback;
    if (value->is_number_integer()) {
        // An unsigned number beyond the signed range is no usable integer.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return fallback;
        return value->get<std::int64_t>();
    }
    // The bound of 9.2e18 lies just under 2^63 (about 9.223e18), so the cast below cannot
    // overflow, which would be undefined behaviour. The finite test also rejects NaN and
    // infinities.
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Only a whole number that fits the integer range counts.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return fallback;
}

// The fallback stands in only when the store returns no string; an empty string that it returns is
// passed on unchanged.
QString SettingsStore::textSetting(const char* key, const char* fallback) const
{
    return m_defaults.string(key).value_or(QString::fromUtf8(fallback));
}

// A missing or non-boolean value counts as true, so these flags are on until false is stored
// explicitly.
bool SettingsStore::flagSetting(const char* key) const
{
    const auto value = m_defaults.object(key);
    return value && value->is_boolean() ? value->get<bool>() : true;
}

std::int64_t SettingsStore::triggerIntervalSeconds() const
{
    return integerSetting(Key::triggerIntervalSeconds, Default::triggerIntervalSeconds);
}

std::int64_t SettingsStore::confidenceThreshold() const
{
    return integerSetting(Key::confidenceThreshold, Default::confidenceThreshold);
}

std::int64_t SettingsStore::cooldownSeconds() const
{
    return integerSetting(Key::cooldownSeconds, Default::cooldownSeconds);
}

QString SettingsStore::whisperModel() const { return textSetting(Key::whisperModel, Default::whisperModel); }
QString SettingsStore::transcriptionLanguage() const
{
    return textSetting(Key::transcriptionLanguage, Default::transcriptionLanguage);
}
QString SettingsStore::awsProfile() const { return textSetting(Key::awsProfile, Default::awsProfile); }
QString SettingsStore::awsRegion() const { return textSetting(Key::awsRegion, Default::awsRegion); }
QString SettingsStore::generationModel() const { return textSetting(Key::generationModel, Default::generationModel); }
QString SettingsStore::detectionModel() const { return textSetting(Key::detectionModel, Default::detectionModel); }

// Does not use flagSetting(), whose fallback of true would report setup as completed when nothing
// is stored.
bool SettingsStore::hasCompletedSetup() const { return m_defaults.boolean(Key::hasCompletedSetup); }

std::optional<QString> SettingsStore::selectedMicDeviceUID() const
{
    return m_defaults.string(Key::selectedMicDeviceUID);
}

std::optional<std::uint32_t> SettingsStore::selectedWindowID() const
{
    const std::int64_t id = m_defaults.integer(Key::selectedWindowID);
    // The range test must precede the narrowing cast: 4294967296 would otherwise wrap to window 0.
    // Zero and negative numbers mean that no window is selected.
    if (id < 1 || id > 4294967295LL)
        return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

QString SettingsStore::selectedProfileName() const { return textSetting(Key::selectedProfileName, "default"); }
QString SettingsStore::kbPath() const { return textSetting(Key::kbPath, Default::kbPath); }

std::optional<QRectF> SettingsStore::transcriptPanelFrame() const
{
    // The frame is all or nothing: if one of the four numbers is missing or is not a number, the
    // result is empty, so a caller never gets a partly filled rectangle.
    const auto value = m_defaults.object(Key::transcriptPanelFrame);
    if (!value || !value->is_object())
        return std::nullopt;
    double parts[4];
    const char* names[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        const auto it = value->find(names[i]);
        if (it == value->end() || !it->is_number())
            return std::nullopt;
        parts[i] = it->get<double>();
    }
    return QRectF(parts[0], parts[1], parts[2], parts[3]);
}

bool SettingsStore::transcriptPanelVisible() const { return flagSetting(Key::transcriptPanelVisible); }
bool SettingsStore::transcriptPanelPinned() const { return flagSetting(Key::transcriptPanelPinned); }

double SettingsStore::cardHistoryHeight() const
{
    const auto value = m_defaults.object(Key::cardHistoryHeight);
    // Whole numbers are accepted as well as fractions, so a stored 120 reads as 120.0; anything
    // else gives 100.
    return value && value->is_number() ? value->get<double>() : 100.0;
}

// The prefix keeps shortcut names apart from the other settings: "pause" is stored under
// "shortcut.pause". Code that reads a shortcut must build its key the same way.
std::string SettingsStore::shortcutKey(const QString& name) { return "shortcut." + name.toStdString(); }

// Like the other setters, stores the value without a range check and returns whether the write
// succeeded.
bool SettingsStore::setTriggerIntervalSeconds(std::int64_t seconds) const
{
    return store(m_defaults, Key::triggerIntervalSeconds, seconds);
}
bool SettingsStore::setConfidenceThreshold(std::int64_t threshold) const
{
    return store(m_defaults, Key::confidenceThreshold, threshold);
}
bool SettingsStore::setCooldownSeconds(std::int64_t seconds) const
{
    return store(m_defaults, Key::cooldownSeconds, seconds);
}
bool SettingsStore::setWhisperModel(const QString& model) const
{
    return store(m_defaults, Key::whisperModel, model.toStdString());
}
bool SettingsStore::setTranscriptionLanguage(const QString& language) const
{
    return store(m_defaults, Key::transcriptionLanguage, language.toStdString());
}
bool SettingsStore::setAwsProfile(const QString& profile) const
{
    return store(m_defaults, Key::awsProfile, profile.toStdString());
}
bool SettingsStore::setAwsRegion(const QString& region) const
{
    return store(m_defaults, Key::awsRegion, region.toStdString());
}
bool SettingsStore::setGenerationModel(const QString& model) const
{
    return store(m_defaults, Key::generationModel, model.toStdString());
}
bool SettingsStore::setDetectionModel(const QString& model) const
{
    return store(m_defaults, Key::detectionModel, model.toStdString());
}
bool SettingsStore::setHasCompletedSetup(bool completed) const
{
    return store(m_defaults, Key::hasCompletedSetup, completed);
}

bool SettingsStore::setSelectedMicDeviceUID(const std::optional<QString>& uid) const
{
    // No device is passed as JSON null, which removes the key instead of storing an empty text.
    return store(m_defaults, Key::selectedMicDeviceUID,
                 uid ? nlohmann::json(uid->toStdString()) : nlohmann::json());
}

bool SettingsStore::setSelectedWindowID(std::optional<std::uint32_t> windowID) const
{
    // The ID is widened to a signed 64-bit number, which holds the full unsigned 32-bit range. An
    // ID of 0 would be stored, but selectedWindowID() reads it back as no selection.
    return store(m_defaults, Key::selectedWindowID,
                 windowID ? nlohmann::json(std::int64_t(*windowID)) : nlohmann::json());
}

bool SettingsStore::setSelectedProfileName(const QString& name) const
{
    return store(m_defaults, Key::selectedProfileName, name.toStdString());
}
bool SettingsStore::setKbPath(const QString& path) const { return store(m_defaults, Key::kbPath, path.toStdString()); }

bool SettingsStore::setTranscriptPanelFrame(const QRectF& frame) const
{
    // The nested braces form a JSON object because each element is a pair that starts with a
    // string. The four names must match those transcriptPanelFrame() looks up.
    return store(m_defaults, Key::transcriptPanelFrame,
                 {{"x", frame.x()}, {"y", frame.y()}, {"w", frame.width()}, {"h", frame.height()}});
}

bool SettingsStore::setTranscriptPanelVisible(bool visible) const
{
    return store(m_defaults, Key::transcriptPanelVisible, visible);
}
bool SettingsStore::setTranscriptPanelPinned(bool pinned) const
{
    return store(m_defaults, Key::transcriptPanelPinned, pinned);
}
bool SettingsStore::setCardHistoryHeight(double height) const
{
    return store(m_defaults, Key::cardHistoryHeight, height);
}

bool SettingsStore::setShortcut(const QString& name, const std::optional<QString>& portableText) const
{
    // An absent text removes the shortcut's key, whereas an empty text is stored as an empty
    // string, so the two cases stay distinct.
    return store(m_defaults, shortcutKey(name),
                 portableText ? nlohmann::json(portableText->toStdString()) : nlohmann::json());
}

QString AppVersion::current()
{
    // The version the application announces, read once and kept for the life of the process.
    static const QString version = [] {
        // The first call fixes the result, so the application version must be set before it;
        // otherwise "dev" is returned until the process ends, even if a version is set later.
        const QString announced = QCoreApplication::applicationVersion();
        return announced.isEmpty() ? QStringLiteral("dev") : announced;
    }();
    return version;
}

} // namespace kestu
