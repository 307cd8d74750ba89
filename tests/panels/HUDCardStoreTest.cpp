// The overlay's store: what it keeps of a push, and when it tells its observers.
#include "panels/HUDCardStore.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

// Each call makes a new id, so the tests tell cards apart by title.
InsightCard card(bool dismissed, bool pinned, const QString& title = {})
{
    return InsightCard(QUuid::createUuid(), QDateTime::currentDateTime(), title, QStringLiteral("body"),
                       InsightCard::Source::proactive, {}, dismissed, pinned);
}

QStringList titles(const QList<InsightCard>& cards)
{
    QStringList out;
    for (const InsightCard& c : cards)
        out << c.title;
    return out;
}

} // namespace

TEST(HUDCardStore, KeepsCardsNotDismissedOrPinnedInTheirOrder)
{
    HUDCardStore store;
    // One card for each combination of the two flags: only the one that is dismissed and not
    // pinned is dropped.
    store.update({card(false, false, u"shown"_qs), card(true, false, u"dismissed"_qs), card(true, true, u"pinned again"_qs),
                  card(false, true, u"pinned"_qs)});
    EXPECT_EQ(titles(store.cards()), QStringList({u"shown"_qs, u"pinned again"_qs, u"pinned"_qs}));

    // Several hundred cards keep the given order; no limit, no sorting.
    QList<InsightCard> many;
    QStringList expected;
    for (int i = 0; i < 400; ++i) {
        // Every third card is dismissed, 134 of the 400, which leaves 266.
        const bool dropped = i % 3 == 0;
        // The titles count down from 399, so a store that sorted them upwards would fail.
        many.append(card(dropped, false, QString::number(399 - i)));
        if (!dropped)
            expected << QString::number(399 - i);
    }
    // Same store as before: a push replaces the earlier cards and adds nothing to them.
    store.update(many);
    EXPECT_EQ(titles(store.cards()), expected);

    store.update({});
    EXPECT_TRUE(store.cards().isEmpty());
}

TEST(HUDCardStore, SignalsEveryPushButOnlyRealFlagChanges)
{
    HUDCardStore store;
    QSignalSpy cards(&store, &HUDCardStore::cardsChanged);
    QSignalSpy loading(&store, &HUDCardStore::loadingModelsChanged);
    QSignalSpy active(&store, &HUDCardStore::sessionActiveChanged);

    const QList<InsightCard> list = {card(false, false)};
    store.update(list);
    // The same list again still signals, since the store does not compare a push with what it
    // holds.
    store.update(list);
    EXPECT_EQ(cards.count(), 2);

    // Both flags start out false, so setting them to false is no change.
    store.setLoadingModels(false);
    store.setSessionActive(false);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(active.count(), 0);
    store.setLoadingModels(true);
    // The repeated value must not signal again, hence the count of one below.
    store.setLoadingModels(true);
    store.setSessionActive(true);
    store.setSessionActive(true);
    EXPECT_EQ(loading.count(), 1);
    EXPECT_EQ(active.count(), 1);
    EXPECT_TRUE(store.isLoadingModels());
    EXPECT_TRUE(store.isSessionActive());
}
