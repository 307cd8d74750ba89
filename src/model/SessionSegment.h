#pragma once
#include <QDateTime>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace kestu {

// One capture run of a session: the start makes the first, each resume appends one, each stop
// closes the last. The counts are the session's running totals when the run stopped.
struct SessionSegment {
    QDateTime startTime;
    std::optional<QDateTime> endTime;
    std::int64_t transcriptLineCount;
    std::int64_t cardCount;

    SessionSegment(QDateTime startTime, std::optional<QDateTime> endTime, std::int64_t transcriptLineCount,
                   std::int64_t cardCount);

    // One element of "segments" in "session.json". Unlike the session record's counts, both
    // counts are required. Reading throws DecodeError.
    nlohmann::json toJson() const;
    static SessionSegment fromJson(const nlohmann::json& object);
};

} // namespace kestu
