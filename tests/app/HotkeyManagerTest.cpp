// The global shortcuts on the test process's X server, pressed with xdotool while a window
// of another client has the focus. A key no shortcut holds goes to that window: its arrival
// shows that the key was not caught.
#include "app/HotkeyManager.h"
#include "platform/x11/X11GlobalShortcuts.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"
#include "support/TestInput.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <xcb/xcb.h>

using namespace kestu;
using kestu::test::waitUntil;
using kestu::test::xdotool;
using Name = HotkeyManager::Name;

namespace {

// Lets the key events of the X server reach the application, for what must not come of them.
void settle(int ms = 300)
{
    QTest::qWait(ms);
}

class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(client.isConnected());
        // Another application's window has the focus, as when the user works elsewhere.
        other = client.create({.title = QStringLiteral("Other application"), .geometry = {100, 100, 300, 200}});
        client.watchInput(other);
        ASSERT_TRUE(client.activate(other));
    }

    std::unique_ptr<HotkeyManager> makeManager()
    {
        auto manager = std::make_unique<HotkeyManager>(defaults);
        QObject::connect(manager.get(), &HotkeyManager::queryTriggered, [this] { ++queries; });
        QObject::connect(manager.get(), &HotkeyManager::screenshotTriggered, [this] { ++screenshots; });
        return manager;
    }

    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("settings.json"))};
    test::TestXClient client {qgetenv("DISPLAY")};
    std::uint32_t other = 0;
    int queries = 0;
    int screenshots = 0;
};

TEST_F(HotkeyManagerTest, NothingIsRecordedOnAFirstLaunch)
{
    auto manager = makeManager();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_FALSE(HotkeyManager::hasAdHocQueryShortcut(defaults));
    EXPECT_FALSE(HotkeyManager::hasScreenshotShortcut(defaults));
    EXPECT_EQ(manager->shortcutText(Name::adHocQuery), QString());
    EXPECT_FALSE(manager->shortcutError(Name::adHocQuery));

    ASSERT_TRUE(xdotool({"key", "ctrl+alt+q"}));
    EXPECT_TRUE(client.keyPressed(other, XK_q));
    EXPECT_EQ(queries + screenshots, 0);
}

