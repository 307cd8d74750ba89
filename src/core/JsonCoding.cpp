/*
 * Converts between JSON text, parsed values and the Qt types of stored records. Reading starts
 * with a depth check on the raw bytes, then the parser; a keyed reader then looks up its key with
 * present() or required(), checks the type and throws a DecodeError that names the key. Writing
 * measures the value first and then lays it out, with the same depth limit as reading, so what is
 * written can be read back. The lenient functions at the end report bad input through their result
 * instead. The functions share no changing state.
 */
#include "core/JsonCoding.h"

#include "core/DecodeError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace kestu::JsonCoding {

namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits, so "07" gives 7 and "7" or "+7" fails for a count of 2.
// `out` is left alone on failure. There is no overflow check: callers ask for four digits at most.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out)
{
    if (at + count > text.size())
        return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QString keyDetail(const char* key) { return QString::fromLatin1(key); }

// Folds a missing key and a null into one answer, which gives both the same treatment in the
// required and optional readers. The pointer leads into `object` and is good only while that value
// lives unchanged.
const Json* present(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json& required(const Json& object, const char* key)
{
    const Json* value = present(object, key);
    if (!value)
        throw DecodeError(DecodeError::Code::missingKey, keyDetail(key));
    return *value;
}

QString stringValue(const Json& value, const char* key)
{
    if (!value.is_string())
        throw DecodeError(DecodeError::Code::wrongType, keyDetail(key));
    return qtext(value.get_ref<const std::string&>());
}

std::int64_t integerValue(const Json& value, const char* key)
{
    if (value.is_number_integer()) {
        // is_number_integer() covers signed and unsigned storage. An unsigned value above
        // INT64_MAX would turn negative in the conversion below, so it is refused first.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw DecodeError(DecodeError::Code::wrongType, keyDetail(key));
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction part (3.0) still counts as that integer.
        const double d = value.get<double>();
        // The bound lies just under 2^63 (about 9.223e18), which keeps the cast defined. 3.5 fails
        // the trunc test and falls through to wrongType.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    throw DecodeError(DecodeError::Code::wrongType, keyDetail(key));
}

QDateTime dateValue(const Json& value, const char* key)
{
    // A value that is not text is wrongType; text that is no date is invalidDate.
    if (!value.is_string())
        throw DecodeError(DecodeError::Code::wrongType, keyDetail(key));
    auto date = parseDate(value.get_ref<const std::string&>());
    if (!date)
        throw DecodeError(DecodeError::Code::invalidDate, keyDetail(key));
    return *date;
}

// Arrays and objects this many levels in and deeper are written on one line.
constexpr int kIndentedLevels = 8;

// True when the brackets outside strings of `bytes` nest deeper than maxNestingDepth. For text
// that is JSON this is exactly its nesting; for other text the parser fails anyway.
bool nestedTooDeep(const QByteArray& bytes)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inString) {
            // Skips the escaped character, so the quote in \" does not end the string and brackets
            // after it are still ignored.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 256th open bracket passes and the 257th is refused, the same limit as in
            // valueTooDeep().
            if (++depth > maxNestingDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// "line L, column C" of the character at which the parser stopped, both counted from 1 as an
// editor counts: the last of the `read` characters it took, or the end of the text.
QString stopPosition(const QByteArray& bytes, std::size_t read)
{
    const qsizetype at = std::min<qsizetype>(qsizetype(std::max<std::size_t>(read, 1)) - 1, bytes.size());
    const QByteArray before = bytes.left(at);
    // Without an earlier line feed lastIndexOf() gives -1, so index 0 becomes column 1.
    return QStringLiteral("line %1, column %2").arg(before.count('\n') + 1).arg(at - before.lastIndexOf('\n'));
}

// Without recursion, so that any value can be measured.
bool valueTooDeep(const Json& value)
{
    // Each entry pairs a node with the number of arrays and objects around it. The pointers stay
    // good because the value is not changed during the walk.
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, outer] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        // The node itself counts as a level even when empty, just as its bracket does in
        // nestedTooDeep().
        if (outer + 1 > maxNestingDepth)
            return true;
        for (const Json& child : *node)
            pending.emplace_back(&child, outer + 1);
    }
    return false;
}

// Invalid UTF-8 is written as the replacement character; the default handler of dump() would throw
// instead.
std::string compactText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The layout of nlohmann's dump(2) for the outer levels, compact text further in.
void writePretty(const Json& value, int level, std::string& out)
{
    // Empty arrays and objects stay "[]" and "{}". The level test also bounds this function's own
    // recursion, with everything further in left to dump().
    if (!value.is_structured() || value.empty() || level >= kIndentedLevels) {
        out += compactText(value);
        return;
    }
    const bool object = value.is_object();
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first)
            out += ",\n";
        first = false;
        out.append(std::size_t(level + 1) * 2, ' ');
        if (object) {
            // Wrapping the key in a Json value gives it quotes and escapes. key() may be called
            // only on an object's iterator, hence the test.
            out += compactText(Json(it.key()));
            out += ": ";
        }
        writePretty(*it, level + 1, out);
    }
    out += '\n';
    out.append(std::size_t(level) * 2, ' ');
    out += object ? '}' : ']';
}

} // namespace

