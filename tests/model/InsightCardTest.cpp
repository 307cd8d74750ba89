/*
 * Pins down the stored form of an insight card: the text, icon and colour tied to each source, the
 * JSON object a card writes, and the gaps in that object the reader accepts. One test works on the
 * static lookups, one sends a card through toJson and fromJson, and one feeds hand-written objects
 * straight to fromJson. Expected values are literals, so a changed spelling fails here.
 */
#include "core/DecodeError.h"
#include "model/InsightCard.h"

#include <gtest/gtest.h>

using namespace kestu;
using Json = nlohmann::json;
using Source = InsightCard::Source;

TEST(InsightCardTest, SourcesCarryTheirStoredValuesSymbolsAndColours)
{
    struct Case {
        Source source;
        const char* raw;
        const char* icon;
        QColor color;
    };
    const Case cases[] = {
        {Source::proactive, "proactive", "sparkles", QColor(0, 122, 255)},
        {Source::adHoc, "adHoc", "questionmark.circle", QColor(255, 149, 0)},
        {Source::error, "error", "exclamationmark.triangle", QColor(255, 59, 48)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InsightCard::rawValue(c.source), c.raw);
        EXPECT_EQ(InsightCard::sourceFromRawValue(c.raw), c.source);
        EXPECT_EQ(InsightCard::iconName(c.source), c.icon);
        EXPECT_EQ(InsightCard::displayColor(c.source), c.color);
    }
    // The lookup is case-sensitive: a capital P is enough to get an empty optional.
    EXPECT_FALSE(InsightCard::sourceFromRawValue("Proactive").has_value());
}

TEST(InsightCardTest, WritesAllEightKeysAndReadsThemBack)
{
    const QUuid id = QUuid::createUuid();
    // The 400 ms are there to be lost: 09:00:01.400 is written as 09:00:01Z, so the timestamp
    // would not compare equal after reading back.
    InsightCard card(id, QDateTime(QDate(2025, 1, 15), QTime(9, 0, 1, 400), Qt::UTC), "Title", "Body", Source::error,
                     "", true, false);
    const Json object = card.toJson();
    // Stops the test on a missing key, because reading an absent key from a const Json object is
    // undefined.
    ASSERT_EQ(object.size(), 8u);
    EXPECT_EQ(object["signalDescription"], "");
    EXPECT_EQ(object["source"], "error");
    EXPECT_EQ(object["timestamp"], "2025-01-15T09:00:01Z");

    const InsightCard back = InsightCard::fromJson(object);
    EXPECT_EQ(back.id, id);
    EXPECT_EQ(back.title, "Title");
    EXPECT_EQ(back.body, "Body");
    EXPECT_EQ(back.source, Source::error);
    EXPECT_TRUE(back.isDismissed);
    EXPECT_FALSE(back.isPinned);
}

TEST(InsightCardTest, OptionalKeysTakeDefaultsAndWrongTypesFail)
{
    const std::string base =
        R"("id": "0f8fad5b-d9cb-469f-a165-70867728950e", "timestamp": "2025-01-15T14:30:22Z", "title": "T", "body": "B")";
    const InsightCard minimal = InsightCard::fromJson(Json::parse("{" + base + R"(, "source": "adHoc"})"));
    EXPECT_EQ(minimal.signalDescription, "");
    EXPECT_FALSE(minimal.isDismissed);
    EXPECT_FALSE(minimal.isPinned);
    // An explicit null counts as an absent key and takes the same default.
    const InsightCard nulls = InsightCard::fromJson(Json::parse(
        "{" + base + R"(, "source": "adHoc", "signalDescription": null, "isDismissed": null, "isPinned": null})"));
    EXPECT_FALSE(nulls.isPinned);

    // Each text breaks one rule: source absent, source unknown, a number for a flag (1 is not
    // taken as true), a number for a text, title absent.
    for (const std::string& bad : {
             "{" + base + "}",
             "{" + base + R"(, "source": "question"})",
             "{" + base + R"(, "source": "adHoc", "isPinned": 1})",
             "{" + base + R"(, "source": "adHoc", "signalDescription": 5})",
             std::string(R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "timestamp": "2025-01-15T14:30:22Z", "body": "B", "source": "adHoc"})"),
         })
        EXPECT_THROW(InsightCard::fromJson(Json::parse(bad)), DecodeError) << bad;
}
