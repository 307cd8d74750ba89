// The tray icon and its popup under the test X server: with a tray host (trayer) the popup
// opens under the icon; without one a launcher button appears at the top, left of the
// overlay's column, after the wait and opens the same popup. With KESTU_SCREENSHOT_DIR set,
// each case leaves a picture of the screen there.
#include "AppStateFixture.h"
#include "app/TrayHost.h"
#include "model/SettingsStore.h"
#include "support/TestEnvironment.h"
#include "support/TestXDisplay.h"
#include "ui/OwlIcon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>

#include <functional>

using namespace kestu;
using namespace kestu::test;

namespace {

class TrayHostTest : public AppStateFixture {
protected:
    std::unique_ptr<TrayHost> tray;
    int shown = 0;

    void makeTray()
    {
        make();
        const QIcon icon = OwlIcon::icon();
        // Popup content of the popover's size.
        const auto content = [](AppState&, const QIcon&) -> QWidget* {
            auto* view = new QWidget;
            view->setFixedSize(380, 300);
            return view;
        };
        tray = std::make_unique<TrayHost>(*state, content, icon, icon);
        QObject::connect(tray.get(), &TrayHost::popoverShown, [this] { ++shown; });
        tray->show();
    }

    static void screenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("KESTU_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        waitUntil([] { return false; }, 300);
        // The top right corner, where the tray, the launcher and the popup are.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect corner(screen->geometry().right() - 639, 0, 640, 360);
        screen->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height())
            .save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};

} // namespace

TEST_F(TrayHostTest, WithoutATrayHostALauncherOpensThePopup)
{
    KESTU_REQUIRE_X_DISPLAY();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    makeTray();
    EXPECT_FALSE(tray->launcher()) << "no launcher before the wait";
    ASSERT_TRUE(waitUntil([&] { return tray->launcher() && tray->launcher()->isVisible(); }));
    QWidget* launcher = tray->launcher();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(launcher->size(), QSize(TrayHost::launcherSize, TrayHost::launcherSize));
    // At the top, clear of the overlay's column at the right edge, whose cards would cover it.
    const QRect overlayColumn(area.right() + 1 - int(LayoutConstants::screenEdgePadding) - int(LayoutConstants::hudWidth),
                              area.top(), int(LayoutConstants::hudWidth), area.height());
    EXPECT_EQ(tray->launcherGeometry().top(), area.top() + 8);
    EXPECT_EQ(tray->launcherGeometry().right(), overlayColumn.left() - 8 - 1);
    EXPECT_FALSE(tray->launcherGeometry().intersects(overlayColumn));
    screenshot(QStringLiteral("launcher"));

    // A real click through the X server, as the user would, once the window manager shows it.
    ASSERT_TRUE(testDisplay().waitForWindow(
        [&](const ManagedWindow& window) { return window.id == std::uint32_t(launcher->winId()); }));
    const QPoint centre = tray->launcherGeometry().center();
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                  QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return tray->isPopoverVisible(); }));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(waitUntil([&] { return area.contains(tray->popover()->frameGeometry()); }))
        << tray->popover()->frameGeometry().x() << "," << tray->popover()->frameGeometry().y() << " "
        << tray->popover()->frameGeometry().width() << "x" << tray->popover()->frameGeometry().height();
    // It opens to the launcher's left, clear of the overlay's column.
    EXPECT_FALSE(tray->popover()->frameGeometry().intersects(overlayColumn));
    screenshot(QStringLiteral("launcher-popup"));
    tray->togglePopover();
    EXPECT_FALSE(tray->isPopoverVisible());
}

TEST_F(TrayHostTest, WithATrayHostThePopupOpensUnderTheIcon)
{
    KESTU_REQUIRE_X_DISPLAY();
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28", "--SetDockType",
                  "true", "--SetPartialStrut", "true", "--expand", "true", "--tint", "0x404040", "--transparent",
                  "true", "--alpha", "0"});
    ASSERT_TRUE(trayer.waitForStarted());
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    makeTray();
    // The icon's place is known once the tray has docked it.
    ASSERT_TRUE(waitUntil([&] { return tray->trayIconGeometry().isValid() && !tray->trayIconGeometry().isEmpty(); }));
    const QRect icon = tray->trayIconGeometry();
    waitUntil([] { return false; }, TrayHost::launcherDelay.count() + 500);
    EXPECT_FALSE(tray->launcher() && tray->launcher()->isVisible()) << "no launcher while a tray is there";
    screenshot(QStringLiteral("tray"));

    tray->togglePopover();
    ASSERT_TRUE(waitUntil([&] { return tray->isPopoverVisible(); }));
    EXPECT_GE(tray->popover()->frameGeometry().top(), icon.bottom()) << "under the icon";
    EXPECT_LE(tray->popover()->frameGeometry().top(), icon.bottom() + 40);
    screenshot(QStringLiteral("tray-popup"));
    tray->togglePopover();
    tray.reset();
    trayer.terminate();
    trayer.waitForFinished(3000);
}