std::string dateText(const QDateTime& date)
{
    // Whole seconds, rounded toward the past also before 1970.
    const auto wholeSeconds = floor<seconds>(sys_time<milliseconds>(milliseconds(date.toMSecsSinceEpoch())));
    // Flooring to the day keeps the remainder from going negative: one second before 1970 is day
    // -1 plus 86399 seconds, written 1969-12-31T23:59:59Z.
    const auto day = floor<days>(wholeSeconds);
    const year_month_day ymd{day};
    const hh_mm_ss time{wholeSeconds - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return buffer;
}

std::optional<QDateTime> parseDate(std::string_view text)
{
    int y, mo, d, h, mi, s;
    // The length test has to come before the direct indexing here and at position 19 below. Twenty
    // characters is the shortest accepted form, whole seconds with "Z".
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-'
        || !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':'
        || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
    // ok() knows the month lengths and leap years, so 2025-02-30 is refused. A leap second written
    // as 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    std::size_t at = 19;
    int millis = 0;
    if (text[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The scale runs 100, 10, 1 and then 0, so ".5" gives 500 and ".1239" gives 123. Further
        // digits are consumed without effect, however many there are.
        int scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            millis += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        // The order matters: the length is checked before the colon is read at `at + 3`.
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om)
            || oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = (text[at] == '+' ? 1 : -1) * (oh * 60 + om);
        at += 6;
    } else {
        // A time without a zone is refused, since its instant would be ambiguous.
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    // Local time is ahead of UTC by the offset, so the offset is subtracted: 14:30+02:00 becomes
    // 12:30 UTC.
    const auto instant = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) - minutes(offsetMinutes);
    // Milliseconds are kept here, although dateText() drops them when the date is written again.
    const qint64 msecs = duration_cast<milliseconds>(instant.time_since_epoch()).count() + millis;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

std::string uuidText(const QUuid& uuid)
{
    // QUuid writes lower-case digits, so they are raised to the stored form.
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> parseUuid(std::string_view text)
{
    // The form is checked by hand because QUuid::fromString() also takes other spellings, such as
    // text in braces.
    if (text.size() != 36)
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(QLatin1String(text.data(), qsizetype(text.size())));
}

Json parse(const QByteArray& bytes)
{
    // Done on the raw bytes, so no deeply nested value is ever built.
    if (nestedTooDeep(bytes))
        throw DecodeError(DecodeError::Code::tooDeep);
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& error) {
        throw DecodeError(DecodeError::Code::notJson, stopPosition(bytes, error.byte));
    }
}

QByteArray serialize(const Json& value)
{
    // Has to come before writePretty(), whose call to dump() recurses through the inner levels.
    if (valueTooDeep(value))
        throw DecodeError(DecodeError::Code::tooDeep);
    std::string text;
    writePretty(value, 0, text);
    text.push_back('\n');
    return QByteArray::fromStdString(text);
}

const Json& requireObject(const Json& value, const char* what)
{
    if (!value.is_object())
        throw DecodeError(DecodeError::Code::wrongType, keyDetail(what));
    return value;
}

const Json& requireArray(const Json& value, const char* what)
{
    if (!value.is_array())
        throw DecodeError(DecodeError::Code::wrongType, keyDetail(what));
    return value;
}

QString requiredString(const Json& object, const char* key) { return stringValue(required(object, key), key); }

std::optional<QString> optionalString(const Json& object, const char* key)
{
    const Json* value = present(object, key);
    if (!value)
        return std::nullopt;
    return stringValue(*value, key);
}

std::int64_t requiredInteger(const Json& object, const char* key) { return integerValue(required(object, key), key); }

std::int64_t optionalInteger(const Json& object, const char* key, std::int64_t fallback)
{
    const Json* value = present(object, key);
    return value ? integerValue(*value, key) : fallback;
}

bool optionalBool(const Json& object, const char* key, bool fallback)
{
    const Json* value = present(object, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        throw DecodeError(DecodeError::Code::wrongType, keyDetail(key));
    return value->get<bool>();
}

QDateTime requiredDate(const Json& object, const char* key) { return dateValue(required(object, key), key); }

std::optional<QDateTime> optionalDate(const Json& object, const char* key)
{
    const Json* value = present(object, key);
    if (!value)
        return std::nullopt;
    return dateValue(*value, key);
}

QUuid requiredUuid(const Json& object, const char* key)
{
    const Json& value = required(object, key);
    if (!value.is_string())
        throw DecodeError(DecodeError::Code::wrongType, keyDetail(key));
    const auto uuid = parseUuid(value.get_ref<const std::string&>());
    if (!uuid)
        throw DecodeError(DecodeError::Code::invalidUuid, keyDetail(key));
    return *uuid;
}

QStringList optionalStringList(const Json& object, const char* key)
{
    const Json* value = present(object, key);
    if (!value)
        return {};
    if (!value->is_array())
        throw DecodeError(DecodeError::Code::wrongType, keyDetail(key));
    QStringList list;
    list.reserve(qsizetype(value->size()));
    // One element that is not text, null included, fails the whole list, and the error names the
    // list's key.
    for (const Json& element : *value)
        list.append(stringValue(element, key));
    return list;
}

Json stringList(const QStringList& list)
{
    // Starts as an array so that an empty list is written as "[]"; a default Json value would be
    // null.
    Json array = Json::array();
    for (const QString& text : list)
        array.push_back(utf8(text));
    return array;
}

Json parseLeniently(const QByteArray& bytes)
{
    if (nestedTooDeep(bytes))
        return Json(Json::value_t::discarded);
    // The null argument means no parser callback, and false turns a syntax error into a discarded
    // value instead of an exception.
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

std::optional<QString> stringMember(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    // Unlike optionalString(), a value of another type counts as absent here and raises nothing.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return qtext(it->get_ref<const std::string&>());
}

} // namespace kestu::JsonCoding
