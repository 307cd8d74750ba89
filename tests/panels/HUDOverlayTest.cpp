// The heads-up overlay on the test process's X server and window manager: its window,
// the card list, the cards and the auto-dismiss reports, driven like a user would.
#include "FakeCardOwner.h"
#include "model/StandardColors.h"
#include "panels/AppearanceAnimation.h"
#include "panels/CardView.h"
#include "panels/HUDCardList.h"
#include "panels/HUDOverlayView.h"
#include "panels/HUDPanel.h"
#include "panels/HUDPanelController.h"
#include "platform/x11/X11Desktop.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"
#include "ui/ElidedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace kestu;
using kestu::test::FakeCardOwner;
using kestu::test::TestXClient;
using kestu::test::placeOf;
using kestu::test::waitForExposed;
using kestu::test::waitForPlace;
using kestu::test::waitUntil;
using Source = InsightCard::Source;

namespace {

InsightCard makeCard(const QString& title, Source source = Source::proactive, int secondsAgo = 5, bool pinned = false,
                     const QString& body = QStringLiteral("Body text of the card."))
{
    return InsightCard(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(-secondsAgo), title, body, source, {},
                       false, pinned);
}

// Turns the event loop for a while, for what must not come of what was done.
void settle(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Whether a row's entrance is over (its effect goes with it).
bool entered(const CardView* row)
{
    return !qobject_cast<AppearanceAnimation*>(row->graphicsEffect());
}

// Where a point of a widget is on the screen, from the window's position as X has it.
QPoint onScreen(const QWidget* widget, QPoint local)
{
    const QWidget* window = widget->window();
    return X11Desktop::rootPosition(window->winId()).value_or(QPoint()) + widget->mapTo(window, local);
}

QStringList titles(const QList<CardView*>& rows)
{
    QStringList out;
    for (const CardView* row : rows)
        out << row->card().title;
    return out;
}

// The colour an opaque base shows under a tint of some opacity.
QColor blend(QColor base, QColor tint, double alpha)
{
    return QColor::fromRgbF(float(base.redF() * (1 - alpha) + tint.redF() * alpha),
                            float(base.greenF() * (1 - alpha) + tint.greenF() * alpha),
                            float(base.blueF() * (1 - alpha) + tint.blueF() * alpha));
}

bool near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The strongest-inked colour of a button's icon.
QColor iconColour(const QToolButton* button)
{
    const QImage image = button->icon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best;
    int bestAlpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > bestAlpha) {
                bestAlpha = qAlpha(image.pixel(x, y));
                best = QColor(image.pixel(x, y));
            }
    return best;
}

class HUDOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(X11Desktop::isAvailable());
        ASSERT_TRUE(client.isConnected());
    }

    // Shows the overlay and waits until X, and Qt after it, have its window where it belongs.
    HUDPanel* showPanel()
    {
        controller.show();
        HUDPanel* panel = controller.panel();
        EXPECT_TRUE(waitForExposed(panel));
        EXPECT_TRUE(waitForPlace(panel, kScreenFrame)) << placeOf(panel);
        return panel;
    }

    // Waits until a click at a point of the widget reaches its window.
    bool reachable(const QWidget* widget, QPoint local)
    {
        return waitUntil([&] { return client.windowAt(onScreen(widget, local)) == widget->window()->winId(); });
    }

    QList<CardView*> rows() const
    {
        return controller.panel() ? controller.panel()->overlay()->cardList()->builtRows() : QList<CardView*>();
    }

    // The overlay's place on the test process's 1920 × 1080 screen (no panels).
    const QRect kScreenFrame {1560, 20, 340, 1040};

    HUDPanelController controller;
    FakeCardOwner owner {controller};
    TestXClient client {qgetenv("DISPLAY")};
};

} // namespace

TEST(HUDPanelFrame, RightEdgeOfTheVisibleArea)
{
    EXPECT_EQ(HUDPanelController::panelFrame(QRect(0, 25, 1440, 875)), QRect(1080, 45, 340, 835));
    EXPECT_EQ(HUDPanelController::panelFrame(QRect(0, 0, 1920, 1080)), QRect(1560, 20, 340, 1040));
    EXPECT_EQ(HUDPanelController::panelFrame(QRect(1920, 0, 1280, 800)), QRect(2840, 20, 340, 760));
}

