// The card history above the transcript: its rows, its height and its handle.
#include "PanelTestState.h"
#include "PanelTestSupport.h"
#include "model/SettingsStore.h"
#include "model/StandardColors.h"
#include "panels/CardHistoryView.h"
#include "panels/TranscriptListView.h"
#include "panels/TranscriptView.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::test;

namespace {

// A test sets `state` from panels.make() before it calls open(), which dereferences it. `view` and
// `history` point into the panel's widget tree, which owns them, and are null until open() has
// run; drag() and rows() need them.
class CardHistoryTest : public ::testing::Test {
protected:
    PanelTestState panels;
    AppState* state = nullptr;
    TranscriptView* view = nullptr;
    CardHistoryView* history = nullptr;

    void open(const QRect& frame = QRect(100, 100, 400, 600))
    {
        // Stored before show(), the call that brings up the panel, so the frame is already there
        // when the panel needs one.
        panels.defaults->set(SettingsStore::Key::transcriptPanelFrame,
                             {{"x", frame.x()}, {"y", frame.y()}, {"w", frame.width()}, {"h", frame.height()}});
        state->transcriptPanelController().show(*state);
        QWidget* panel = panels.panelController().panel();
        // A failed ASSERT leaves only open(), not the test that called it, and `view` and
        // `history` then keep their earlier values.
        ASSERT_TRUE(waitForExposed(panel));
        view = panel->findChild<TranscriptView*>();
        history = view->cardHistory();
    }

    double storedHeight() const
    {
        // A second UserDefaults on the same file reads what was really saved, not what the state
        // holds in memory. A missing key gives -1, which none of the expected heights can match.
        return UserDefaults(panels.settingsPath()).object(SettingsStore::Key::cardHistoryHeight).value_or(-1).get<double>();
    }

    // Drags the handle by `dy` pixels in one press-move-release.
    void drag(int dy)
    {
        QWidget* handle = history->handle();
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // The halfway stop shows that moves are measured from the press and not added up: a drag
        // of 30 passes 15 and then 30, and must make 130 out of 100, not 145.
        QTest::mouseMove(handle, start + QPoint(0, dy / 2));
        QTest::mouseMove(handle, start + QPoint(0, dy));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, dy));
        QCoreApplication::processEvents();
    }

    QListView* rows() const { return history->list(); }
};

} // namespace

TEST_F(CardHistoryTest, AppearsWithTheFirstCardAtItsStoredHeightAndDragsWithinBounds)
{
    state = &panels.make();
    open();
    EXPECT_FALSE(history->isVisible()) << "no cards, no history";
    state->setActiveCards({makeCard(QStringLiteral("First"))});
    ASSERT_TRUE(waitUntil([&] { return history->section()->height() == 100; }))
        << history->section()->height() << " " << history->isVisible();
    EXPECT_LT(history->geometry().bottom(), view->transcriptList()->geometry().top()) << "above the transcript";
    EXPECT_EQ(history->handle()->height(), 4);

    // Each drag starts where the last one ended: 100 + 30 = 130, then 130 - 200 is held at 40,
    // then 40 + 500 is held at 400.
    drag(30);
    EXPECT_EQ(storedHeight(), 130);
    drag(-200);
    EXPECT_EQ(storedHeight(), 40);
    drag(500);
    EXPECT_EQ(storedHeight(), 400);
    EXPECT_TRUE(waitUntil([&] { return history->section()->height() == 400; }));
}

