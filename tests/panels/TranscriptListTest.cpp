// The transcript list in an open panel: following the state's rows, scrolling, pictures,
// card lines and copying.
#include "PanelTestState.h"
#include "PanelTestSupport.h"
#include "model/StandardColors.h"
#include "panels/TranscriptListModel.h"
#include "panels/TranscriptListView.h"
#include "panels/TranscriptRowDelegate.h"
#include "panels/TranscriptView.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::test;
using Speaker = TranscriptLine::Speaker;

namespace {

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

    // Waits for a spell of `ms` without a paint: whatever was animating has ended, however long
    // that took on a busy machine. False when the paints never stop.
    bool waitForQuiet(int ms)
    {
        int seen = -1;
        QElapsedTimer quiet;
        return waitUntil([&] {
            if (count != seen) {
                seen = count;
                quiet.start();
            }
            return quiet.elapsed() >= ms;
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

class TranscriptListTest : public ::testing::Test {
protected:
    PanelTestState panels;
    AppState* state = nullptr;
    TranscriptListView* list = nullptr;

    void SetUp() override { state = &panels.make(); }

    void open()
    {
        state->transcriptPanelController().show(*state);
        QWidget* panel = panels.panelController().panel();
        ASSERT_TRUE(waitForExposed(panel));
        list = panel->findChild<TranscriptView*>()->transcriptList();
        settle();
    }

    // Lets layout, scrolling and picture decoding finish, for what must not change after them.
    void settle() const
    {
        waitUntil([this] { return !list->isScrollingToEnd(); });
        QTest::qWait(50);
    }
    bool atTheEnd() const { return !list->isScrollingToEnd() && bar()->value() == bar()->maximum(); }

    QScrollBar* bar() const { return list->verticalScrollBar(); }
    const TranscriptListModel& model() const { return *static_cast<const TranscriptListModel*>(list->model()); }
    QRect rowRect(int row) const { return list->visualRect(model().index(row)); }

    static QList<TranscriptLine> spoken(int count)
    {
        QList<TranscriptLine> lines;
        for (int i = 0; i < count; ++i)
            lines.append(makeLine(i % 2 ? Speaker::remote : Speaker::local,
                                  QStringLiteral("Line %1: the budget review moves to Thursday and the roadmap waits.").arg(i)));
        return lines;
    }
};

} // namespace

TEST_F(TranscriptListTest, AppendsScrollToTheEndTextChangesNever)
{
    state->setTranscriptLines(spoken(60));
    open();
    ASSERT_TRUE(waitUntil([&] { return bar()->maximum() > 0 && atTheEnd(); })) << "opens at the end";

    bar()->setValue(0);
    // The list's own animation of the scroll (a jump would not start it).
    auto* scroll = list->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(scroll, nullptr);
    QSignalSpy scrollStates(scroll, &QAbstractAnimation::stateChanged);
    state->appendTranscriptLine(makeLine(Speaker::remote, QStringLiteral("A new line")));
    EXPECT_EQ(model().rowCount(), 61);
    EXPECT_TRUE(waitUntil([&] { return !scrollStates.isEmpty(); })) << "the scroll is animated";
    EXPECT_TRUE(waitUntil([&] { return atTheEnd(); }));
    EXPECT_LE(rowRect(60).bottom(), list->viewport()->height());

    // A longer text for the last line, at the end: the list does not move.
    const int atEnd = bar()->value();
    TranscriptLine last = state->transcriptLines().last();
    last.text = QStringLiteral("A new line that became much longer, long enough to wrap over several rows of the "
                               "panel and so change the height of its row in the list.");
    ASSERT_TRUE(state->replaceTranscriptLine(last));
    EXPECT_TRUE(waitUntil([&] { return bar()->maximum() > atEnd; })) << "the row grew";
    settle();
    EXPECT_EQ(bar()->value(), atEnd);

    // Removing a line changes the count: back to the end.
    bar()->setValue(0);
    EXPECT_EQ(state->removeTranscriptLines(state->transcriptLines().first().id), 1);
    EXPECT_EQ(model().rowCount(), 60);
    EXPECT_EQ(model().line(0).text, state->transcriptLines().first().text);
    EXPECT_TRUE(waitUntil([&] { return atTheEnd(); }));
}

TEST_F(TranscriptListTest, ScreenshotLinesShowTheirPictureUnderTheText)
{
    const QColor teal(0, 128, 128);
    state->setTranscriptLines({
        makeLine(Speaker::remote, QStringLiteral("[Screenshot captured]"), solidJpeg(QSize(1280, 720), teal)),
        makeLine(Speaker::remote, QStringLiteral("[Screenshot captured]"), QByteArray("\xff\xd8\xff\xe0 not a picture")),
        makeLine(Speaker::remote, QStringLiteral("[Screenshot captured]"), solidJpeg(QSize(10000, 10000), Qt::gray, true)),
        makeLine(Speaker::local, QString(50 * 1024, u'x')),
        makeLine(Speaker::local, QStringLiteral("after")),
    });
    open();
    const TranscriptRowDelegate& rows = list->rowDelegate();

    const QRect picture = rows.thumbnailRect(model(), 0);
    EXPECT_EQ(picture, QRect(82, picture.y(), 240, 135));
    EXPECT_TRUE(rows.thumbnailRect(model(), 1).isEmpty()) << "garbage shows nothing";
    EXPECT_EQ(rows.thumbnailRect(model(), 1).height(), 0);
    EXPECT_EQ(rows.thumbnailRect(model(), 2).size(), QSize(160, 160));
    EXPECT_TRUE(waitUntil([&] { return rowRect(3).height() > 1000; })) << "a 50 KB line wraps in full";

    // The picture shows in its colour once decoded.
    list->scrollTo(model().index(0), QAbstractItemView::PositionAtTop);
    const QRect onScreen = picture.translated(rowRect(0).topLeft());
    ASSERT_TRUE(waitUntil([&] {
        const QImage shot = list->viewport()->grab().toImage();
        return countPixels(shot, onScreen.adjusted(4, 4, -4, -4), teal, 12) == (240 - 8) * (135 - 8);
    })) << "the picture fills its 240×135 frame";
    // The unreadable one leaves no gap: its row is as tall as a plain line.
    EXPECT_EQ(rowRect(1).height(), rowRect(4).height());
}

TEST_F(TranscriptListTest, CardLinesPinTheirCardWhenLinked)
{
    InsightCard pinnedLater = makeCard(QStringLiteral("Decision: ship Friday"));
    const QUuid missing = QUuid::createUuid();
    state->setActiveCards({pinnedLater});
    state->setTranscriptLines({
        makeLine(Speaker::card, QStringLiteral("Generating card...")),
        makeLine(Speaker::card, pinnedLater.title, std::nullopt, pinnedLater.id),
        makeLine(Speaker::card, QStringLiteral("A card of another session"), std::nullopt, missing),
    });
    open();
    using Link = TranscriptListModel::CardLink;
    EXPECT_EQ(model().cardLink(0), Link::none);
    EXPECT_EQ(model().cardLink(1), Link::unpinned);
    EXPECT_EQ(model().cardLink(2), Link::unmatched);

    // The placeholder's bulb pulses: the list keeps repainting while it shows.
    PaintCounter paints(list->viewport());
    EXPECT_TRUE(waitUntil([&] { return paints.count >= 5; }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(0).center());
    EXPECT_FALSE(state->activeCards().first().isPinned) << "a placeholder cannot be clicked";

    // A linked line pins its card (and the overlay shows it) and draws the teal pin.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    EXPECT_TRUE(state->activeCards().first().isPinned);
    EXPECT_TRUE(panels.log->overlayCards.first().isPinned);
    EXPECT_EQ(model().cardLink(1), Link::pinned);
    // The pin fades in.
    const auto pinPixels = [&] {
        const QRect row = rowRect(1);
        return countPixels(list->viewport()->grab().toImage(), QRect(row.right() - 14, row.top(), 15, 16),
                           StandardColors::teal());
    };
    EXPECT_TRUE(waitUntil([&] { return pinPixels() > 6; })) << pinPixels() << " teal pixels";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    EXPECT_FALSE(state->activeCards().first().isPinned);

    // A line linked to no active card is clickable; nothing changes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    EXPECT_EQ(state->activeCards().size(), 1);
    EXPECT_FALSE(state->activeCards().first().isPinned);

    // Once the placeholder is gone, nothing animates and nothing repaints by itself: after the
    // fade-ins and the view's own follow-up of the last click, the paints stop.
    EXPECT_EQ(state->removeTranscriptLines(state->transcriptLines().first().id), 1);
    EXPECT_TRUE(paints.waitForQuiet(300)) << paints.count << " paints";
}

TEST_F(TranscriptListTest, CopyTakesTheSelectedLinesWithTheirTimes)
{
    const QDateTime nine = QDateTime(QDate(2026, 3, 2), QTime(9, 5, 7));
    state->setTranscriptLines({
        makeLine(Speaker::remote, QStringLiteral("first"), std::nullopt, std::nullopt, nine),
        makeLine(Speaker::local, QStringLiteral("second"), std::nullopt, std::nullopt, nine.addSecs(10)),
        makeLine(Speaker::userTyped, QStringLiteral("third\nline"), std::nullopt, std::nullopt, nine.addSecs(3600)),
    });
    open();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowRect(0).center());
    QApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("09:05:07 first\n10:05:07 third\nline"));
}
