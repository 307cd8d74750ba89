/*
 * Holds transcript lines in a mutex-guarded queue: appending trims the oldest from the front, and
 * the readers return copies made under the same lock, so later changes don't affect a result.
 */
#include "audio/TranscriptBuffer.h"

#include <QStringList>

#include <cmath>

namespace kestu {

TranscriptBuffer::TranscriptBuffer(std::size_t maxLines)
    : m_maxLines(maxLines)
{
}

void TranscriptBuffer::append(TranscriptLine line)
{
    std::lock_guard lock(m_lock);
    m_lines.push_back(std::move(line));
    while (m_lines.size() > m_maxLines)
        m_lines.pop_front();
}

std::vector<TranscriptLine> TranscriptBuffer::recentLines(std::size_t count) const
{
    std::lock_guard lock(m_lock);
    // Capping the count keeps the unsigned subtraction from wrapping: with 5 lines, a count of 2
    // starts at index 3 and a count of 9 at index 0.
    const std::size_t first = m_lines.size() - std::min(count, m_lines.size());
    return {m_lines.begin() + static_cast<std::ptrdiff_t>(first), m_lines.end()};
}

QString TranscriptBuffer::recentText(double seconds, const QDateTime& now) const
{
    const QDateTime since = now.addMSecs(static_cast<qint64>(std::llround(-seconds * 1000.0)));
    QStringList texts;
    std::lock_guard lock(m_lock);
    for (const TranscriptLine& line : m_lines) {
        // Tests each line instead of stopping early, as nothing here enforces timestamp order.
        if (line.timestamp >= since)
            texts << line.text;
    }
    return texts.join(QLatin1Char(' '));
}

std::vector<TranscriptLine> TranscriptBuffer::allLines() const
{
    std::lock_guard lock(m_lock);
    return {m_lines.begin(), m_lines.end()};
}

void TranscriptBuffer::clear()
{
    std::lock_guard lock(m_lock);
    m_lines.clear();
}

} // namespace kestu