TEST_F(HotkeyManagerTest, FiresOnReleaseOnceWhateverTheLockKeys)
{
    defaults.set(HotkeyManager::defaultsKey(Name::adHocQuery), "Ctrl+Alt+Q");
    auto manager = makeManager();
    EXPECT_TRUE(HotkeyManager::hasAdHocQueryShortcut(defaults));
    EXPECT_EQ(manager->shortcutText(Name::adHocQuery), QKeySequence("Ctrl+Alt+Q").toString(QKeySequence::NativeText));

    // The same press and release with each lock key on.
    for (const char* lock : {"", "Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE(lock);
        if (*lock) {
            ASSERT_TRUE(xdotool({"key", lock}));
        }
        const int before = queries;
        ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+q"}));
        settle();
        EXPECT_EQ(queries, before) << "fired on the press";
        ASSERT_TRUE(xdotool({"keyup", "ctrl+alt+q"}));  // the modifiers go up first
        EXPECT_TRUE(waitUntil([&] { return queries == before + 1; }));
        if (*lock) {
            ASSERT_TRUE(xdotool({"key", lock}));
        }
    }

    // Held for 1.5 s, with the server's auto-repeat: one release, one firing.
    const int before = queries;
    ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+q"}));
    settle(1500);
    ASSERT_TRUE(xdotool({"keyup", "q"}));
    ASSERT_TRUE(xdotool({"keyup", "ctrl+alt"}));
    EXPECT_TRUE(waitUntil([&] { return queries > before; }));
    settle();
    EXPECT_EQ(queries, before + 1);

    // Other combinations of the same key are left alone: the focused window gets them.
    for (const char* combination : {"ctrl+q", "q", "ctrl+shift+alt+q"}) {
        ASSERT_TRUE(xdotool({"key", combination}));
        EXPECT_TRUE(client.keyPressed(other, XK_q)) << combination;
    }
    EXPECT_EQ(queries, before + 1);
    EXPECT_EQ(screenshots, 0);
}

TEST_F(HotkeyManagerTest, ChangedAndClearedAtRunTime)
{
    auto manager = makeManager();
    QSignalSpy changed(manager.get(), &HotkeyManager::shortcutChanged);

    manager->setShortcut(Name::captureScreenshot, QKeySequence("Ctrl+Alt+S"));
    EXPECT_EQ(defaults.string(HotkeyManager::defaultsKey(Name::captureScreenshot)), "Ctrl+Alt+S");
    EXPECT_TRUE(HotkeyManager::hasScreenshotShortcut(defaults));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    EXPECT_TRUE(waitUntil([&] { return screenshots == 1; }));

    manager->setShortcut(Name::captureScreenshot, QKeySequence("Ctrl+Shift+F5"));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    EXPECT_TRUE(client.keyPressed(other, XK_s)) << "the old combination is still held";
    EXPECT_EQ(screenshots, 1) << "the old combination still fires";
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F5"}));
    EXPECT_TRUE(waitUntil([&] { return screenshots == 2; }));

    // A clearing the settings file cannot take leaves the shortcut stored and working.
    {
        test::FileSizeLimit unwritable(1);
        ASSERT_TRUE(unwritable.active());
        EXPECT_FALSE(manager->clearShortcut(Name::captureScreenshot));
    }
    EXPECT_TRUE(HotkeyManager::hasScreenshotShortcut(defaults));
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F5"}));
    EXPECT_TRUE(waitUntil([&] { return screenshots == 3; })) << "stored but no longer grabbed";

    manager->clearShortcut(Name::captureScreenshot);
    EXPECT_FALSE(HotkeyManager::hasScreenshotShortcut(defaults));
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F5"}));
    EXPECT_TRUE(client.keyPressed(other, XK_F5)) << "still held after the clearing";
    EXPECT_EQ(screenshots, 3);
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(changed.count(), 3);

    // A second manager of the same store finds nothing: the clearing was stored.
    manager.reset();
    auto again = makeManager();
    EXPECT_TRUE(again->shortcut(Name::captureScreenshot).isEmpty());
}

TEST_F(HotkeyManagerTest, ACombinationAnotherClientHoldsIsRefused)
{
    ASSERT_TRUE(client.grabKey('t', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    client.sync();

    // Stored before: the name keeps its error, the other name works.
    defaults.set(HotkeyManager::defaultsKey(Name::adHocQuery), "Ctrl+Alt+T");
    defaults.set(HotkeyManager::defaultsKey(Name::captureScreenshot), "Ctrl+Alt+S");
    auto manager = makeManager();
    ASSERT_TRUE(manager->shortcutError(Name::adHocQuery));
    EXPECT_EQ(manager->shortcutError(Name::adHocQuery)->code(), ShortcutError::Code::combinationTaken);
    EXPECT_EQ(manager->shortcutError(Name::adHocQuery)->description(), "Another application uses this shortcut.");
    EXPECT_FALSE(manager->shortcutError(Name::captureScreenshot));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    EXPECT_TRUE(waitUntil([&] { return screenshots == 1; }));

    // Recorded now: refused, nothing stored, the previous combination kept and still firing.
    try {
        manager->setShortcut(Name::captureScreenshot, QKeySequence("Ctrl+Alt+T"));
        ADD_FAILURE() << "a taken combination was accepted";
    } catch (const ShortcutError& error) {
        EXPECT_EQ(error.code(), ShortcutError::Code::combinationTaken);
    }
    EXPECT_EQ(defaults.string(HotkeyManager::defaultsKey(Name::captureScreenshot)), "Ctrl+Alt+S");
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    EXPECT_TRUE(waitUntil([&] { return screenshots == 2; }));

    // Choosing a free combination for the failed name clears its error.
    QSignalSpy errorChanged(manager.get(), &HotkeyManager::shortcutErrorChanged);
    manager->setShortcut(Name::adHocQuery, QKeySequence("Ctrl+Alt+Y"));
    EXPECT_FALSE(manager->shortcutError(Name::adHocQuery));
    EXPECT_EQ(errorChanged.count(), 1);
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+y"}));
    EXPECT_TRUE(waitUntil([&] { return queries == 1; }));
}

TEST_F(HotkeyManagerTest, ARecorderWithTheFocusReceivesTheKeysWhileSuspended)
{
    defaults.set(HotkeyManager::defaultsKey(Name::adHocQuery), "Ctrl+Alt+Q");
    auto manager = makeManager();

    QLineEdit recorder;
    recorder.show();
    // Once the window manager shows it (in its own time), made active as a user's click would.
    ASSERT_TRUE(client.activate(std::uint32_t(recorder.winId())));
    ASSERT_TRUE(waitUntil([&] { return recorder.hasFocus(); }));

    struct KeyWatch : QObject {
        QList<int> pressed;   // Qt keys, in order
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress)
                pressed << static_cast<QKeyEvent*>(e)->key();
            return false;
        }
    } watch;
    recorder.installEventFilter(&watch);

    manager->setGrabsSuspended(true);
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+q"}));
    EXPECT_TRUE(waitUntil([&] { return watch.pressed.count(Qt::Key_Q) == 1; }));
    // A new combination is tried and stored while suspended, but not held yet: the field gets it.
    manager->setShortcut(Name::adHocQuery, QKeySequence("Ctrl+Alt+W"));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+w"}));
    EXPECT_TRUE(waitUntil([&] { return watch.pressed.count(Qt::Key_W) == 1; }));
    EXPECT_EQ(queries, 0);

    manager->setGrabsSuspended(false);
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+w"}));
    EXPECT_TRUE(waitUntil([&] { return queries == 1; }));
}

TEST_F(HotkeyManagerTest, FollowsAKeymapChange)
{
    defaults.set(HotkeyManager::defaultsKey(Name::adHocQuery), "Ctrl+Alt+Q");
    auto manager = makeManager();

    // Move "q" to another key, as a layout switch does; xdotool then presses that key.
    QProcess xmodmap;
    xmodmap.start(QStringLiteral("xmodmap"), {QStringLiteral("-pke")});
    ASSERT_TRUE(xmodmap.waitForFinished(30000));
    const QByteArray original = xmodmap.readAllStandardOutput();
    auto remap = [](const QString& expression) {
        return QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), expression}) == 0;
    };
    ASSERT_TRUE(remap("keycode 24 = w W"));
    ASSERT_TRUE(remap("keycode 25 = q Q"));
    // The program takes the moved key once it has seen the change; a press before that goes to
    // the focused window, and the user presses again.
    const auto pressFires = [&] {
        const int before = queries;
        EXPECT_TRUE(xdotool({"key", "ctrl+alt+q"}));
        waitUntil([&] { return queries > before || client.keyPressed(other, XK_q, 0); });
        return queries > before;
    };
    EXPECT_TRUE(waitUntil(pressFires));
    EXPECT_EQ(queries, 1);

    // Put the keymap back for the tests that follow.
    for (const QByteArray& line : original.split('\n'))
        if (line.startsWith("keycode  24 ") || line.startsWith("keycode  25 "))
            remap(QString::fromLatin1(line));
}

