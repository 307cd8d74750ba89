/*
 * Checks how session memory and session data turn into JSON and back, and which title a summary
 * shows. The reading tests give fromJson partial or mistyped objects: a missing optional key has
 * to yield a default, a wrong type a DecodeError. The writing tests fill an object, look at the
 * keys toJson gives, then read them back and compare. A fixed start time and a small record
 * builder are shared.
 */
#include "core/DecodeError.h"
#include "model/SessionData.h"
#include "model/SessionMemory.h"
#include "model/SessionSummary.h"
#include "core/LocaleDateFormatter.h"

#include <gtest/gtest.h>

using namespace kestu;
using Json = nlohmann::json;

namespace {

// Has whole seconds, so it can be compared for equality after passing through a text such as
// 2025-03-03T09:05:07Z.
const QDateTime kStart(QDate(2025, 3, 3), QTime(9, 5, 7), Qt::UTC);

SessionData record(std::optional<QString> name)
{
    return SessionData(QUuid::createUuid(), kStart, std::nullopt, 0, 0, 0, std::move(name), {});
}

// Builds the expected text with the formatter itself, so no test has to spell out a date form.
QString mediumDate(const QDateTime& date)
{
    return LocaleDateFormatter(LocaleDateFormatter::Style::mediumStyle, LocaleDateFormatter::Style::shortStyle)
        .format(date);
}

} // namespace

TEST(SessionMemoryTest, ReadsMissingKeysAsTheEmptyMemory)
{
    const SessionMemory empty = SessionMemory::fromJson(Json::object());
    EXPECT_EQ(empty.brief, "");
    EXPECT_TRUE(empty.pinnedFacts.isEmpty());
    EXPECT_TRUE(empty.newFacts.isEmpty());
    EXPECT_EQ(empty.lastEvaluatedLineIndex, 0);
    EXPECT_FALSE(empty.lastCardFiredAt.has_value());

    // An explicit null counts as a missing key: newFacts comes back empty and no error is raised.
    const SessionMemory briefOnly = SessionMemory::fromJson(Json::parse(R"({"brief": "Budget talk", "newFacts": null})"));
    EXPECT_EQ(briefOnly.brief, "Budget talk");
    EXPECT_TRUE(briefOnly.newFacts.isEmpty());

    // Each text is valid JSON, so the error has to come from fromJson and not from the parser. The
    // string "4" is not converted to a number, and the last case has an array as its root.
    for (const char* bad : {R"({"brief": 3})", R"({"pinnedFacts": "one"})", R"({"newFacts": [1]})",
                            R"({"lastEvaluatedLineIndex": "4"})", R"({"lastCardFiredAt": "now"})", "[]"})
        EXPECT_THROW(SessionMemory::fromJson(Json::parse(bad)), DecodeError) << bad;
}

TEST(SessionMemoryTest, WritesTheLastCardTimeOnlyWhenSet)
{
    SessionMemory memory;
    memory.brief = "b";
    memory.pinnedFacts = {"p"};
    memory.lastEvaluatedLineIndex = 12;
    Json object = memory.toJson();
    EXPECT_FALSE(object.contains("lastCardFiredAt"));
    EXPECT_EQ(object["newFacts"], Json::array());
    EXPECT_FALSE(SessionMemory::fromJson(object).lastCardFiredAt.has_value());

    // The written time drops the fraction: 09:05:07.700 becomes 09:05:07Z, so reading gives kStart
    // and not the value set here.
    memory.lastCardFiredAt = kStart.addMSecs(700);
    object = memory.toJson();
    EXPECT_EQ(object["lastCardFiredAt"], "2025-03-03T09:05:07Z");
    const SessionMemory back = SessionMemory::fromJson(object);
    EXPECT_EQ(back.lastCardFiredAt, kStart);
    EXPECT_EQ(back.pinnedFacts, QStringList{"p"});
    EXPECT_EQ(back.lastEvaluatedLineIndex, 12);
}

