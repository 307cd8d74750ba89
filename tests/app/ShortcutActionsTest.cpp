// The two global shortcuts of a running application, pressed with xdotool while another
// client's window has the focus.
#include "AppStateFixture.h"
#include "app/HotkeyManager.h"
#include "support/TestEnvironment.h"
#include "support/TestInput.h"
#include "support/TestXDisplay.h"

#include <QProcess>

using namespace kestu;
using namespace kestu::test;

namespace {

using ShortcutActionsTest = AppStateFixture;

// Gives the focus to a window of another X client, stores two key combinations and builds the
// application, so that each xdotool press has to arrive as a global shortcut. The first press
// shows the query window and the same press again hides it. The capture press, with no window
// chosen, yields a card and leaves the screenshot count at zero.
TEST_F(ShortcutActionsTest, TheQuestionShortcutTogglesTheWindowAndTheCaptureShortcutNeedsASelection)
{
    KESTU_REQUIRE_X_DISPLAY();
    TestXClient client(qgetenv("DISPLAY"));
    const std::uint32_t other = client.create({.title = QStringLiteral("Other application")});
    ASSERT_TRUE(client.activate(other));

    // Both combinations are in the defaults before make() builds the application that is to answer
    // them.
    defaults->set(HotkeyManager::defaultsKey(HotkeyManager::Name::adHocQuery), "Ctrl+Alt+Q");
    defaults->set(HotkeyManager::defaultsKey(HotkeyManager::Name::captureScreenshot), "Ctrl+Alt+S");
    AppState& s = make();

    ASSERT_TRUE(xdotool({"key", "ctrl+alt+q"}));
    ASSERT_TRUE(waitUntil([&] { return log->queryVisible; }));
    EXPECT_EQ(log->count("query.show(0)"), 1);
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+q"}));
    ASSERT_TRUE(waitUntil([&] { return !log->queryVisible; }));
    EXPECT_EQ(log->count("query.hide"), 1);

    // No window chosen: the card says so, nothing is captured.
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    ASSERT_TRUE(waitUntil([&] { return !s.activeCards().isEmpty(); }));
    EXPECT_EQ(s.activeCards().first().title, "No window selected");
    EXPECT_EQ(s.activeCards().first().body, "Pick a window from the menu bar first.");
    EXPECT_EQ(s.screenshotCount(), 0);
}

} // namespace