TEST(GlobalShortcutKeys, QtKeysMapToXKeysyms)
{
    const struct {
        Qt::Key key;
        std::optional<std::uint32_t> keysym;
    } cases[] = {
        {Qt::Key_Q, 0x71},        {Qt::Key_5, 0x35},      {Qt::Key_Slash, 0x2f},
        {Qt::Key_F1, 0xffbe},     {Qt::Key_F12, 0xffc9},  {Qt::Key_Escape, 0xff1b},
        {Qt::Key_Space, 0x20},    {Qt::Key_Odiaeresis, 0xf6}, {Qt::Key_Delete, 0xffff},
        {Qt::Key_Control, std::nullopt}, {Qt::Key_unknown, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(X11GlobalShortcuts::keysym(c.key), c.keysym) << QKeySequence(c.key).toString().toStdString();
    EXPECT_EQ(X11GlobalShortcuts::modifierMask(Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier),
              XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
}

// Without an X display (Wayland without XWayland, offscreen) nothing crashes: the stored
// combination reports noX11Display and the manager still answers. Runs this program again as a
// child on the offscreen platform.
TEST(HotkeyManagerWithoutX11, ReportsNoDisplay)
{
    if (qEnvironmentVariableIsSet("KESTU_HOTKEY_CHILD")) {
        UserDefaults defaults(qEnvironmentVariable("KESTU_HOTKEY_CHILD"));
        HotkeyManager manager(defaults);
        ASSERT_FALSE(manager.isAvailable());
        ASSERT_TRUE(manager.shortcutError(Name::adHocQuery));
        EXPECT_EQ(manager.shortcutError(Name::adHocQuery)->code(), ShortcutError::Code::noX11Display);
        EXPECT_EQ(manager.shortcutError(Name::adHocQuery)->description(), "Global shortcuts need an X11 session.");
        EXPECT_FALSE(manager.shortcutError(Name::captureScreenshot));
        EXPECT_THROW(manager.setShortcut(Name::captureScreenshot, QKeySequence("Ctrl+Alt+S")), ShortcutError);
        EXPECT_FALSE(HotkeyManager::hasScreenshotShortcut(defaults));
        manager.setGrabsSuspended(true);
        manager.clearShortcut(Name::adHocQuery);
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults(path).set(HotkeyManager::defaultsKey(Name::adHocQuery), "Ctrl+Alt+Q");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KESTU_HOTKEY_CHILD"), path);
    environment.insert(QStringLiteral("KESTU_TEST_WORLD_GIVEN"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HotkeyManagerWithoutX11.ReportsNoDisplay")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