TEST_F(HUDOverlayTest, OneWindowWhereXPutsItDragsAndComesBackAtItsFrame)
{
    controller.updateSessionState(true);
    owner.push({makeCard(u"Budget review"_qs)});
    HUDPanel* panel = showPanel();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_TRUE(controller.hasPanel());

    // Drag the card by its background (the top padding, left of the title).
    const QPoint local = rows()[0]->cardRect().topLeft() + QPoint(30, 5);
    ASSERT_TRUE(reachable(rows()[0], local));
    const QPoint grip = onScreen(rows()[0], local);
    client.drag(grip, grip + QPoint(-200, 100));
    const QRect dragged = kScreenFrame.translated(-200, 100);
    ASSERT_TRUE(waitForPlace(panel, dragged)) << placeOf(panel);

    // A second show() makes no window and neither moves nor raises the dragged one.
    controller.show();
    settle(200);
    EXPECT_EQ(controller.panel(), panel);
    int overlays = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        overlays += qobject_cast<HUDPanel*>(w) && w->isVisible() ? 1 : 0;
    EXPECT_EQ(overlays, 1);
    EXPECT_EQ(client.frame(std::uint32_t(panel->winId())), dragged);

    // hide() then show(): a new window at the computed frame with the same card.
    controller.hide();
    EXPECT_FALSE(controller.hasPanel());
    showPanel();
    EXPECT_EQ(titles(rows()), QStringList({u"Budget review"_qs}));

    controller.toggle();
    EXPECT_FALSE(controller.hasPanel());
    controller.toggle();
    EXPECT_TRUE(controller.hasPanel());
}

TEST_F(HUDOverlayTest, ShowingAndPinningLeaveTheUsersWindowActive)
{
    QWidget editor;
    editor.setWindowTitle(QStringLiteral("Meeting notes"));
    auto* line = new QLineEdit(&editor);
    (new QVBoxLayout(&editor))->addWidget(line);
    editor.resize(400, 120);
    editor.show();
    editor.activateWindow();
    line->setFocus();
    ASSERT_TRUE(waitUntil([&] { return client.activeWindow() == std::uint32_t(editor.winId()) && line->hasFocus(); }));

    owner.push({makeCard(u"Pin me"_qs)});
    showPanel();
    ASSERT_EQ(rows().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return entered(rows()[0]); })) << "still entering: not where it will be clicked";
    QToolButton* pin = rows()[0]->pinButton();
    ASSERT_TRUE(reachable(pin, pin->rect().center()));
    client.click(onScreen(pin, pin->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return owner.pinToggles.size() == 1; }));
    settle(300);

    EXPECT_TRUE(owner.cards[0].isPinned);
    EXPECT_EQ(client.activeWindow(), std::uint32_t(editor.winId()));
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    EXPECT_TRUE(line->hasFocus());
}

TEST_F(HUDOverlayTest, PlaceholderFollowsTheFlags)
{
    struct Case {
        bool loading;
        bool active;
        bool cards;
        HUDOverlayView::Placeholder shown;
    };
    using P = HUDOverlayView::Placeholder;
    const Case cases[] = {
        {true, true, false, P::loading},   {true, false, false, P::loading}, {false, true, false, P::listening},
        {false, false, false, P::none},    {true, true, true, P::none},
    };
    HUDPanel* panel = showPanel();
    HUDOverlayView* overlay = panel->overlay();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loading " << c.loading << ", active " << c.active << ", cards " << c.cards);
        controller.updateLoadingState(c.loading);
        controller.updateSessionState(c.active);
        owner.push(c.cards ? QList<InsightCard>({makeCard(u"A card"_qs)}) : QList<InsightCard>());
        EXPECT_TRUE(waitUntil([&] {
            return overlay->placeholder() == c.shown && overlay->cardList()->isVisible() == c.cards;
        }));
        EXPECT_EQ(overlay->placeholder(), c.shown);
        EXPECT_EQ(overlay->cardList()->isVisible(), c.cards);
        if (!c.cards && c.shown == P::none) {
            // Nothing is drawn and nothing takes a click.
            EXPECT_TRUE(overlay->visibleRegion().isEmpty());
            EXPECT_TRUE(overlay->inputRegion().isEmpty());
        } else {
            EXPECT_FALSE(overlay->inputRegion().isEmpty());
        }
    }
}

