// The transcript panel's window on the test X server: frames, pinning, closing.
#include "PanelTestState.h"
#include "PanelTestSupport.h"
#include "model/SettingsStore.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::test;

namespace {

// The test X screen is 1920×1080 with nothing reserved at its edges.
const QRect firstLaunchFrame(1920 - 420, 528, 400, 500);

// Fixture whose tests call panels.make() first and then drive the panel through the state. A
// second make() stands for the next start of the application, which finds the choices stored by
// the one before.
class TranscriptPanelControllerTest : public ::testing::Test {
protected:
    PanelTestState panels;

    // Shows the panel and waits until the X server has it at `expected` (or gives up).
    QRect showAndWaitFor(const QRect& expected)
    {
        // Needs an earlier panels.make(), since the state is dereferenced unchecked.
        AppState& state = *panels.state;
        state.transcriptPanelController().show(state);
        QWidget* panel = panels.panelController().panel();
        EXPECT_TRUE(waitForExposed(panel));
        // The outcome of the wait is dropped on purpose: the caller compares the returned frame,
        // so a mismatch reports the actual rectangle instead of a bare timeout.
        waitUntil([&] { return panels.panelController().currentFrame() == expected; });
        return panels.panelController().currentFrame();
    }

    nlohmann::json storedFrame() const
    {
        // A fresh UserDefaults on the same path shows what has reached the file, not just what
        // panels.defaults holds in memory.
        UserDefaults fromFile(panels.settingsPath());
        // An absent key becomes JSON null, which equals none of the frames the tests compare with.
        return fromFile.object(SettingsStore::Key::transcriptPanelFrame).value_or(nullptr);
    }
};

} // namespace

