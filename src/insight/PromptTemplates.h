#pragma once
#include <QString>

namespace kestu {

// Every fixed instruction text sent to the language model, and the builders that turn a user
// profile and a list of signals to watch for into complete system prompts. The profile and the
// signal list are inserted verbatim: no trimming, escaping or separators beyond the line breaks
// the fixed pieces carry. Everything here is pure and callable from any thread.
class PromptTemplates {
public:
    PromptTemplates() = delete;

    static const char defaultUserProfile[];
    static const char defaultSignals[];
    static const char factCompaction[];

    static QString combinedDetection(const QString& userProfile, const QString& signals);
    static QString cardGeneration(const QString& userProfile);
    static QString adHocQuery(const QString& userProfile);

    // The three prompts built from defaultUserProfile and defaultSignals.
    static QString combinedDetection();
    static QString cardGeneration();
    static QString adHocQuery();
};

} // namespace kestu
