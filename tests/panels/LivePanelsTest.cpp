// The panels with the live parts of the application state: a question typed in the question
// window answered by the (fake) model service, microphone switches on an audio server of the
// test's own, and real windows listed, chosen and captured.
#include "PanelTestState.h"
#include "PanelTestSupport.h"
#include "audio/AudioDeviceManager.h"
#include "insight/ScreenshotManager.h"
#include "model/SettingsStore.h"
#include "panels/HUDCardStore.h"
#include "panels/HUDPanelController.h"
#include "panels/TranscriptListModel.h"
#include "panels/TranscriptListView.h"
#include "panels/TranscriptRowDelegate.h"
#include "panels/TranscriptToolbar.h"
#include "support/TestInput.h"
#include "panels/TranscriptView.h"
#include "panels/WindowPickerPopup.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::test;

namespace {

// Fixture for the tests below. Each test assigns state from panels.make() first, because open()
// dereferences it, and view stays null until open() has found it. Both pointers only borrow: state
// refers to what panels.make() returned, and view is a child of the panel's widget.
class LivePanelsTest : public ::testing::Test {
protected:
    PanelTestState panels;
    AppState* state = nullptr;
    TranscriptView* view = nullptr;

    // Shows the transcript panel and looks up its view once the window is exposed. It returns void
    // because ASSERT_TRUE leaves a function with a plain return, which also means that a failed
    // wait ends open() only and not the calling test.
    void open()
    {
        state->transcriptPanelController().show(*state);
        QWidget* panel = panels.panelController().panel();
        ASSERT_TRUE(waitForExposed(panel));
        view = panel->findChild<TranscriptView*>();
    }

    // Finds a toolbar child by object name and type, or gives null if none matches. It goes
    // through view, so open() has to come first. The QWidget default serves checks that need no
    // special type, such as the badge's accessible name.
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        return view->toolbar()->findChild<T*>(QString::fromLatin1(name));
    }
};

} // namespace

TEST_F(LivePanelsTest, AnAltReturnQuestionIsAnsweredInTheOverlayAndTypedIntoTheTranscript)
{
    FakeConverseServer server;
    ASSERT_TRUE(server.start());
    AwsTestFiles files;
    files.useStaticProfile();
    files.pointAt(server);
    // The reply is queued before the question is sent, so the server has it ready when the request
    // comes. Its TITLE text is what the card's title is compared with at the end.
    server.enqueue(FakeConverseServer::textReply({QStringLiteral("TITLE: Friday it is\nBODY: The team agreed.")}));

    // The overlay factory is replaced with one that builds a real HUDPanelController. The
    // static_cast of hudController() further down is valid only because of this.
    state = &panels.make([](AppStateConfig& config) {
        config.panels.makeOverlay = [] { return std::make_unique<HUDPanelController>(); };
    });
    open();
    state->showQueryInput();
    QWidget* window = panels.queryController().panel();
    ASSERT_TRUE(waitForActive(window));
    // The editor takes the focus a moment after the window opens.
    ASSERT_TRUE(waitUntil([&] {
        const auto* editor = window->findChild<QPlainTextEdit*>();
        return editor && editor->hasFocus();
    }));
    ASSERT_TRUE(xKeysTo(window, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                 QStringLiteral("Why Friday?")}));
    ASSERT_TRUE(xKeysTo(window, {QStringLiteral("key"), QStringLiteral("alt+Return")}));

    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_FALSE(panels.queryController().isVisible());
    EXPECT_TRUE(server.requests().first().body.contains("Why Friday?"));
    const TranscriptListModel& model = *view->transcriptModel();
    // Guards the index below: with no rows, rowCount() - 1 would be -1.
    ASSERT_GE(model.rowCount(), 1);
    EXPECT_EQ(model.line(model.rowCount() - 1).speaker, TranscriptLine::Speaker::userTyped);
    EXPECT_EQ(model.line(model.rowCount() - 1).text, QStringLiteral("Why Friday?"));

    auto& overlay = static_cast<HUDPanelController&>(state->hudController());
    // The server having seen the request does not mean that the reply has become a card, so this
    // waits. It also keeps last() from being called on an empty list.
    ASSERT_TRUE(waitUntil([&] { return !overlay.cardStore().cards().isEmpty(); }));
    EXPECT_EQ(overlay.cardStore().cards().last().title, QStringLiteral("Friday it is"));
    EXPECT_EQ(overlay.cardStore().cards().last().source, InsightCard::Source::adHoc);
    EXPECT_TRUE(overlay.hasPanel());
}

