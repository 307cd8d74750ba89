/*
 * Pins down the text forms of dates and UUIDs in JSON and the behaviour of the readers for single
 * keys. The strict readers throw a DecodeError whose code separates a missing key, a wrong type
 * and text that is not JSON. The date and UUID parsers and the lenient readers report a failure in
 * their return value instead: an empty optional or a discarded JSON value.
 */
#include "core/DecodeError.h"
#include "core/JsonCoding.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::JsonCoding;

TEST(JsonCodingTest, DatesAreWrittenInUtcWithWholeSecondsAndZ)
{
    // Berlin is one hour ahead of UTC in January, so 15:30:22.900 becomes 14:30:22. The fraction
    // is cut off, not rounded up to 23.
    const QDateTime berlin = QDateTime(QDate(2025, 1, 15), QTime(15, 30, 22, 900), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(dateText(berlin), "2025-01-15T14:30:22Z");
    // Before 1970 the fraction is dropped towards the past too.
    EXPECT_EQ(dateText(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC)), "1969-12-31T23:59:59Z");
}

// An offset is converted, so 16:30:22+02:00 is read as 14:30:22 UTC. A zone, the "T", a day that
// exists, an hour below 24 and digits after a decimal point are all required, and nothing may
// follow.
TEST(JsonCodingTest, DateTextsAreReadOnlyInTheInternetForm)
{
    const QDateTime expected(QDate(2025, 1, 15), QTime(14, 30, 22), Qt::UTC);
    struct Case {
        const char* text;
        std::optional<QDateTime> date;
    };
    const Case cases[] = {
        {"2025-01-15T14:30:22Z", expected},
        {"2025-01-15T16:30:22+02:00", expected},
        {"2025-01-15T14:30:22.250Z", expected.addMSecs(250)},
        {"2025-01-15T14:30:22", std::nullopt},
        {"2025-01-15 14:30:22Z", std::nullopt},
        {"2025-02-30T14:30:22Z", std::nullopt},
        {"2025-01-15T24:00:00Z", std::nullopt},
        {"2025-01-15T14:30:22Zjunk", std::nullopt},
        {"2025-01-15T14:30:22.Z", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parseDate(c.text);
        ASSERT_EQ(parsed.has_value(), c.date.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.date) << c.text;
            // Equal QDateTime values only mean the same instant, so the UTC form needs a check of
            // its own.
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC) << c.text;
        }
    }
}

TEST(JsonCodingTest, UuidsAreWrittenUpperCaseAndReadInEitherCase)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(uuidText(uuid), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(parseUuid("0f8fad5b-d9cb-469f-a165-70867728950e"), uuid);
    EXPECT_EQ(parseUuid("0F8FAD5B-D9CB-469F-A165-70867728950E"), uuid);
    // The all-zero UUID is a valid value equal to a null QUuid; only the empty optional means that
    // reading failed.
    EXPECT_EQ(parseUuid("00000000-0000-0000-0000-000000000000"), QUuid());
    // Only the hyphenated form without braces is accepted, and each digit must be hexadecimal, so
    // the final "g" is refused.
    for (const char* bad : {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e",
                            "0f8fad5b-d9cb-469f-a165-70867728950g", "", "not a uuid"})
        EXPECT_FALSE(parseUuid(bad).has_value()) << bad;
}

