// The settings window as the window manager sees it: a fixed-size dialog, its place, one window
// kept across closing, brought to the front by show() and closed by the desktop's close keys.
#include "app/HotkeyManager.h"
#include "menubar/MenubarTestSupport.h"
#include "menubar/SettingsWindowController.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QTabWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include <utility>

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

// Real keys, as the X server delivers them to the focused window.
void pressKeys(const char* keys)
{
    const QStringList arguments = {QStringLiteral("key"), QString::fromLatin1(keys)};
    EXPECT_EQ(test::runProgram(QStringLiteral("xdotool"), arguments).exitCode, 0) << keys;
}

// The focus, once it is on `widget` or inside it (a recorder's focus is on its text field).
bool waitForFocusIn(QWidget* widget)
{
    return test::waitUntil([widget] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == widget || widget->isAncestorOf(focus));
    });
}

TEST(SettingsWindow, EscapeAndCtrlWCloseItAsItsCloseButtonDoes)
{
    UserDefaults& defaults = UserDefaults::standard();
    HotkeyManager hotkeys(defaults);
    SettingsWindowController controller(defaults, hotkeys);
    controller.show();
    QWidget* window = controller.window();
    auto* tabs = window->findChild<QTabWidget*>();
    for (const char* keys : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(keys);
        controller.show();
        ASSERT_TRUE(test::waitForActive(window));
        ASSERT_TRUE(waitForFocusIn(window));
        pressKeys(keys);
        EXPECT_TRUE(test::waitUntil([&] { return !window->isVisible(); }));
        EXPECT_EQ(controller.window(), window) << "kept for the next show()";
    }

    // Typed into a shortcut recorder, the same keys are the recorder's: Ctrl+W is recorded.
    tabs->setCurrentIndex(2);
    controller.show();
    ASSERT_TRUE(test::waitForActive(window));
    auto* query = window->findChild<QKeySequenceEdit*>(HotkeyManager::nameString(HotkeyManager::Name::adHocQuery));
    ASSERT_NE(query, nullptr);
    query->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitForFocusIn(query));
    pressKeys("ctrl+w");
    EXPECT_TRUE(test::waitUntil(
        [&] { return hotkeys.shortcut(HotkeyManager::Name::adHocQuery) == QKeySequence(Qt::CTRL | Qt::Key_W); }));
    EXPECT_TRUE(window->isVisible());
}

// Assistive tools name each recorder's field, where the focus is, after its row's label.
TEST(SettingsWindow, ShortcutFieldsAreNamedAfterTheirRows)
{
    HotkeyManager hotkeys(UserDefaults::standard());
    SettingsWindowController controller(UserDefaults::standard(), hotkeys);
    controller.show();
    QWidget* window = controller.window();
    window->findChild<QTabWidget*>()->setCurrentIndex(2);
    ASSERT_TRUE(test::waitForActive(window));
    for (const auto& [name, label] : {std::pair(HotkeyManager::Name::adHocQuery, "Ad-Hoc Query"),
                                      std::pair(HotkeyManager::Name::captureScreenshot, "Capture Screenshot")}) {
        SCOPED_TRACE(label);
        auto* field = window->findChild<QKeySequenceEdit*>(HotkeyManager::nameString(name));
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitForFocusIn(field));
        EXPECT_EQ(test::readAccessible(QApplication::focusWidget()).name, label);
        // And the text field inside it that shows the combination.
        EXPECT_EQ(test::readAccessible(field->findChild<QLineEdit*>()).name, label);
    }
}

} // namespace