TEST_F(LivePanelsTest, MicrophoneChoicesStoreOnSuccessAndAFailedSwitchShowsTheOldOne)
{
    PrivatePulseServer audio({QStringLiteral("module-null-sink sink_name=speaker")});
    ASSERT_TRUE(audio.isRunning());
    // The number returned is kept because unload-module takes it later to make this microphone
    // disappear; a negative one means that adding it failed.
    const int desk = audio.addSource(QStringLiteral("desk_mic"), QStringLiteral("Desk"));
    const int usb = audio.addSource(QStringLiteral("usb_mic"), QStringLiteral("USB"));
    ASSERT_GE(desk, 0);
    ASSERT_GE(usb, 0);
    state = &panels.make();
    awaitTask(state->audioDeviceManager().ready());
    open();
    auto* picker = part<QComboBox>("micPicker");
    // The test is > 0 and not >= 0 because row 0 is "System Default", while findData() gives -1
    // for a microphone that is not listed yet.
    ASSERT_TRUE(waitUntil([&] { return picker->findData(QStringLiteral("usb_mic")) > 0 && picker->findData(QStringLiteral("desk_mic")) > 0; }));
    // Builds a new UserDefaults over the settings path at each call, so the checks look at what
    // was stored and not at the state's own idea of the choice. The result is empty when nothing
    // is stored.
    const auto stored = [&] { return UserDefaults(panels.settingsPath()).string(SettingsStore::Key::selectedMicDeviceUID); };

    // Without a session a choice is taken and stored at once; "System Default" forgets it.
    Q_EMIT picker->activated(picker->findData(QStringLiteral("desk_mic")));
    ASSERT_TRUE(waitUntil([&] { return state->audioDeviceManager().selectedDeviceUID() == QStringLiteral("desk_mic"); }));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Desk"));
    EXPECT_EQ(stored(), QStringLiteral("desk_mic"));
    // The signal is emitted by hand because QComboBox sends activated only for a user's choice;
    // setCurrentIndex() would change the row without it.
    Q_EMIT picker->activated(0);
    ASSERT_TRUE(waitUntil([&] { return !state->audioDeviceManager().selectedDeviceUID(); }));
    EXPECT_EQ(picker->currentText(), QStringLiteral("System Default"));
    EXPECT_FALSE(stored());

    // During a session, a switch to a microphone that left after the list was shown, with no
    // other input to fall back on, fails: the picker keeps showing the choice in force.
    ASSERT_TRUE(audio.pactl({QStringLiteral("unload-module"), QString::number(desk)}));
    ASSERT_TRUE(waitUntil([&] { return picker->findData(QStringLiteral("desk_mic")) < 0; }));
    state->setIsSessionActive(true);
    // The row is looked up while the microphone is still listed; once the list drops it,
    // findData() would give -1.
    const int usbRow = picker->findData(QStringLiteral("usb_mic"));
    ASSERT_TRUE(audio.pactl({QStringLiteral("unload-module"), QString::number(usb)}));
    Q_EMIT picker->activated(usbRow); // before the list heard of it
    EXPECT_EQ(picker->currentText(), QStringLiteral("System Default")) << "the choice in force while the switch runs";
    ASSERT_TRUE(waitUntil([&] { return !state->activeCards().isEmpty(); }));
    EXPECT_EQ(state->activeCards().last().title, QStringLiteral("Microphone lost"));
    ASSERT_TRUE(waitUntil([&] { return picker->findData(QStringLiteral("usb_mic")) < 0; }));
    EXPECT_FALSE(state->audioDeviceManager().selectedDeviceUID());
    EXPECT_EQ(picker->currentText(), QStringLiteral("System Default"));
    EXPECT_FALSE(stored());
    state->setIsSessionActive(false);
}

