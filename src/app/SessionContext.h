#pragma once
#include "model/SessionMemory.h"
#include "model/TranscriptLine.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace kestu {

class LocaleDateFormatter;

// The context block sent with a question: the session's brief, pinned and new facts and the last
// ten transcript lines, each section only when it has something. Pure; any thread.
struct SessionContext {
    static constexpr int recentLineCount = 10;

    // The user's short time of day (no date), as notes, question facts and the context block
    // write it; follows the locale's 12- or 24-hour form.
    static const LocaleDateFormatter& shortTimeFormatter();
    static QString shortTime(const QDateTime& time);

    // "" when no session is running; otherwise "--- SESSION CONTEXT ---\n" followed by
    // "Session Brief:", "Key Facts:", "Recent Observations:" and "Recent Transcript (last 10
    // lines):" sections (every line counts, screenshot markers and card lines included).
    static QString build(bool isSessionActive, const SessionMemory& memory, const QList<TranscriptLine>& transcript);
};

} // namespace kestu
