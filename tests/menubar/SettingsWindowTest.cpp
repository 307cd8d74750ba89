// The settings window as the window manager sees it: a fixed-size dialog, its place, one window
// kept across closing, and brought to the front by show().
#include "app/HotkeyManager.h"
#include "menubar/MenubarTestSupport.h"
#include "menubar/SettingsWindowController.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QTabWidget>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

TEST(SettingsWindow, IsCentredKeptAcrossClosingAndRaisedByShow)
{
    HotkeyManager hotkeys(UserDefaults::standard());
    SettingsWindowController controller(UserDefaults::standard(), hotkeys);
    controller.hide();   // nothing to hide yet: no window is made
    EXPECT_EQ(controller.window(), nullptr);

    controller.show();
    QWidget* window = controller.window();
    ASSERT_TRUE(test::waitForActive(window));
    EXPECT_EQ(window->windowTitle(), "Kestu Settings");
    const QRect placed = test::expectCentred(window, QSize(520, 500));
    test::expectFixedSizeDialog(window, QSize(520, 500));
    auto* tabs = window->findChild<QTabWidget*>();
    EXPECT_TRUE(test::waitUntil([&] { return tabs->size() == QSize(500, 500); }))
        << tabs->width() << "x" << tabs->height();
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels << tabs->tabText(i);
    EXPECT_EQ(labels, QStringList({"General", "AWS", "Shortcuts", "Knowledge Base"}));
    EXPECT_EQ(tabs->currentIndex(), 0);

    // Moved and on another tab, closed by the window manager, shown again.
    tabs->setCurrentIndex(1);
    window->move(100, 120);
    // Moved once the X server has it elsewhere and Qt has heard where.
    ASSERT_TRUE(test::waitUntil([&] {
        const QRect x = test::xGeometry(window);
        return x.topLeft() != placed.topLeft() && x == window->geometry();
    }));
    const QRect moved = test::xGeometry(window);
    test::testDisplay().close(std::uint32_t(window->winId()));
    ASSERT_TRUE(test::waitUntil([&] { return !window->isVisible(); }));
    controller.show();
    ASSERT_TRUE(test::waitForExposed(window));
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(test::waitUntil([&] { return test::xGeometry(window) == moved; }))
        << "at " << test::xGeometry(window).x() << "," << test::xGeometry(window).y();
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(test::waitUntil([] { return test::managedWindowsTitled(QStringLiteral("Kestu Settings")) == 1; }))
        << test::managedWindowsTitled(QStringLiteral("Kestu Settings"));

    // Behind another window, show() brings it to the front with the focus.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another application"));
    other.resize(800, 700);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(test::waitForActive(&other));
    controller.show();
    EXPECT_TRUE(test::waitForActive(window));
    EXPECT_EQ(test::managedWindowsTitled(QStringLiteral("Kestu Settings")), 1);
}

} // namespace