TEST_F(LivePanelsTest, RealWindowsAreListedChosenAndCaptured)
{
    TestXClient client(qgetenv("DISPLAY"));
    ASSERT_TRUE(client.isConnected());
    const QColor green(30, 160, 90);
    TestWindow shown;
    shown.title = QStringLiteral("Budget sheet");
    shown.instanceName = "sheets";
    shown.className = "Sheets";
    shown.geometry = QRect(40, 40, 400, 300);
    shown.colour = green;
    const std::uint32_t id = client.create(shown);
    client.sync();

    state = &panels.make();
    const QString folder = panels.dir.path() + QStringLiteral("/session/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    state->screenshotManager().setDirectory(folder);
    state->setIsSessionActive(true);
    open();

    // The picker lists the window with a thumbnail of its colour.
    QTest::mouseClick(part<QAbstractButton>("windowPickerButton"), Qt::LeftButton);
    WindowPickerPopup* picker = view->toolbar()->windowPicker();
    ASSERT_NE(picker, nullptr);
    QListView* list = picker->list();
    // Stays -1 until the wait below finds the window's entry, so a row of 0 or more means found.
    int row = -1;
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            if (list->model()->index(i, 0).data().toString() == QStringLiteral("Sheets — Budget sheet"))
                row = i;
        }
        return row >= 0 && !state->isLoadingThumbnails();
    }));
    // The entry must be scrolled into view first, since the grab and the click below both use its
    // rectangle within the viewport.
    list->scrollTo(list->model()->index(row, 0));
    const auto thumbnailPixels = [&] {
        const QImage rowShot = list->viewport()->grab(list->visualRect(list->model()->index(row, 0))).toImage();
        return countPixels(rowShot, QRect(6, 6, 80, 50), green, 20);
    };
    // The area examined holds 80 × 50 = 4000 pixels and more than 2400 must match, so up to 40
    // percent may be something other than the window's colour.
    EXPECT_TRUE(waitUntil([&] { return thumbnailPixels() > 60 * 40; }))
        << thumbnailPixels() << " pixels of the thumbnail's colour";
    const QRect rowRect = list->visualRect(list->model()->index(row, 0));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect.center());
    EXPECT_EQ(state->selectedWindowID(), id);
    EXPECT_EQ(UserDefaults(panels.settingsPath()).integer(SettingsStore::Key::selectedWindowID), std::int64_t(id));

    // Capture: a JPEG in the session folder, the badge, a transcript row with the picture.
    QTest::mouseClick(part<QAbstractButton>("captureButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->transcriptModel()->rowCount() == 1; }));
    EXPECT_EQ(state->screenshotCount(), 1);
    EXPECT_EQ(part("screenshotBadge")->accessibleName(), QStringLiteral("1"));
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.jpg")});
    ASSERT_EQ(files.size(), 1);
    const QImage saved(folder + u'/' + files.first());
    EXPECT_EQ(saved.size(), QSize(400, 300));
    // The square covers x 150 to 249 and y 100 to 199, the middle of the 400×300 picture. All
    // 10000 pixels must match, with a small tolerance because JPEG is lossy.
    EXPECT_EQ(countPixels(saved, QRect(150, 100, 100, 100), green, 12), 100 * 100);
    EXPECT_EQ(view->transcriptModel()->line(0).text, QStringLiteral("[Screenshot captured]"));
    TranscriptListView* transcript = view->transcriptList();
    // thumbnailRect() is relative to the row's corner, so it is moved by the row's position to fit
    // the viewport grab below.
    const QRect picture = transcript->rowDelegate().thumbnailRect(*view->transcriptModel(), 0).translated(
        transcript->visualRect(view->transcriptModel()->index(0)).topLeft());
    // The smaller scale wins: 240/400 is 0.6 and 160/300 is 0.533, so the height becomes 160 and
    // the width 400 × 0.533, about 213.
    EXPECT_EQ(picture.size(), QSize(213, 160)) << "400×300 fitted into 240×160";
    EXPECT_TRUE(waitUntil([&] {
        return countPixels(transcript->viewport()->grab().toImage(), picture.adjusted(4, 4, -4, -4), green, 20) >
               190 * 140;
    })) << "the row shows the window's picture";

    // The window closes: after a refresh its selection is refused.
    client.destroy(id);
    client.sync();
    state->refreshWindowsWithThumbnails();
    // Both conditions are needed: loading may read as finished with the old list still in place,
    // and the missing id proves that the new one arrived.
    ASSERT_TRUE(waitUntil([&] {
        return !state->isLoadingThumbnails() &&
               std::none_of(state->availableWindows().cbegin(), state->availableWindows().cend(),
                            [id](const WindowInfo& w) { return w.id == id; });
    }));
    QTest::mouseClick(part<QAbstractButton>("captureButton"), Qt::LeftButton);
    // There is no wait here: the refusal must have added its card by the time the click returns.
    ASSERT_FALSE(state->activeCards().isEmpty());
    EXPECT_EQ(state->activeCards().last().title, QStringLiteral("Window unavailable"));
    EXPECT_FALSE(state->selectedWindowID());
}
