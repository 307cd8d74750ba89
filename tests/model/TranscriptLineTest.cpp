/*
 * Checks how a transcript line is labelled, shown as a time of day, written to JSON and read back.
 * The speaker table sends each enum value through the static lookups, and the stored value back
 * again. The JSON tests compare what toJson writes with a literal object, then give fromJson
 * hand-written objects, of which the malformed ones must end in a DecodeError. The tests share
 * only a fixed id text, so their order does not matter.
 */
#include "core/DecodeError.h"
#include "core/JsonCoding.h"
#include "model/TranscriptLine.h"

#include <gtest/gtest.h>

using namespace kestu;
using Json = nlohmann::json;
using Speaker = TranscriptLine::Speaker;

namespace {

// The written JSON is compared with this text letter by letter, so toJson has to write the id in
// capitals and without braces.
const char* kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TranscriptLine line(Speaker speaker, const QString& text, const QDateTime& time)
{
    return TranscriptLine(QUuid::createUuid(), time, speaker, text, std::nullopt, std::nullopt);
}

} // namespace

TEST(TranscriptLineTest, SpeakersCarryTheirStoredValuesLabelsSymbolsAndColours)
{
    struct Case {
        Speaker speaker;
        const char* raw;
        const char* label;
        const char* icon;
        QColor color;
    };
    QColor purple(175, 82, 222);
    purple.setAlphaF(0.7f);
    const Case cases[] = {
        {Speaker::local, "local", "LOCAL", "mic", QColor(255, 149, 0)},
        {Speaker::remote, "remote", "REMOTE", "speaker.wave.2", QColor(0, 122, 255)},
        {Speaker::userTyped, "userTyped", "OFFLINE", "keyboard", purple},
        {Speaker::card, "card", "CARD", "lightbulb.fill", QColor::fromRgbF(0.98f, 0.72f, 0.07f)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptLine::rawValue(c.speaker), c.raw);
        EXPECT_EQ(TranscriptLine::speakerFromRawValue(c.raw), c.speaker);
        EXPECT_EQ(TranscriptLine::displayLabel(c.speaker), c.label);
        EXPECT_EQ(TranscriptLine::icon(c.speaker), c.icon);
        EXPECT_EQ(TranscriptLine::color(c.speaker), c.color) << c.raw;
    }
    // QColor stores alpha as an integer, so 0.7 comes back only nearly equal; hence the tolerance.
    EXPECT_NEAR(TranscriptLine::color(Speaker::userTyped).alphaF(), 0.7, 0.01);
    // "LOCAL" is a display label, not a stored value: the lookup is case-sensitive and gives
    // nothing rather than a default speaker.
    EXPECT_FALSE(TranscriptLine::speakerFromRawValue("LOCAL").has_value());
    EXPECT_FALSE(TranscriptLine::speakerFromRawValue("").has_value());
}

TEST(TranscriptLineTest, TimestampStringIsTheLocalTimeOfDay)
{
    const QDate day(2025, 3, 3);
    EXPECT_EQ(line(Speaker::local, "a", QDateTime(day, QTime(0, 5, 9), Qt::LocalTime)).timestampString(), "00:05:09");
    EXPECT_EQ(line(Speaker::local, "a", QDateTime(day, QTime(23, 59, 59), Qt::LocalTime)).timestampString(),
              "23:59:59");
    // A UTC instant shows as the same instant in local time.
    const QDateTime utc(day, QTime(12, 0, 0), Qt::UTC);
    // The expected text is worked out through toLocalTime, so the check holds in whatever time
    // zone the machine runs.
    EXPECT_EQ(line(Speaker::remote, "a", utc).timestampString(), utc.toLocalTime().toString("HH:mm:ss"));
}

TEST(TranscriptLineTest, WritesTheFourStoredKeysAndReadsThemBack)
{
    // The 900 ms are there to be lost: 14:30:22.900 is stored as 14:30:22, cut and not rounded up
    // to 23.
    const QDateTime time(QDate(2025, 1, 15), QTime(14, 30, 22, 900), Qt::UTC);
    TranscriptLine original(QUuid::fromString(QLatin1String(kId)), time, Speaker::userTyped, "hello | world",
                            QByteArray("jpeg"), QUuid::createUuid());
    const Json object = original.toJson();
    // Comparing parsed objects ignores key order and spacing, but a fifth key, such as one for the
    // screenshot, would fail.
    EXPECT_EQ(object, Json::parse(std::string(R"({"id": ")") + kId
                                  + R"(", "speaker": "userTyped", "text": "hello | world",
                                      "timestamp": "2025-01-15T14:30:22Z"})"));

    const TranscriptLine back = TranscriptLine::fromJson(object);
    EXPECT_EQ(back.id, original.id);
    EXPECT_EQ(back.timestamp, QDateTime(QDate(2025, 1, 15), QTime(14, 30, 22), Qt::UTC));
    EXPECT_EQ(back.speaker, Speaker::userTyped);
    EXPECT_EQ(back.text, "hello | world");
    EXPECT_FALSE(back.screenshotData.has_value());
    EXPECT_FALSE(back.linkedCardId.has_value());
}

TEST(TranscriptLineTest, ReadingIsLenientAboutExtrasAndStrictAboutRequiredKeys)
{
    // A tail without braces: a row puts its id and speaker in front and closes the object. Rows
    // that test the text or the timestamp spell everything out.
    const std::string base = R"("timestamp": "2025-01-15T14:30:22Z", "text": "t")";
    struct Case {
        std::string json;
        bool ok;
    };
    const Case cases[] = {
        {R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "speaker": "local", )" + base + "}", true},
        {R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "speaker": "card", "linkedCardId": "0F8FAD5B-D9CB-469F-A165-70867728950E", "screenshotData": "AAAA", "extra": 1, )"
             + base + "}",
         true},
        {R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "speaker": "LOCAL", )" + base + "}", false},
        {R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "speaker": "robot", )" + base + "}", false},
        {R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "speaker": null, )" + base + "}", false},
        {R"({"id": "0F8FAD5B", "speaker": "local", )" + base + "}", false},
        {R"({"id": 7, "speaker": "local", )" + base + "}", false},
        {R"({"speaker": "local", )" + base + "}", false},
        {R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "speaker": "local", "timestamp": "2025-01-15T14:30:22Z"})",
         false},
        {R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "speaker": "local", "timestamp": 1736951422, "text": "t"})",
         false},
        {R"(["not", "an", "object"])", false},
    };
    for (const Case& c : cases) {
        // Parsed outside EXPECT_THROW, so a typing slip in a row's JSON cannot pass for the
        // expected refusal.
        const Json object = Json::parse(c.json);
        if (c.ok) {
            const TranscriptLine read = TranscriptLine::fromJson(object);
            // The second row does carry both keys, and they must still come back empty: reading
            // ignores them.
            EXPECT_FALSE(read.linkedCardId.has_value()) << c.json;
            EXPECT_FALSE(read.screenshotData.has_value()) << c.json;
        } else {
            EXPECT_THROW(TranscriptLine::fromJson(object), DecodeError) << c.json;
        }
    }
}