TEST_F(HUDOverlayTest, CardsEnterNewestOnTopOneAfterAnotherAndKeepTheirRows)
{
    controller.updateSessionState(true);
    showPanel();
    // Started before the push that starts the entrance timers: no row can start before its
    // delay on this clock, however busy the machine is.
    QElapsedTimer clock;
    clock.start();
    owner.push({makeCard(u"First"_qs), makeCard(u"Second"_qs), makeCard(u"Third"_qs)});
    const QList<CardView*> shown = rows();
    ASSERT_EQ(titles(shown), QStringList({u"Third"_qs, u"Second"_qs, u"First"_qs}));

    // Before its entrance a row is transparent and 8 pixels higher.
    auto entrance = [](CardView* row) { return qobject_cast<AppearanceAnimation*>(row->graphicsEffect()); };
    ASSERT_TRUE(entrance(shown[2]));
    EXPECT_FALSE(entrance(shown[2])->hasAppeared());
    EXPECT_EQ(entrance(shown[2])->opacity(), 0.0);
    EXPECT_EQ(entrance(shown[2])->displacement(), -8.0);

    qint64 started[3] = {-1, -1, -1};
    QList<QPointer<AppearanceAnimation>> effects;
    for (CardView* row : shown)
        effects.append(entrance(row));
    // Each row waits 80 ms more than the one above it. The schedule is checked as set; on the
    // clock only what a loaded machine cannot change: no row starts before its delay, and all of
    // them start.
    EXPECT_EQ(effects[0]->delay(), 0.0);
    EXPECT_DOUBLE_EQ(effects[1]->delay(), 0.08);
    EXPECT_DOUBLE_EQ(effects[2]->delay(), 0.16);
    while ((started[0] < 0 || started[1] < 0 || started[2] < 0) && clock.elapsed() < 10000) {
        for (int i = 0; i < 3; ++i)
            if (started[i] < 0 && (!effects[i] || effects[i]->hasAppeared()))
                started[i] = clock.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    ASSERT_GE(started[0], 0);
    EXPECT_GE(started[1], 80);
    EXPECT_GE(started[2], 160);

    // A new card enters at the top; the rows already shown stay the same rows, done entering.
    ASSERT_TRUE(waitUntil([&] { return std::all_of(shown.cbegin(), shown.cend(), entered); }));
    owner.push(owner.cards + QList<InsightCard>({makeCard(u"Fourth"_qs)}));
    const QList<CardView*> after = rows();
    ASSERT_EQ(titles(after), QStringList({u"Fourth"_qs, u"Third"_qs, u"Second"_qs, u"First"_qs}));
    EXPECT_EQ(after.mid(1), shown);
    EXPECT_TRUE(entrance(after[0]));
    for (CardView* row : shown)
        EXPECT_TRUE(entered(row));
}

TEST_F(HUDOverlayTest, UnpinnedCardsAreReportedTwoMinutesAfterTheirTime)
{
    // The overlay takes the cards' ages against a clock that stands still: the reports' waits
    // are exact, however long the steps below take.
    const QDateTime now = QDateTime::currentDateTime();
    controller.cardStore().now = [now] { return now; };
    const auto aged = [&](const QString& title, Source source, int seconds, bool pinned = false) {
        InsightCard card = makeCard(title, source, 0, pinned);
        card.timestamp = now.addSecs(-seconds);
        return card;
    };
    controller.updateSessionState(true);
    showPanel();
    const InsightCard almost = aged(u"119 s old"_qs, Source::proactive, 119);
    const InsightCard old = aged(u"150 s old"_qs, Source::proactive, 150);
    const InsightCard pinned = aged(u"pinned"_qs, Source::proactive, 150, true);
    const InsightCard pinnedLater = aged(u"pinned after showing"_qs, Source::adHoc, 119);
    owner.push({almost, old, pinned, pinnedLater});

    // Scheduled as the rows come on screen: older than two minutes at once, a second short of
    // them in a second; nothing for a pinned card.
    std::map<QString, int> waits; // by title
    for (const QTimer* report : controller.cardStore().findChildren<QTimer*>()) {
        const auto card = std::find_if(owner.cards.cbegin(), owner.cards.cend(), [&](const InsightCard& c) {
            return c.id.toString(QUuid::WithoutBraces) == report->objectName();
        });
        if (report->isActive())
            waits[card != owner.cards.cend() ? card->title : report->objectName()] = report->interval();
    }
    EXPECT_EQ(waits, (std::map<QString, int> {{old.title, 0}, {almost.title, 1000}, {pinnedLater.title, 1000}}));
    ASSERT_TRUE(waitUntil([&] { return owner.dismissalsOf(old.id) == 1; }));

    // Pinning after the report was scheduled does not stop it; the card stays while pinned.
    owner.cards[3].isPinned = true;
    owner.push(owner.cards);

    ASSERT_TRUE(waitUntil([&] { return owner.dismissalsOf(almost.id) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return owner.dismissalsOf(pinnedLater.id) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return titles(rows()) == QStringList({u"pinned after showing"_qs, u"pinned"_qs}); }))
        << titles(rows()).join(u", "_qs).toStdString();
    settle(500);
    EXPECT_EQ(owner.dismissalsOf(almost.id), 1);
    EXPECT_EQ(owner.dismissalsOf(old.id), 1);
    EXPECT_EQ(owner.dismissalsOf(pinned.id), 0);
    EXPECT_EQ(owner.dismissalsOf(pinnedLater.id), 1);
    EXPECT_EQ(titles(rows()), QStringList({u"pinned after showing"_qs, u"pinned"_qs}));

    // Unpinning a card that stays on screen schedules nothing; it leaves with the next push
    // only when it was reported before.
    owner.cards[2].isPinned = false;
    owner.push(owner.cards);
    settle(300);
    EXPECT_EQ(owner.dismissalsOf(pinned.id), 0);
    owner.cards[3].isPinned = false;
    owner.push(owner.cards);
    EXPECT_EQ(titles(rows()), QStringList({u"pinned"_qs}));
}

TEST_F(HUDOverlayTest, ReportsOutliveThePanel)
{
    const InsightCard card = makeCard(u"Soon gone"_qs, Source::proactive, 119);
    owner.push({card});
    showPanel();
    controller.hide();
    ASSERT_TRUE(waitUntil([&] { return owner.dismissalsOf(card.id) == 1; }));
}

TEST_F(HUDOverlayTest, OldCardsOfAResumedSessionLeaveAsTheyComeOnScreen)
{
    controller.updateSessionState(true);
    showPanel();
    QList<InsightCard> resumed;
    for (int i = 0; i < 40; ++i)
        resumed.append(makeCard(QStringLiteral("Old card %1").arg(i), Source::proactive, 600 - i));
    owner.push(resumed);
    EXPECT_LT(rows().size(), 40) << "only the rows on screen are built";

    ASSERT_TRUE(waitUntil([&] { return controller.cardStore().cards().isEmpty(); }));
    for (const InsightCard& c : resumed)
        EXPECT_EQ(owner.dismissalsOf(c.id), 1) << c.title.toStdString();
    EXPECT_EQ(controller.panel()->overlay()->placeholder(), HUDOverlayView::Placeholder::listening);
}

TEST_F(HUDOverlayTest, RowsScrolledBackIntoViewAreBuiltAnew)
{
    QList<InsightCard> cards;
    for (int i = 0; i < 30; ++i)
        cards.append(makeCard(QStringLiteral("Card %1").arg(i)));
    owner.push(cards);
    HUDPanel* panel = showPanel();
    QScrollBar* bar = panel->overlay()->cardList()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QPointer<CardView> top = rows().first();
    ASSERT_EQ(top->card().title, u"Card 29"_qs);
    ASSERT_TRUE(waitUntil([&] { return top->glowOpacity() == 0.0; })) << "the first rows' glow is not over";

    bar->setValue(bar->maximum());
    EXPECT_TRUE(waitUntil([&] { return !titles(rows()).contains(u"Card 29"_qs); }));
    EXPECT_TRUE(titles(rows()).contains(u"Card 0"_qs));
    bar->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return !rows().isEmpty() && rows().first()->card().title == u"Card 29"_qs; }));
    EXPECT_NE(rows().first(), top.data());
    EXPECT_GT(rows().first()->glowOpacity(), 0.0) << "a row built anew glows again";
}

