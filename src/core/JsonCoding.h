#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The one way stored records are turned into JSON and back: dates as ISO 8601 UTC with whole
// seconds and "Z", identifiers as upper-case UUID text, and lenient readers that ignore unknown
// keys, give optional keys (missing or null) their defaults and throw DecodeError when a required
// key is missing or null or any present key holds the wrong JSON type.
namespace kestu::JsonCoding {

using Json = nlohmann::json;

// "2025-01-15T14:30:22Z"; any fraction of a second is dropped.
std::string dateText(const QDateTime& date);
// Reads an internet date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or an
// offset "+hh:mm"/"-hh:mm". The result is in UTC. Nothing when the text is not in that form.
std::optional<QDateTime> parseDate(std::string_view text);

// "8-4-4-4-12" hexadecimal digits in upper case.
std::string uuidText(const QUuid& uuid);
// Reads the 8-4-4-4-12 form in either case; nothing for anything else (braces included).
std::optional<QUuid> parseUuid(std::string_view text);

inline std::string utf8(const QString& text) { return text.toStdString(); }
inline QString qtext(const std::string& text) { return QString::fromStdString(text); }

// JSON nested deeper than this many arrays and objects is neither read nor written: every
// reader of JSON goes through parse() or parseLeniently(), so a hand-made or hostile file cannot
// exhaust the stack of the code that copies, compares or prints the parsed value.
constexpr int maxNestingDepth = 256;

// Parses bytes as JSON; throws DecodeError(tooDeep) beyond maxNestingDepth, else
// DecodeError(notJson) when they are not JSON, its detail naming where parsing stopped
// ("line 3, column 14").
Json parse(const QByteArray& bytes);
// Pretty-printed text with sorted keys and a final line feed. Only the outer levels are
// indented; arrays and objects further in are written on one line, so the text stays
// proportional to the value however deep it is. Throws DecodeError(tooDeep) for a value nested
// deeper than maxNestingDepth, which no reader would take back.
QByteArray serialize(const Json& value);

// Throws DecodeError(wrongType) unless the value is an object / an array; `what` names it.
const Json& requireObject(const Json& value, const char* what);
const Json& requireArray(const Json& value, const char* what);

// Readers of one key of an object. "required" throws DecodeError(missingKey) for a missing or
// null key; "optional" gives nothing (or the default). Both throw on a wrong JSON type.
QString requiredString(const Json& object, const char* key);
std::optional<QString> optionalString(const Json& object, const char* key);
std::int64_t requiredInteger(const Json& object, const char* key);
std::int64_t optionalInteger(const Json& object, const char* key, std::int64_t fallback);
bool optionalBool(const Json& object, const char* key, bool fallback);
QDateTime requiredDate(const Json& object, const char* key);
std::optional<QDateTime> optionalDate(const Json& object, const char* key);
QUuid requiredUuid(const Json& object, const char* key);
QStringList optionalStringList(const Json& object, const char* key);

Json stringList(const QStringList& list);

// Lenient readers for what other programs and services send; they never throw.
// Parses bytes as JSON; a discarded value (`is_discarded()`) when they are not JSON or are nested
// deeper than maxNestingDepth.
Json parseLeniently(const QByteArray& bytes);
// The string under `key`; nothing when `object` is not an object or the key is missing or holds
// another type.
std::optional<QString> stringMember(const Json& object, const char* key);

} // namespace kestu::JsonCoding
