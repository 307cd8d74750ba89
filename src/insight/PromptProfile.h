#pragma once
#include <QList>
#include <QString>

#include <optional>

namespace kestu {

// A prompt profile tailors the three system prompts to the user's role. The built-in profile
// ("default") needs no files; every other profile is a folder inside the profiles folder
// holding up to three files the user can edit: "profile.json" (display name, description,
// knowledge-base folder), "profile.md" (the user-profile text) and "signals.md" (the signals
// to watch for). A missing or unusable file falls back to the built-in text.
//
// The static operations never fail toward the caller and hold no state apart from the
// once-built default profile; they may be called from any thread.
struct PromptProfile {
    QString name;
    QString displayName;
    std::optional<QString> description;
    std::optional<QString> kbPath;
    QString combinedDetection;
    QString cardGeneration;
    QString adHocQuery;

    // The built-in profile "default"; built once, on first use.
    static const PromptProfile& defaultProfile();

    // AppPaths::profilesFolder() (not created by asking for it).
    static QString profilesDirectory();

    // Creates the profiles folder with its parents when nothing exists at its path.
    static void ensureDirectory();

    // The built-in profile for "default" (the disk is not read); else the profile folder of that
    // name, or nothing when no such folder exists. A name must be one folder name: anything
    // with a path separator, or "." / "..", finds nothing.
    static std::optional<PromptProfile> load(const QString& name);

    // The built-in profile followed by every non-hidden profile folder, in plain string order of
    // the folder names.
    static QList<PromptProfile> listAvailable();

    // Writes each sample profile whose folder does not exist yet; existing folders are never
    // touched, so a user's edits survive.
    static void createSampleProfiles();
};

} // namespace kestu
