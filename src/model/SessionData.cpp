/*
 * Converts a session record to and from its JSON object, with the segments nested as an array.
 * Optional values are left out when unset, and on reading a missing count or segment list gets an
 * empty default. An error in a nested segment passes straight through to the caller.
 */
#include "model/SessionData.h"

#include "core/JsonCoding.h"

namespace kestu {

using namespace JsonCoding;

SessionData::SessionData(QUuid id, QDateTime startTime, std::optional<QDateTime> endTime,
                         std::int64_t transcriptLineCount, std::int64_t cardCount, std::int64_t screenshotCount,
                         std::optional<QString> displayName, QList<SessionSegment> segments)
    : id(id)
    , startTime(std::move(startTime))
    , endTime(std::move(endTime))
    , transcriptLineCount(transcriptLineCount)
    , cardCount(cardCount)
    , screenshotCount(screenshotCount)
    , displayName(std::move(displayName))
    , segments(std::move(segments))
{
}

nlohmann::json SessionData::toJson() const
{
    // Starting from an explicit array matters for a session without segments: a default Json value
    // would be stored as null.
    Json segmentArray = Json::array();
    for (const SessionSegment& segment : segments)
        segmentArray.push_back(segment.toJson());
    // Each inner pair starts with a string, which makes nlohmann::json build an object and not an
    // array of arrays.
    Json object{
        {"id", uuidText(id)},
        {"startTime", dateText(startTime)},
        {"transcriptLineCount", transcriptLineCount},
        {"cardCount", cardCount},
        {"screenshotCount", screenshotCount},
        {"segments", std::move(segmentArray)},
    };
    // An unset end time leaves the key out altogether; it is not written as null.
    if (endTime)
        object["endTime"] = dateText(*endTime);
    if (displayName)
        object["displayName"] = utf8(*displayName);
    return object;
}

SessionData SessionData::fromJson(const nlohmann::json& object)
{
    requireObject(object, "session");
    const QUuid id = requiredUuid(object, "id");
    QDateTime startTime = requiredDate(object, "startTime");
    auto endTime = optionalDate(object, "endTime");
    // A missing count reads as 0, so it cannot be told from a stored 0.
    const std::int64_t lines = optionalInteger(object, "transcriptLineCount", 0);
    const std::int64_t cards = optionalInteger(object, "cardCount", 0);
    const std::int64_t screenshots = optionalInteger(object, "screenshotCount", 0);
    auto displayName = optionalString(object, "displayName");
    QList<SessionSegment> segments;
    // The object is const, where operator[] on a missing key is undefined behaviour, so find() is
    // used.
    const auto it = object.find("segments");
    // A missing or null value gives no segments. Another value must be an array, and one bad
    // segment makes the whole record fail.
    if (it != object.end() && !it->is_null()) {
        requireArray(*it, "segments");
        segments.reserve(qsizetype(it->size()));
        for (const Json& element : *it)
            segments.append(SessionSegment::fromJson(element));
    }
    return SessionData(id, std::move(startTime), std::move(endTime), lines, cards, screenshots,
                       std::move(displayName), std::move(segments));
}

} // namespace kestu
