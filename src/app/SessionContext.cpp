/*
 * Assembles the text that gives a question its session background, appending the sections in a
 * fixed order and ending the brief and fact sections with a blank line, so that a skipped section
 * leaves no gap.
 */
#include "app/SessionContext.h"

#include "core/LocaleDateFormatter.h"

#include <algorithm>

namespace kestu {

const LocaleDateFormatter& SessionContext::shortTimeFormatter()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good; C++ makes this first construction safe across threads.
    static const LocaleDateFormatter formatter(LocaleDateFormatter::Style::none, LocaleDateFormatter::Style::shortStyle);
    return formatter;
}

QString SessionContext::shortTime(const QDateTime& time) { return shortTimeFormatter().format(time); }

QString SessionContext::build(bool isSessionActive, const SessionMemory& memory,
                              const QList<TranscriptLine>& transcript)
{
    if (!isSessionActive)
        return {};
    QString context = QStringLiteral("--- SESSION CONTEXT ---\n");
    if (!memory.brief.isEmpty())
        context += QStringLiteral("Session Brief:\n") + memory.brief + QStringLiteral("\n\n");
    if (!memory.pinnedFacts.isEmpty())
        context += QStringLiteral("Key Facts:\n") + memory.pinnedFacts.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    if (!memory.newFacts.isEmpty())
        context += QStringLiteral("Recent Observations:\n") + memory.newFacts.join(QLatin1Char('\n'))
            + QStringLiteral("\n\n");
    if (!transcript.isEmpty()) {
        // The number in this heading is plain text and has to be changed together with
        // recentLineCount.
        context += QStringLiteral("Recent Transcript (last 10 lines):\n");
        context += QStringLiteral("Note: REMOTE = meeting audio (customer/participants), LOCAL = your microphone "
                                  "(you speaking), OFFLINE = your private notes/questions to Kestu (not audible to "
                                  "anyone)\n\n");
        // With 25 lines the loop runs from 15 to 24; with 4 lines the difference is -6 and max()
        // lifts it to 0.
        for (qsizetype i = std::max<qsizetype>(0, transcript.size() - recentLineCount); i < transcript.size(); ++i) {
            const TranscriptLine& line = transcript.at(i);
            context += QLatin1Char('[') + shortTime(line.timestamp) + QStringLiteral("] ")
                + TranscriptLine::displayLabel(line.speaker) + QStringLiteral(": ") + line.text + QLatin1Char('\n');
        }
    }
    return context;
}

} // namespace kestu
