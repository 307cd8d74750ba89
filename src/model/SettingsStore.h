#pragma once
#include "core/AppPaths.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace kestu {

class UserDefaults;

// The settings read when a session starts or resumes.
class SettingsStoreProtocol {
public:
    virtual ~SettingsStoreProtocol() = default;
    virtual std::int64_t triggerIntervalSeconds() const = 0;
    virtual std::int64_t confidenceThreshold() const = 0;
    virtual std::int64_t cooldownSeconds() const = 0;
    virtual QString whisperModel() const = 0;
    virtual QString transcriptionLanguage() const = 0;
    virtual QString awsProfile() const = 0;
    virtual QString awsRegion() const = 0;
    virtual QString generationModel() const = 0;
    virtual QString detectionModel() const = 0;
    virtual bool hasCompletedSetup() const = 0;
    virtual std::optional<QString> selectedMicDeviceUID() const = 0;
};

// Typed reader and writer of the user defaults. Absent values read as their defaults, and so
// does an integer setting that holds no whole number or a value of the wrong type. Every reader
// and writer of a setting goes through here, so the reading rules, the stored JSON types and
// what a failed write does live in one place. Safe from any thread.
//
// A write stores the JSON type its read takes. When the settings file cannot take it, the
// stored value stays as it was, one line naming the key goes to the "kestu.settings" log, and
// the write returns false: a window where the user made the change then shows what is stored,
// or that the change was not stored. The store is a handle on the user defaults, so a const one
// writes too.
class SettingsStore final : public SettingsStoreProtocol {
public:
    struct Key {
        static constexpr const char* triggerIntervalSeconds = "triggerIntervalSeconds";
        static constexpr const char* confidenceThreshold = "confidenceThreshold";
        static constexpr const char* cooldownSeconds = "cooldownSeconds";
        static constexpr const char* whisperModel = "whisperModel";
        static constexpr const char* transcriptionLanguage = "transcriptionLanguage";
        static constexpr const char* awsProfile = "awsProfile";
        static constexpr const char* awsRegion = "awsRegion";
        static constexpr const char* generationModel = "generationModel";
        static constexpr const char* detectionModel = "detectionModel";
        static constexpr const char* hasCompletedSetup = "hasCompletedSetup";
        static constexpr const char* selectedMicDeviceUID = "selectedMicDeviceUID";
        static constexpr const char* selectedWindowID = "selectedWindowID";
        static constexpr const char* selectedProfileName = "selectedProfileName";
        static constexpr const char* kbPath = "kbPath";
        static constexpr const char* transcriptPanelFrame = "transcriptPanelFrame";
        static constexpr const char* transcriptPanelVisible = "transcriptPanelVisible";
        static constexpr const char* transcriptPanelPinned = "transcriptPanelPinned";
        static constexpr const char* cardHistoryHeight = "cardHistoryHeight";
    };

    struct Default {
        static constexpr std::int64_t triggerIntervalSeconds = 60;
        static constexpr std::int64_t confidenceThreshold = 7;
        static constexpr std::int64_t cooldownSeconds = 60;
        static constexpr const char* whisperModel = "base";
        static constexpr const char* transcriptionLanguage = "en";
        static constexpr const char* awsProfile = "default";
        static constexpr const char* awsRegion = "us-east-1";
        static constexpr const char* generationModel = "global.anthropic.claude-sonnet-4-6";
        static constexpr const char* detectionModel = "global.anthropic.claude-haiku-4-5-20251001-v1:0";
        static constexpr const char* kbPath = AppPaths::knowledgeBaseSetting;
    };

    explicit SettingsStore(UserDefaults& defaults);

    UserDefaults& defaults() const { return m_defaults; }

    std::int64_t triggerIntervalSeconds() const override;
    std::int64_t confidenceThreshold() const override;
    std::int64_t cooldownSeconds() const override;
    QString whisperModel() const override;
    QString transcriptionLanguage() const override;
    QString awsProfile() const override;
    QString awsRegion() const override;
    QString generationModel() const override;
    QString detectionModel() const override;
    bool hasCompletedSetup() const override;
    std::optional<QString> selectedMicDeviceUID() const override;

    // The remembered choices that have no getter above, read by the same rules.
    // A window number from 1 to 4294967295, else nothing.
    std::optional<std::uint32_t> selectedWindowID() const;
    QString selectedProfileName() const;                 // default "default"
    QString kbPath() const;                              // as stored; "~" not expanded
    std::optional<QRectF> transcriptPanelFrame() const;  // all of "x", "y", "w", "h" must be numbers
    bool transcriptPanelVisible() const;                 // a Bool, else true
    bool transcriptPanelPinned() const;                  // a Bool, else true
    double cardHistoryHeight() const;                    // a number, else 100

    // Where a global shortcut's combination is stored: "shortcut.<name>".
    static std::string shortcutKey(const QString& name);

    // The writes, in the order of the reads; an empty optional removes the setting.
    bool setTriggerIntervalSeconds(std::int64_t seconds) const;
    bool setConfidenceThreshold(std::int64_t threshold) const;
    bool setCooldownSeconds(std::int64_t seconds) const;
    bool setWhisperModel(const QString& model) const;
    bool setTranscriptionLanguage(const QString& language) const;
    bool setAwsProfile(const QString& profile) const;
    bool setAwsRegion(const QString& region) const;
    bool setGenerationModel(const QString& model) const;
    bool setDetectionModel(const QString& model) const;
    bool setHasCompletedSetup(bool completed) const;
    bool setSelectedMicDeviceUID(const std::optional<QString>& uid) const;
    bool setSelectedWindowID(std::optional<std::uint32_t> windowID) const;
    bool setSelectedProfileName(const QString& name) const;
    bool setKbPath(const QString& path) const;
    bool setTranscriptPanelFrame(const QRectF& frame) const;  // "x", "y", "w", "h" as numbers
    bool setTranscriptPanelVisible(bool visible) const;
    bool setTranscriptPanelPinned(bool pinned) const;
    bool setCardHistoryHeight(double height) const;
    // The combination as QKeySequence::PortableText; nothing removes it.
    bool setShortcut(const QString& name, const std::optional<QString>& portableText) const;

private:
    std::int64_t integerSetting(const char* key, std::int64_t fallback) const;
    QString textSetting(const char* key, const char* fallback) const;
    bool flagSetting(const char* key) const;

    UserDefaults& m_defaults;
};

// Shared sizes of the floating panels, in points.
struct LayoutConstants {
    static constexpr double screenEdgePadding = 20;
    static constexpr double hudWidth = 340;
    static constexpr double transcriptWidth = 400;
    static constexpr double cardCornerRadius = 10;
    static constexpr double queryInputWidth = 480;
};

// The application's short version text, or "dev" when none was given. Computed once.
struct AppVersion {
    static QString current();
};

} // namespace kestu
