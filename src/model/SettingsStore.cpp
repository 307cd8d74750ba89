#include "model/SettingsStore.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <cmath>

namespace kestu {

SettingsStore::SettingsStore(UserDefaults& defaults)
    : m_defaults(defaults)
{
}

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
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Only a whole number that fits the integer range counts.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return fallback;
}

QString SettingsStore::textSetting(const char* key, const char* fallback) const
{
    return m_defaults.string(key).value_or(QString::fromUtf8(fallback));
}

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

bool SettingsStore::hasCompletedSetup() const { return m_defaults.boolean(Key::hasCompletedSetup); }

std::optional<QString> SettingsStore::selectedMicDeviceUID() const
{
    return m_defaults.string(Key::selectedMicDeviceUID);
}

std::optional<std::uint32_t> SettingsStore::selectedWindowID() const
{
    const std::int64_t id = m_defaults.integer(Key::selectedWindowID);
    if (id < 1 || id > 4294967295LL)
        return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

QString SettingsStore::selectedProfileName() const { return textSetting(Key::selectedProfileName, "default"); }
QString SettingsStore::kbPath() const { return textSetting(Key::kbPath, Default::kbPath); }

std::optional<QRectF> SettingsStore::transcriptPanelFrame() const
{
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
    return value && value->is_number() ? value->get<double>() : 100.0;
}

QString AppVersion::current()
{
    // The version the application announces, read once and kept for the life of the process.
    static const QString version = [] {
        const QString announced = QCoreApplication::applicationVersion();
        return announced.isEmpty() ? QStringLiteral("dev") : announced;
    }();
    return version;
}

} // namespace kestu
