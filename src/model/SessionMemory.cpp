/*
 * Converts the running memory to and from its JSON object; toJson() and fromJson() must keep using
 * the same five keys, or a saved field is lost on reading.
 */
#include "model/SessionMemory.h"

#include "core/JsonCoding.h"

namespace kestu {

using namespace JsonCoding;

nlohmann::json SessionMemory::toJson() const
{
    Json object{
        {"brief", utf8(brief)},
        {"pinnedFacts", stringList(pinnedFacts)},
        {"newFacts", stringList(newFacts)},
        {"lastEvaluatedLineIndex", lastEvaluatedLineIndex},
    };
    // An unset time leaves the key out, and fromJson() accepts its absence.
    if (lastCardFiredAt)
        object["lastCardFiredAt"] = dateText(*lastCardFiredAt);
    return object;
}

SessionMemory SessionMemory::fromJson(const nlohmann::json& object)
{
    requireObject(object, "session memory");
    SessionMemory memory;
    memory.brief = optionalString(object, "brief").value_or(QString());
    memory.pinnedFacts = optionalStringList(object, "pinnedFacts");
    memory.newFacts = optionalStringList(object, "newFacts");
    // A missing index becomes 0, the same value a new session's memory starts with.
    memory.lastEvaluatedLineIndex = optionalInteger(object, "lastEvaluatedLineIndex", 0);
    memory.lastCardFiredAt = optionalDate(object, "lastCardFiredAt");
    return memory;
}

} // namespace kestu
