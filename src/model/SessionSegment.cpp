/*
 * Converts one capture run to and from its JSON object, with the same four keys in both
 * directions.
 */
#include "model/SessionSegment.h"

#include "core/JsonCoding.h"

namespace kestu {

using namespace JsonCoding;

SessionSegment::SessionSegment(QDateTime startTime, std::optional<QDateTime> endTime,
                               std::int64_t transcriptLineCount, std::int64_t cardCount)
    : startTime(std::move(startTime))
    , endTime(std::move(endTime))
    , transcriptLineCount(transcriptLineCount)
    , cardCount(cardCount)
{
}

nlohmann::json SessionSegment::toJson() const
{
    Json object{
        {"startTime", dateText(startTime)},
        {"transcriptLineCount", transcriptLineCount},
        {"cardCount", cardCount},
    };
    // A run that has not been stopped gets no "endTime" key, so the key's absence is what marks it
    // as open.
    if (endTime)
        object["endTime"] = dateText(*endTime);
    return object;
}

SessionSegment SessionSegment::fromJson(const nlohmann::json& object)
{
    requireObject(object, "segment");
    // The start time and both counts must be present before a segment is built; only the end time
    // may be missing.
    QDateTime startTime = requiredDate(object, "startTime");
    auto endTime = optionalDate(object, "endTime");
    const std::int64_t lines = requiredInteger(object, "transcriptLineCount");
    const std::int64_t cards = requiredInteger(object, "cardCount");
    return SessionSegment(std::move(startTime), std::move(endTime), lines, cards);
}

} // namespace kestu
