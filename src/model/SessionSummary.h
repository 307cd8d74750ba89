#pragma once
#include "model/SessionData.h"

#include <QUrl>

namespace kestu {

// One entry of the past-session list, made by SessionManager when it lists the session folders.
struct SessionSummary {
    SessionData data;
    QUrl directoryURL; // the session's folder (a local file URL)
    bool isResumable;  // the folder holds a "transcript.json"

    SessionSummary(SessionData data, QUrl directoryURL, bool isResumable);

    QUuid id() const { return data.id; }
    QDateTime startTime() const { return data.startTime; }
    std::optional<QDateTime> endTime() const { return data.endTime; }
    std::optional<QString> displayName() const { return data.displayName; }
    std::int64_t transcriptLineCount() const { return data.transcriptLineCount; }
    std::int64_t cardCount() const { return data.cardCount; }
    std::int64_t screenshotCount() const { return data.screenshotCount; }

    // The display name when it holds at least one character (blanks count), else the start time
    // in the locale's medium date and short time.
    QString displayTitle() const;
    // The start time in the locale's medium date and short time.
    QString displayDate() const;
};

} // namespace kestu