TEST_F(HUDOverlayTest, PinAndUnpinSwitchSymbolHelpAndDismissButton)
{
    owner.push({makeCard(u"Decision"_qs)});
    showPanel();
    CardView* card = rows().at(0);
    const QColor teal = StandardColors::teal();
    EXPECT_EQ(card->pinButton()->toolTip(), u"Pin card"_qs);
    EXPECT_TRUE(card->dismissButton()->isVisible());
    EXPECT_FALSE(near(iconColour(card->pinButton()), teal, 20));

    QTest::mouseClick(card->pinButton(), Qt::LeftButton);
    ASSERT_EQ(rows().at(0), card) << "the row stays the same row";
    EXPECT_EQ(card->pinButton()->toolTip(), u"Unpin card"_qs);
    EXPECT_FALSE(card->dismissButton()->isVisible());
    EXPECT_TRUE(near(iconColour(card->pinButton()), teal, 20));

    QTest::mouseClick(card->pinButton(), Qt::LeftButton);
    EXPECT_EQ(card->pinButton()->toolTip(), u"Pin card"_qs);
    EXPECT_TRUE(card->dismissButton()->isVisible());

    QTest::mouseClick(card->dismissButton(), Qt::LeftButton);
    EXPECT_EQ(owner.dismissals.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return rows().isEmpty(); }));
}

// ---- Card view ----------------------------------------------------------------------------------