// A click on the icon while the popup shows reaches the popup first, as a press outside it that
// closes it; the icon's own click that follows must not open it again. Any other close leaves
// the next click free: a user who pressed a button of the popup (they hide it) or Escape and
// clicks the icon at once gets the popup. Each close is followed by the icon's activation in
// the same turn of the event loop, well inside the guard.
TEST_F(TrayHostTest, OnlyTheCloseByAPressOutsideHoldsOffTheIconsNextClick)
{
    KESTU_REQUIRE_X_DISPLAY();
    makeTray();
    const auto open = [&] {
        return waitUntil([&] {
            if (!tray->isPopoverVisible())
                tray->togglePopover();
            return tray->isPopoverVisible();
        });
    };
    const struct {
        const char* what;
        std::function<void(QWidget&)> close;
        bool nextClickOpens;
    } cases[] = {
        {"hidden by one of its buttons", [](QWidget& popover) { popover.hide(); }, true},
        {"closed with Escape",
         [](QWidget& popover) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&popover, &escape);
         },
         true},
        {"a press inside, then hidden by the program",
         [](QWidget& popover) {
             const QPoint inside = popover.rect().center();
             QMouseEvent press(QEvent::MouseButtonPress, inside, popover.mapToGlobal(inside), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(&popover, &press);
             popover.hide();
         },
         true},
        {"closed by a press outside it (on the icon)",
         [](QWidget& popover) {
             const QPoint outside(popover.width() + 20, -20);
             QMouseEvent press(QEvent::MouseButtonPress, outside, popover.mapToGlobal(outside), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(&popover, &press);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open());
        c.close(*tray->popover());
        ASSERT_FALSE(tray->isPopoverVisible());
        tray->togglePopover();   // the icon's click
        EXPECT_EQ(tray->isPopoverVisible(), c.nextClickOpens);
        // The guard holds off only that one click: a later one opens the popup.
        EXPECT_TRUE(open());
        tray->togglePopover();
        ASSERT_FALSE(tray->isPopoverVisible());
    }
}

TEST(TrayHostPlacement, PopupOpensBesideTheIconInsideItsScreen)
{
    const QSize popup(380, 500);
    const TrayHost::ScreenArea left {QRect(0, 0, 1920, 1080), QRect(0, 28, 1920, 1052)};        // panel on top
    const TrayHost::ScreenArea bottomPanel {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1048)};  // panel at the bottom
    const TrayHost::ScreenArea right {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)};
    const struct {
        const char* what;
        QRect icon;
        QList<TrayHost::ScreenArea> screens;
        QPoint expected;
    } cases[] = {
        {"top right: under it, right edges aligned", QRect(1880, 2, 24, 24), {left}, QPoint(1904 - 380, 30)},
        {"top, at the right end: kept on screen", QRect(1900, 2, 24, 24), {left}, QPoint(1920 - 380, 30)},
        {"top left: moved right into the screen", QRect(4, 2, 24, 24), {left}, QPoint(0, 30)},
        {"bottom right: above it", QRect(1880, 1052, 24, 24), {bottomPanel}, QPoint(1904 - 380, 1052 - 4 - 500)},
        {"left edge, low: above, moved right", QRect(2, 900, 24, 24), {left}, QPoint(0, 900 - 4 - 500)},
        {"left edge, high: below", QRect(2, 100, 24, 24), {left}, QPoint(0, 128)},
        {"lower half, too little room above: moved down", QRect(1000, 530, 24, 24), {left}, QPoint(1024 - 380, 28)},
        {"pointer, no icon geometry", QRect(QPoint(700, 10), QSize(1, 1)), {left}, QPoint(701 - 380, 28)},
        {"second screen, top right", QRect(3170, 2, 24, 24), {left, right}, QPoint(3194 - 380, 30)},
        {"second screen, bottom left: stays on that screen", QRect(1922, 1000, 24, 24), {left, right},
         QPoint(1920, 1000 - 4 - 500)},
        {"no screens known", QRect(1880, 2, 24, 24), {}, QPoint(1904 - 380, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint placed = TrayHost::popoverPosition(c.icon, popup, c.screens);
        EXPECT_EQ(placed.x(), c.expected.x());
        EXPECT_EQ(placed.y(), c.expected.y());
    }
}