TEST_F(CardHistoryTest, StoredHeightsNotWrittenByTheHandle)
{
    // Text falls back to the default of 100 and small numbers are raised to 40, but 450 is drawn
    // as stored: the upper limit of 400 belongs to dragging only.
    const struct {
        const char* name;
        nlohmann::json stored;
        // The expected height in pixels; -1 marks the row whose height depends on the panel and is
        // checked by bounds instead.
        int drawn;
    } cases[] = {
        {"text", "tall", 100},
        {"negative", -5, 40},
        {"below the minimum", 12, 40},
        {"above the drag range", 450, 450},
        {"beyond any screen", 1e308, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier state goes before the file is rewritten, and the new one is made after it,
        // so each case starts from its own stored value.
        panels.state.reset();
        writeFile(panels.settingsPath(),
                  QByteArray::fromStdString(nlohmann::json {{SettingsStore::Key::cardHistoryHeight, c.stored}}.dump()));
        state = &panels.make();
        state->setActiveCards({makeCard(QStringLiteral("A card"))});
        open(QRect(100, 50, 400, 900));
        if (c.drawn > 0) {
            EXPECT_TRUE(waitUntil([&] { return history->section()->height() == c.drawn; }))
                << history->section()->height();
        } else {
            // As tall as the panel allows, with the handle and the transcript still in it.
            EXPECT_TRUE(waitUntil([&] { return history->section()->height() > 400; })) << history->section()->height();
            // The handle is 4 pixels high, so this point is its lower edge, seen from the view.
            EXPECT_LE(history->handle()->mapTo(view, QPoint(0, 4)).y(), view->height());
            EXPECT_TRUE(view->transcriptList()->isVisible());
        }
        // The first drag brings any stored value back within 40 to 400.
        drag(1);
        EXPECT_GE(storedHeight(), 40);
        EXPECT_LE(storedHeight(), 400);
        panels.panelController().hide();
    }
}

TEST_F(CardHistoryTest, RowsShowNewestFirstAndClicksPinBackIntoTheOverlay)
{
    state = &panels.make();
    InsightCard dismissed = makeCard(QStringLiteral("Dismissed signal"), InsightCard::Source::proactive, true, false);
    InsightCard answer = makeCard(QStringLiteral("An answer"), InsightCard::Source::adHoc);
    InsightCard error = makeCard(QStringLiteral("Screenshot failed"), InsightCard::Source::error);
    state->setActiveCards({dismissed, answer, error});
    open();
    ASSERT_EQ(rows()->model()->rowCount(), 3);
    // The state's list runs from oldest to newest and the model turns it round: with three cards,
    // row 0 is the list's last card and row 2 its first.
    EXPECT_EQ(rows()->model()->index(0, 0).data().toString(), QStringLiteral("Screenshot failed"));
    EXPECT_EQ(rows()->model()->index(2, 0).data().toString(), QStringLiteral("Dismissed signal"));
    EXPECT_EQ(history->findChild<QLabel*>(QStringLiteral("cardHistoryHeader"))->text(), QStringLiteral("Card History (3)"));

    // The dismissed card is grey (symbol, no blue), answers and errors orange.
    const auto rowShot = [&](int row) {
        // Each call draws the row again, so the waits below see the current look and not an
        // earlier picture.
        return rows()->viewport()->grab(rows()->visualRect(rows()->model()->index(row, 0))).toImage();
    };
    const QRect symbol(0, 0, 16, 28);
    EXPECT_TRUE(waitUntil([&] { return countPixels(rowShot(2), symbol, StandardColors::gray(), 30) > 4; }));
    EXPECT_EQ(countHue(rowShot(2), symbol, StandardColors::blue()), 0);
    EXPECT_GT(countHue(rowShot(0), symbol, StandardColors::orange()), 4);
    EXPECT_GT(countHue(rowShot(1), symbol, StandardColors::orange()), 4);

    // A click pins it: blue again, teal pin, and the overlay gets it back.
    QTest::mouseClick(rows()->viewport(), Qt::LeftButton, {},
                      rows()->visualRect(rows()->model()->index(2, 0)).center());
    // The first card of the list is the one drawn in row 2, which was just clicked.
    EXPECT_TRUE(state->activeCards().first().isPinned);
    EXPECT_TRUE(panels.log->overlayPanel);
    ASSERT_FALSE(panels.log->overlayCards.isEmpty());
    EXPECT_TRUE(panels.log->overlayCards.first().isPinned);
    EXPECT_TRUE(waitUntil([&] { return countHue(rowShot(2), symbol, StandardColors::blue()) > 4; }));
    const QImage pinned = rowShot(2);
    EXPECT_GT(countHue(pinned, QRect(pinned.width() - 14, 0, 14, 28), StandardColors::teal()), 4);
}

TEST_F(CardHistoryTest, APushChangesOnlyTheRowsThatChanged)
{
    state = &panels.make();
    QList<InsightCard> cards;
    for (int i = 0; i < 300; ++i)
        cards.append(makeCard(QStringLiteral("Card %1").arg(i)));
    state->setActiveCards(cards);
    open();
    QAbstractItemModel* model = rows()->model();
    // The spies are attached after open(), so the first filling of the list is not counted.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    state->togglePinCard(cards[10].id);
    ASSERT_EQ(changed.count(), 1);
    // With 300 cards and the newest on top, card 10 stands in row 300 - 1 - 10 = 289.
    EXPECT_EQ(changed.first().first().value<QModelIndex>().row(), 289);

    // Read back from the state so that the list carries the new pin; pushing the old copy would
    // change card 10 as well as add a row.
    cards = state->activeCards();
    cards.append(makeCard(QStringLiteral("Newest")));
    state->setActiveCards(cards);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Newest"));
    // A reset would also make the list view drop its selection, so a growing list has to arrive as
    // an insertion.
    EXPECT_EQ(resets.count(), 0);

    // A new session's list starts over.
    state->setActiveCards({});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(history->isVisible());
}