TEST_F(TranscriptPanelControllerTest, FirstLaunchOpensPinnedAtTheRightEdgeAndUnpinsInPlace)
{
    panels.make();
    // The frame spans x 1500 to 1900 and y 528 to 1028, which leaves 20 pixels free at the right
    // and 52 at the bottom.
    EXPECT_EQ(showAndWaitFor(firstLaunchFrame), firstLaunchFrame);
    QWidget* panel = panels.panelController().panel();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Transcript"));
    // The window manager sets this state in its own time, so it is polled, not read once.
    EXPECT_TRUE(waitUntil([&] { return hasNetWmState(panel->winId(), "_NET_WM_STATE_ABOVE"); }));

    panels.panelController().togglePin();
    EXPECT_TRUE(waitUntil([&] { return !hasNetWmState(panel->winId(), "_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(panel->isVisible());
    // The same widget as before: unpinning changes the open window and does not replace it.
    EXPECT_EQ(panels.panelController().panel(), panel);
    EXPECT_FALSE(UserDefaults(panels.settingsPath()).boolean(SettingsStore::Key::transcriptPanelPinned));

    // The next opening keeps the choice.
    panels.make();
    EXPECT_FALSE(panels.panelController().isPinned());
}

TEST_F(TranscriptPanelControllerTest, WindowManagerCloseSavesTheFrameAndRunsOnCloseOnce)
{
    AppState& state = panels.make();
    state.toggleTranscriptPanel();
    ASSERT_TRUE(state.isTranscriptVisible());
    QWidget* panel = panels.panelController().panel();
    ASSERT_TRUE(waitForExposed(panel));
    // Differs from the first-launch frame, so the stored values checked below can only come from
    // this move.
    panel->setGeometry(300, 200, 450, 520);
    ASSERT_TRUE(waitUntil([&] { return panels.panelController().currentFrame() == QRect(300, 200, 450, 520); }));

    // Attached after the opening, so it counts only the changes that the close brings.
    QSignalSpy visibility(&state, &AppState::isTranscriptVisibleChanged);
    // As its close button would: the window manager asks the panel to close.
    testDisplay().close(std::uint32_t(panel->winId()));
    ASSERT_TRUE(waitUntil([&] { return !panels.panelController().hasPanel(); }));
    EXPECT_TRUE(waitUntil([&] { return !state.isTranscriptVisible(); })) << "onClose did not run";
    // Leaves time for a second run to show up before the count is read.
    QTest::qWait(100);
    EXPECT_EQ(visibility.count(), 1) << "onClose ran more than once";
    EXPECT_EQ(storedFrame(), nlohmann::json({{"x", 300.0}, {"y", 200.0}, {"w", 450.0}, {"h", 520.0}}));
    EXPECT_FALSE(UserDefaults(panels.settingsPath()).boolean(SettingsStore::Key::transcriptPanelVisible));

    // A later hide has no panel: the flag is written again, the frame stays.
    panels.defaults->set(SettingsStore::Key::transcriptPanelVisible, true);
    // The flag was just set back to true, so the false read next must be written by this call.
    panels.panelController().hide();
    EXPECT_FALSE(UserDefaults(panels.settingsPath()).boolean(SettingsStore::Key::transcriptPanelVisible));
    EXPECT_EQ(storedFrame()["x"], 300.0);
}

TEST_F(TranscriptPanelControllerTest, HideThenShowReturnsToTheExactFrameWhateverIsStored)
{
    panels.make();
    showAndWaitFor(firstLaunchFrame);
    QWidget* panel = panels.panelController().panel();
    panel->setGeometry(250, 150, 500, 600);
    ASSERT_TRUE(waitUntil([&] { return panels.panelController().currentFrame() == QRect(250, 150, 500, 600); }));
    panels.panelController().hide();
    EXPECT_EQ(storedFrame(), nlohmann::json({{"x", 250.0}, {"y", 150.0}, {"w", 500.0}, {"h", 600.0}}));

    // Puts a different frame in the settings behind the controller's back; the next show must
    // still use the one from its own hide.
    panels.defaults->set(SettingsStore::Key::transcriptPanelFrame, {{"x", 10}, {"y", 10}, {"w", 300}, {"h", 300}});
    EXPECT_EQ(showAndWaitFor(QRect(250, 150, 500, 600)), QRect(250, 150, 500, 600));
}

// Frames written to the settings file before the application starts.
TEST_F(TranscriptPanelControllerTest, StoredFramesThatCannotBeUsedAsTheyAre)
{
    const struct {
        const char* name;
        nlohmann::json stored;
        // Unreadable frames fall back to the first-launch one, while readable ones are corrected.
        // A size of 50×-20 is raised to 280×200 in place. A frame centred at (2700, 1650), off the
        // 1920×1080 screen, is moved until its right and bottom edges touch the screen's: 1920 -
        // 400 = 1520 and 1080 - 500 = 580. One centred at (1900, 350) stays, though it reaches to
        // x 2100.
        QRect expected;
    } cases[] = {
        {"usable", {{"x", 100}, {"y", 120}, {"w", 420}, {"h", 480}}, QRect(100, 120, 420, 480)},
        {"missing h", {{"x", 100}, {"y", 120}, {"w", 420}}, firstLaunchFrame},
        {"x is text", {{"x", "100"}, {"y", 120}, {"w", 420}, {"h", 480}}, firstLaunchFrame},
        {"not a dictionary", nlohmann::json::array({100, 120, 420, 480}), firstLaunchFrame},
        {"beyond X", {{"x", 1e308}, {"y", 120}, {"w", 420}, {"h", 480}}, firstLaunchFrame},
        {"too small", {{"x", 100}, {"y", 120}, {"w", 50}, {"h", -20}}, QRect(100, 120, 280, 200)},
        {"on a monitor gone since", {{"x", 2500}, {"y", 1400}, {"w", 400}, {"h", 500}}, QRect(1520, 580, 400, 500)},
        {"centre still on screen", {{"x", 1700}, {"y", 100}, {"w", 400}, {"h", 500}}, QRect(1700, 100, 400, 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's state goes before the file is rewritten, and make() follows, so each
        // case starts from its own stored frame.
        panels.state.reset();
        writeFile(panels.settingsPath(), QByteArray::fromStdString(
                                             nlohmann::json {{SettingsStore::Key::transcriptPanelFrame, c.stored}}.dump()));
        panels.make();
        EXPECT_EQ(showAndWaitFor(c.expected), c.expected);
        // Opening changes nothing stored.
        EXPECT_EQ(storedFrame(), c.stored);
    }
}