TEST(JsonCodingTest, KeyReadersTellMissingFromWrongType)
{
    const Json object = Json::parse(R"({"text": "a", "number": 3, "whole": 4.0, "half": 4.5, "flag": true,
                                        "nothing": null, "list": ["x", "y"], "mixed": ["x", 1]})");
    EXPECT_EQ(requiredString(object, "text"), "a");
    EXPECT_EQ(requiredInteger(object, "number"), 3);
    // A number written with a fraction part passes as an integer if that part is zero: 4.0 is read
    // as 4, while 4.5 is a wrong type.
    EXPECT_EQ(requiredInteger(object, "whole"), 4);
    // A null counts as a missing key: an optional reader falls back to its default, and a required
    // one reports missingKey.
    EXPECT_EQ(optionalInteger(object, "nothing", 9), 9);
    EXPECT_TRUE(optionalBool(object, "flag", false));
    EXPECT_EQ(optionalStringList(object, "list"), QStringList({"x", "y"}));
    EXPECT_FALSE(optionalString(object, "absent").has_value());

    // Runs a reader that has to throw and returns the code of its error. If nothing is thrown the
    // test is marked as failed, and the code returned at the end only satisfies the return type.
    auto codeOf = [](auto&& read) {
        try {
            read();
        } catch (const DecodeError& e) {
            return e.code();
        }
        ADD_FAILURE() << "no error";
        return DecodeError::Code::notJson;
    };
    EXPECT_EQ(codeOf([&] { requiredString(object, "nothing"); }), DecodeError::Code::missingKey);
    EXPECT_EQ(codeOf([&] { requiredString(object, "absent"); }), DecodeError::Code::missingKey);
    EXPECT_EQ(codeOf([&] { requiredString(object, "number"); }), DecodeError::Code::wrongType);
    EXPECT_EQ(codeOf([&] { requiredInteger(object, "half"); }), DecodeError::Code::wrongType);
    EXPECT_EQ(codeOf([&] { optionalBool(object, "number", false); }), DecodeError::Code::wrongType);
    // One element of the wrong type fails the whole list; the valid "x" is not returned.
    EXPECT_EQ(codeOf([&] { optionalStringList(object, "mixed"); }), DecodeError::Code::wrongType);
    EXPECT_EQ(codeOf([&] { parse("{\"a\": "); }), DecodeError::Code::notJson);
}

// What is not JSON says where parsing stopped, counted as an editor counts (from 1).
TEST(JsonCodingTest, NotJsonNamesWhereParsingStopped)
{
    // The first text has six characters, so its end is column 7. In "not json" the "n" could still
    // begin "null", so parsing stops at the "o" in column 2.
    const struct {
        QByteArray text;
        QString where;
    } cases[] = {
        {"{\"a\": ", "line 1, column 7"},   // the end of the text
        {"not json", "line 1, column 2"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "line 3, column 7"},   // the unexpected number
        {"[1,\n\n", "line 3, column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            parse(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const DecodeError& error) {
            EXPECT_EQ(error.code(), DecodeError::Code::notJson);
            EXPECT_EQ(error.detail(), c.where);
        }
    }
}

TEST(JsonCodingTest, LenientReadersNeverThrow)
{
    EXPECT_TRUE(parseLeniently("{\"a\": ").is_discarded());
    // Empty text counts as invalid JSON, not as null.
    EXPECT_TRUE(parseLeniently("").is_discarded());
    EXPECT_EQ(parseLeniently("[1, \"x\"]"), Json::parse("[1, \"x\"]"));

    const Json object = Json::parse(R"({"text": "ä", "empty": "", "number": 3, "nothing": null})");
    EXPECT_EQ(stringMember(object, "text"), std::optional<QString>(QStringLiteral("ä")));
    // A present but empty string is still a value, unlike the wrong type, the null and the absent
    // key below, which all give an empty optional.
    EXPECT_EQ(stringMember(object, "empty"), std::optional<QString>(QString()));
    for (const char* key : {"number", "nothing", "absent"})
        EXPECT_FALSE(stringMember(object, key).has_value()) << key;
    // A value that is no object has no members to offer, and this includes the discarded result of
    // a failed lenient parse, so the two lenient readers can be chained without a check between
    // them.
    for (const Json& notObject : {Json(), Json::array({"text"}), Json("text"), parseLeniently("{")})
        EXPECT_FALSE(stringMember(notObject, "text").has_value()) << notObject.dump();
}
