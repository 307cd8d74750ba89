#pragma once
#include "model/TranscriptLine.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace kestu {

// A bounded list of transcript lines that keeps only the newest `maxLines`. Safe to use from any
// thread. The application itself does not use it.
class TranscriptBuffer {
public:
    explicit TranscriptBuffer(std::size_t maxLines);

    std::size_t maxLines() const { return m_maxLines; }

    // Appends the line, dropping the oldest lines beyond `maxLines`.
    void append(TranscriptLine line);
    // The last `count` lines (all of them when there are fewer), oldest first.
    std::vector<TranscriptLine> recentLines(std::size_t count) const;
    // The texts of the lines whose time is no earlier than `now` minus `seconds`, joined by single
    // spaces, oldest first.
    QString recentText(double seconds, const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    std::vector<TranscriptLine> allLines() const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::deque<TranscriptLine> m_lines;
    std::size_t m_maxLines;
};

} // namespace kestu