TEST(SessionDataTest, ReadsAMinimalRecordWithDefaults)
{
    const SessionData data = SessionData::fromJson(
        Json::parse(R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "startTime": "2025-03-03T09:05:07Z"})"));
    EXPECT_EQ(data.startTime, kStart);
    EXPECT_FALSE(data.endTime.has_value());
    EXPECT_EQ(data.transcriptLineCount, 0);
    EXPECT_EQ(data.cardCount, 0);
    EXPECT_EQ(data.screenshotCount, 0);
    EXPECT_FALSE(data.displayName.has_value());
    EXPECT_TRUE(data.segments.isEmpty());
}

TEST(SessionDataTest, RejectsRecordsWithBrokenRequiredParts)
{
    // Left without its closing brace so that the cases built on it can add a broken key and close
    // the object.
    const std::string head = R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "startTime": "2025-03-03T09:05:07Z")";
    for (const std::string& bad : {
             // One incomplete segment fails the whole record instead of being skipped: this one
             // has no cardCount, the next no startTime.
             head + R"(, "segments": [{"startTime": "2025-03-03T09:05:07Z", "transcriptLineCount": 3}]})",
             head + R"(, "segments": [{"transcriptLineCount": 3, "cardCount": 1}]})",
             head + R"(, "segments": {}})",
             head + R"(, "cardCount": "3"})",
             head + R"(, "displayName": 5})",
             head + R"(, "endTime": "tomorrow"})",
             std::string(R"({"startTime": "2025-03-03T09:05:07Z"})"),
             std::string(R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e"})"),
         })
        EXPECT_THROW(SessionData::fromJson(Json::parse(bad)), DecodeError) << bad;
}

TEST(SessionDataTest, WritesOptionalKeysOnlyWhenSetAndReadsEverythingBack)
{
    SessionData data = record(std::nullopt);
    Json object = data.toJson();
    EXPECT_FALSE(object.contains("displayName"));
    EXPECT_FALSE(object.contains("endTime"));
    EXPECT_EQ(object["segments"], Json::array());

    // Two runs: each segment holds the running totals at the end of its run.
    data.segments = {SessionSegment(kStart, kStart.addSecs(60), 10, 1),
                     SessionSegment(kStart.addSecs(600), kStart.addSecs(900), 25, 3)};
    data.endTime = kStart.addSecs(900);
    // Equals the last segment's total, not the sum: 10 + 25 = 35 would count the first run twice.
    data.transcriptLineCount = 25;
    data.cardCount = 3;
    data.screenshotCount = 2;
    // A null QString inside the optional still counts as a set name: its key is written and comes
    // back as a value.
    data.displayName = QString();
    object = data.toJson();
    EXPECT_EQ(object["displayName"], "");
    const SessionData back = SessionData::fromJson(object);
    EXPECT_EQ(back.id, data.id);
    EXPECT_EQ(back.endTime, kStart.addSecs(900));
    EXPECT_EQ(back.displayName, QString());
    ASSERT_EQ(back.segments.size(), 2);
    EXPECT_EQ(back.segments[0].transcriptLineCount, 10);
    EXPECT_EQ(back.segments[1].cardCount, 3);
    EXPECT_EQ(back.segments[1].startTime, kStart.addSecs(600));
    EXPECT_EQ(back.segments[1].endTime, kStart.addSecs(900));
    EXPECT_EQ(back.screenshotCount, 2);
}

TEST(SessionSummaryTest, TitleIsTheNameWhenItHasAnyCharacterElseTheDate)
{
    const QString date = mediumDate(kStart);
    ASSERT_FALSE(date.isEmpty());
    struct Case {
        std::optional<QString> name;
        QString title;
    };
    // A single space is shown untrimmed, while no name and an empty QString both fall back to the
    // date.
    const Case cases[] = {{std::nullopt, date}, {QString(), date}, {QStringLiteral(" "), QStringLiteral(" ")},
                          {QStringLiteral("Weekly sync"), QStringLiteral("Weekly sync")}};
    for (const Case& c : cases) {
        const SessionSummary summary(record(c.name), QUrl::fromLocalFile("/tmp/s"), true);
        EXPECT_EQ(summary.displayTitle(), c.title);
        EXPECT_EQ(summary.displayDate(), date);
    }
}