TEST_F(HUDOverlayTest, CardHeaderTitleTimeAndButtons)
{
    const QString longTitle = u"A title long enough to need three lines in the card header, since it keeps going "
                              u"about the quarterly planning and all of its follow-up items"_qs;
    InsightCard card = makeCard(longTitle);
    card.timestamp = QDateTime(QDate(2024, 5, 6), QTime(14, 5, 59));
    CardView view(card, [] {}, [] {});
    view.resize(324 + 2 * CardView::shadowMargin, view.heightForWidth(324 + 2 * CardView::shadowMargin));
    view.show();
    ASSERT_TRUE(waitForExposed(&view));
    const QStringList lines = view.titleLabel()->visibleLines(view.titleLabel()->width());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_EQ(view.timeLabel()->text(), u"14:05"_qs);

    card.timestamp = QDateTime(QDate(2024, 5, 6), QTime(9, 3, 0));
    view.setCard(card);
    EXPECT_EQ(view.timeLabel()->text(), u"09:03"_qs);

    // The buttons show only a symbol, in targets of at least 22 × 22.
    for (QToolButton* button : {view.copyButton(), view.pinButton(), view.dismissButton()}) {
        EXPECT_GE(button->width(), 22);
        EXPECT_GE(button->height(), 22);
        EXPECT_EQ(button->iconSize(), QSize(11, 11));
    }

    // Without actions there are no pin and dismiss buttons; copy is always there.
    CardView bare(card, {}, {});
    EXPECT_FALSE(bare.pinButton());
    EXPECT_FALSE(bare.dismissButton());
    ASSERT_TRUE(bare.copyButton());
    EXPECT_EQ(bare.copyButton()->toolTip(), u"Copy card text"_qs);
}

TEST_F(HUDOverlayTest, CopyPutsExactlyTheBodyOnTheClipboard)
{
    CardView view(makeCard(u"Title not copied"_qs, Source::adHoc, 5, false, u"abc"_qs), [] {}, [] {});
    view.show();
    ASSERT_TRUE(waitForExposed(&view));
    QGuiApplication::clipboard()->setText(u"something else"_qs);
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->formats(), QStringList({u"text/plain"_qs}));
    EXPECT_EQ(data->text(), u"abc"_qs);
}

TEST_F(HUDOverlayTest, NewCardsGlowInTheirColourThenShowTheirTint)
{
    // Three cards in an ordinary window, read from the screen: a fresh answer (orange glow),
    // a pinned card (teal tint) and a pinned error card (red wins over teal).
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    const InsightCard cards[] = {makeCard(u"Answer"_qs, Source::adHoc), makeCard(u"Pinned"_qs, Source::proactive, 5, true),
                                 makeCard(u"Error"_qs, Source::error, 5, true)};
    QList<CardView*> views;
    for (const InsightCard& c : cards) {
        views.append(new CardView(c, [] {}, [] {}, &window));
        column->addWidget(views.last());
    }
    window.resize(340, 420);
    window.show();
    // The answer's glow fades from 0.15 of orange to nothing from the moment it is shown: held
    // there at once (the window may take a while to come on screen), the screen shows that much
    // orange over the card.
    auto* fade = views[0]->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fade, nullptr) << "no glow";
    fade->pause();
    const double glow = views[0]->glowOpacity();
    EXPECT_GT(glow, 0.0);
    EXPECT_LE(glow, 0.15);
    ASSERT_TRUE(waitForExposed(&window));
    // A point of background: the left padding, halfway down.
    auto sample = [&](int i) {
        const QRect r = views[i]->cardRect();
        return client.screenColour(onScreen(views[i], QPoint(r.left() + 5, r.center().y())));
    };
    const QColor material = window.palette().color(QPalette::Window);
    const QColor orange = StandardColors::orange();
    const auto orangeShare = [&] {
        const QColor glowing = sample(0);
        return (material.blueF() - glowing.blueF()) / (material.blueF() - orange.blueF());
    };
    EXPECT_TRUE(waitUntil([&] { return std::abs(orangeShare() - glow) < 0.02; }))
        << orangeShare() << " of orange on the screen for a glow of " << glow;
    fade->resume();

    // Then the tints alone.
    EXPECT_TRUE(waitUntil([&] { return near(sample(0), material); })) << sample(0).name().toStdString();
    EXPECT_TRUE(waitUntil([&] { return near(sample(1), blend(material, StandardColors::teal(), 0.08)); }))
        << sample(1).name().toStdString();
    EXPECT_TRUE(waitUntil([&] { return near(sample(2), blend(material, StandardColors::red(), 0.08)); }))
        << sample(2).name().toStdString();
}
