// The transcript panel's toolbar: line count, pin, audio controls, microphone picker, window
// row, Capture and Chat, and the window picker.
#include "PanelTestState.h"
#include "PanelTestSupport.h"
#include "model/SettingsStore.h"
#include "model/StandardColors.h"
#include "panels/TranscriptToolbar.h"
#include "panels/TranscriptView.h"
#include "panels/WindowPickerPopup.h"
#include "support/AudioTestSupport.h"
#include "support/TestInput.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <map>

using namespace kestu;
using namespace kestu::test;

namespace {

// Each test gets a fresh fixture, and open() turns it into a shown panel: it makes the state if
// the test has not, shows the transcript panel and finds the toolbar inside it. After that the
// tests change `state` through its setters or click parts found by object name, then read the
// widgets back. Most checks follow the change directly, because the toolbar answers in the same
// call; whatever passes through the display, the audio server or a window listing is polled with
// waitUntil.
class TranscriptToolbarTest : public ::testing::Test {
protected:
    PanelTestState panels;
    // Null until open() or the test itself makes it. A test that needs a session or a selection in
    // place before the panel first appears sets this first, and open() then keeps it.
    AppState* state = nullptr;
    TranscriptToolbar* toolbar = nullptr;

    // The ASSERT leaves this helper, not the calling test. If the panel is never exposed,
    // `toolbar` stays null and the next part() call goes through a null pointer.
    void open()
    {
        if (!state)
            state = &panels.make();
        state->transcriptPanelController().show(*state);
        QWidget* panel = panels.panelController().panel();
        ASSERT_TRUE(waitForExposed(panel));
        toolbar = panel->findChild<TranscriptView*>()->toolbar();
    }

    // Looks a part up by object name below the toolbar, hidden parts included. It gives null when
    // the name is unknown or the widget is not a T, and most callers use the result unchecked, so
    // renaming an object in the toolbar crashes these tests rather than failing an expectation.
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        return toolbar->findChild<T*>(QString::fromLatin1(name));
    }

    // Reads the name given to assistive tools, not the painted text, so each label checked this
    // way has to keep its accessible name in step with what it shows.
    QString text(const char* name) const { return part(name)->accessibleName(); }

    QStringList micEntries() const
    {
        QStringList entries;
        auto* picker = part<QComboBox>("micPicker");
        for (int i = 0; i < picker->count(); ++i)
            entries << picker->itemText(i);
        return entries;
    }

    // Pixels of the gauge's middle row in the colour's hue.
    int gaugeFill(const char* name, const QColor& colour) const
    {
        // The strip is one pixel high, so the number of matching pixels is the filled width. The
        // colour has to be the one expected at that level: a gauge filled in another hue counts as
        // 0.
        QWidget* gauge = part(name);
        return countHue(gauge->grab().toImage(), QRect(0, 2, gauge->width(), 1), colour);
    }
};

} // namespace

// The count has no singular, so one line reads "1 lines". The pin's tooltip names what a click
// will do while its symbol shows the present state, which is why a pinned panel pairs "Unpin
// window" with pin.fill.
TEST_F(TranscriptToolbarTest, CountsLinesWithOneFormAndFlipsThePin)
{
    open();
    EXPECT_EQ(text("lineCount"), QStringLiteral("0 lines"));
    state->appendTranscriptLine(makeLine(TranscriptLine::Speaker::local, QStringLiteral("one")));
    EXPECT_EQ(text("lineCount"), QStringLiteral("1 lines"));
    state->appendTranscriptLine(makeLine(TranscriptLine::Speaker::remote, QStringLiteral("two")));
    EXPECT_EQ(text("lineCount"), QStringLiteral("2 lines"));

    auto* pin = part<QToolButton>("pinButton");
    EXPECT_EQ(pin->toolTip(), QStringLiteral("Unpin window"));
    EXPECT_EQ(pin->property("symbol").toString(), QStringLiteral("pin.fill"));
    QTest::mouseClick(pin, Qt::LeftButton);
    EXPECT_FALSE(panels.panelController().isPinned());
    EXPECT_EQ(pin->toolTip(), QStringLiteral("Pin window on top"));
    EXPECT_EQ(pin->property("symbol").toString(), QStringLiteral("pin.slash"));
}

// A failed write must not undo the user's choice for this run, and must not pass for a saved one
// either. The test makes the write fail, checks both sides, then lets a write succeed.
TEST_F(TranscriptToolbarTest, APinTheSettingsFileDoesNotTakeHoldsForTheRunAndSaysSo)
{
    open();
    auto* notStored = part<QLabel>("pinNotStored");
    ASSERT_NE(notStored, nullptr);
    EXPECT_TRUE(notStored->isHidden());

    // A folder where the settings file is replaced: no write succeeds.
    QFile::remove(panels.settingsPath());
    // mkdir needs the name to be free, so the settings file is removed first. The removal is not
    // checked, as the file may not have been written yet.
    ASSERT_TRUE(QDir().mkdir(panels.settingsPath()));
    QTest::mouseClick(part<QToolButton>("pinButton"), Qt::LeftButton);
    EXPECT_FALSE(panels.panelController().isPinned());
    // The controller and the store now disagree: the panel is unpinned for this run while the
    // stored setting still reads pinned.
    EXPECT_TRUE(SettingsStore(*panels.defaults).transcriptPanelPinned());
    EXPECT_FALSE(notStored->isHidden());
    EXPECT_EQ(notStored->text(), QStringLiteral("Pin not saved"));

    // The next change that is stored clears the note.
    ASSERT_TRUE(QDir().rmdir(panels.settingsPath()));
    // This click pins the panel again, so both the state and the note are back where the test
    // began.
    QTest::mouseClick(part<QToolButton>("pinButton"), Qt::LeftButton);
    EXPECT_TRUE(panels.panelController().isPinned());
    EXPECT_TRUE(notStored->isHidden());
}

TEST_F(TranscriptToolbarTest, GaugesFillByLevelAndEmptyWhenMuted)
{
    open();
    // The expected widths are 800 pixels per unit of level, up to a full gauge of 80: 0.05 gives
    // 40 and 0.07 gives 56, while 0.25 would give 200 and stops at 80. The hue depends on the
    // level too, and each gauge has its own pair: the microphone is yellow at 0.06 and green at
    // 0.25, system audio is cyan at 0.06 and blue at 0.07.
    const struct {
        float mic, system;
        QColor micColour, systemColour;
        int micPixels, systemPixels;
    } cases[] = {
        {0.05f, 0.07f, StandardColors::yellow(), StandardColors::blue(), 40, 56},
        {0.25f, 0.04f, StandardColors::green(), StandardColors::cyan(), 80, 32},
        {0.06f, 0.06f, StandardColors::yellow(), StandardColors::cyan(), 48, 48},
    };
    for (const auto& c : cases) {
        // Names the failing row by its microphone level, which differs in each of the three.
        SCOPED_TRACE(c.mic);
        state->setMicAudioLevel(c.mic);
        state->setSystemAudioLevel(c.system);
        // Within a pixel: the fill's rounded end blends with the track.
        EXPECT_NEAR(gaugeFill("micGauge", c.micColour), c.micPixels, 1);
        EXPECT_NEAR(gaugeFill("systemAudioGauge", c.systemColour), c.systemPixels, 1);
    }

    // At 0.5 the gauge would be full and green, so the zero counted after the click can come from
    // muting alone and not from a low level.
    state->setMicAudioLevel(0.5f);
    QTest::mouseClick(part<QToolButton>("micMute"), Qt::LeftButton);
    EXPECT_TRUE(state->isMicMuted());
    EXPECT_EQ(gaugeFill("micGauge", StandardColors::green()), 0);
    EXPECT_EQ(part<QToolButton>("micMute")->toolTip(), QStringLiteral("Unmute microphone"));
    EXPECT_EQ(part<QToolButton>("micMute")->property("symbol").toString(), QStringLiteral("mic.slash.fill"));
    // The level is still the 0.06 of the table's last row, hence 48 pixels of cyan. The same level
    // then has to vanish when system audio is muted.
    EXPECT_NEAR(gaugeFill("systemAudioGauge", StandardColors::cyan()), 48, 1) << "system audio unaffected";
    QTest::mouseClick(part<QToolButton>("systemAudioMute"), Qt::LeftButton);
    EXPECT_EQ(part<QToolButton>("systemAudioMute")->toolTip(), QStringLiteral("Unmute system audio"));
    EXPECT_EQ(gaugeFill("systemAudioGauge", StandardColors::cyan()), 0);
}

// The picker has to follow devices that come and go while the panel is open. The server starts
// before open(), so that the first list read already comes from it.
TEST_F(TranscriptToolbarTest, MicrophonePickerFollowsTheAudioServer)
{
    // A null sink brings a monitor source with it. The picker is still expected to say that no
    // microphone was found, so a monitor must not be listed as one.
    PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=speaker")});
    ASSERT_TRUE(server.isRunning());
    open();
    EXPECT_EQ(micEntries(), (QStringList {QStringLiteral("System Default"), QStringLiteral("(No microphones found)")}));
    // The cast relies on the combo box keeping its standard item model. Row 1 is a message rather
    // than a device, so it is disabled and cannot be chosen.
    auto* model = static_cast<QStandardItemModel*>(part<QComboBox>("micPicker")->model());
    EXPECT_FALSE(model->item(1)->isEnabled());
    EXPECT_EQ(part<QComboBox>("micPicker")->currentText(), QStringLiteral("System Default"));

    // The inner quotes keep the two words of the description together as one module argument. The
    // call gives a number of 0 or more when the module was loaded.
    ASSERT_GE(server.loadModule({QStringLiteral("module-null-source"), QStringLiteral("source_name=desk_mic"),
                                 QStringLiteral("description=\"Desk Mic\"")}),
              0);
    // News of the device arrives from the server in its own time, so the list is polled. The
    // device takes the place of the message row instead of being added after it.
    EXPECT_TRUE(waitUntil([&] { return micEntries() == QStringList {QStringLiteral("System Default"), QStringLiteral("Desk Mic")}; }))
        << micEntries().join(u',').toStdString();

    // The server going away leaves a usable picker.
    server.kill();
    // What follows the first row is left open here; the rule is that System Default stays on offer
    // and stays the current choice.
    EXPECT_TRUE(waitUntil([&] { return micEntries().first() == QStringLiteral("System Default"); }));
    EXPECT_EQ(part<QComboBox>("micPicker")->currentIndex(), 0);
}

// Follows the row through a whole session: hidden, shown without a selection, with a window
// chosen, with a chosen window that has gone, and hidden again. Capture depends on whether a
// window is selected, while the button's text depends on whether that window is in the list.
TEST_F(TranscriptToolbarTest, WindowRowOnlyDuringASessionWithCaptureAndBadge)
{
    open();
    QWidget* row = part("windowRow");
    EXPECT_FALSE(row->isVisible());
    EXPECT_TRUE(part("chatButton")->isVisible());
    state->setIsSessionActive(true);
    EXPECT_TRUE(row->isVisible());
    // geometry() is relative to the parent, so this compares positions on screen only as long as
    // the row and the chat button share one.
    EXPECT_LT(row->geometry().bottom(), part("chatButton")->geometry().top());

    EXPECT_EQ(text("windowPickerButton"), QStringLiteral("Select a window..."));
    EXPECT_FALSE(part("captureButton")->isEnabled());
    EXPECT_EQ(text("captureButton"), QStringLiteral("Capture"));
    EXPECT_FALSE(part("screenshotBadge")->isVisible());

    state->setAvailableWindows({WindowInfo {7, QStringLiteral("Plan.txt"), QStringLiteral("Editor"), {}, {}}});
    // The ID matches the entry set just before, which is where the label gets its text:
    // application, dash, title. The order matters for the label, since an ID without an entry
    // reads as no choice.
    state->setSelectedWindowID(7u);
    EXPECT_EQ(text("windowPickerButton"), QStringLiteral("Editor — Plan.txt"));
    EXPECT_TRUE(part("captureButton")->isEnabled());
    state->setScreenshotCount(3);
    EXPECT_TRUE(part("screenshotBadge")->isVisible());
    EXPECT_EQ(text("screenshotBadge"), QStringLiteral("3"));

    // A selection that is no longer listed: the label gives up, Capture stays and reports it.
    state->setAvailableWindows({});
    EXPECT_EQ(text("windowPickerButton"), QStringLiteral("Select a window..."));
    // Checked first because a disabled button ignores the click, which would leave the cards below
    // unexplained.
    ASSERT_TRUE(part("captureButton")->isEnabled());
    QTest::mouseClick(part<QAbstractButton>("captureButton"), Qt::LeftButton);
    // An assertion rather than an expectation, since last() may not be called on an empty list.
    ASSERT_FALSE(state->activeCards().isEmpty());
    EXPECT_EQ(state->activeCards().last().title, QStringLiteral("Window unavailable"));
    // The failed capture also drops the selection, and that is what disables the button again.
    EXPECT_FALSE(state->selectedWindowID());
    EXPECT_FALSE(part("captureButton")->isEnabled());

    state->setIsSessionActive(false);
    EXPECT_FALSE(row->isVisible());
}

// A button showing only a symbol takes clicks in at least 22 × 22, its symbol at its own size.
TEST_F(TranscriptToolbarTest, SymbolButtonsAreTargetsOfAtLeast22Square)
{
    state = &panels.make();
    // The window row exists for clicks only during a session, and the picker button further down
    // sits in it.
    state->setIsSessionActive(true);
    open();
    for (const char* name : {"pinButton", "micMute", "systemAudioMute"}) {
        SCOPED_TRACE(name);
        auto* button = part<QToolButton>(name);
        EXPECT_GE(button->width(), 22);
        EXPECT_GE(button->height(), 22);
        // The target grows but the picture does not: in a 22-pixel button an 11-pixel symbol has
        // about 5 pixels of clickable space on each side.
        EXPECT_EQ(button->iconSize(), QSize(11, 11));
    }

    QTest::mouseClick(part<QAbstractButton>("windowPickerButton"), Qt::LeftButton);
    // The toolbar gives null while no picker is open, so this also shows that the click opened
    // one.
    WindowPickerPopup* picker = toolbar->windowPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitForExposed(picker));
    auto* refresh = picker->findChild<QAbstractButton*>(QStringLiteral("refreshWindows"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_GE(refresh->width(), 22);
    EXPECT_GE(refresh->height(), 22);
    // The 11-pixel symbol in the middle of it.
    const QRect ink = inkBounds(refresh);
    // The drawn part may be a little narrower than the symbol's 11-pixel box, but not wider.
    EXPECT_GE(ink.width(), 8);
    EXPECT_LE(ink.width(), 11);
    EXPECT_LE(ink.height(), 11);
    // One pixel of slack, because an odd width cannot sit exactly in the middle of an even one: in
    // a button 22 wide, whose centre reads 10, a symbol over pixels 6 to 16 has its centre at 11.
    EXPECT_LE(std::abs(ink.center().x() - refresh->rect().center().x()), 1);
}

// One button both opens and closes the question window. Showing and hiding take effect within the
// click, but becoming the active window depends on the display, so that is waited for before the
// second click.
TEST_F(TranscriptToolbarTest, ChatTogglesTheQuestionWindow)
{
    open();
    EXPECT_EQ(text("chatButton"), QStringLiteral("Chat with me"));
    QTest::mouseClick(part<QAbstractButton>("chatButton"), Qt::LeftButton);
    ASSERT_TRUE(panels.queryController().isVisible());
    EXPECT_TRUE(waitForActive(panels.queryController().panel()));
    QTest::mouseClick(part<QAbstractButton>("chatButton"), Qt::LeftButton);
    EXPECT_FALSE(panels.queryController().isVisible());
}

TEST_F(TranscriptToolbarTest, WindowPickerListsChoosesAndCloses)
{
    state = &panels.make();
    state->setIsSessionActive(true);
    open();
    QTest::mouseClick(part<QAbstractButton>("windowPickerButton"), Qt::LeftButton);
    WindowPickerPopup* picker = toolbar->windowPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitForExposed(picker));
    // Opening the picker lists the display's real windows; once that listing has landed the
    // lists below are the only ones (whatever else the display shows).
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingThumbnails(); }));
    // An empty list that is not loading shows the message in place of the rows, and the message
    // keeps a height of at least 80.
    state->setAvailableWindows({});
    EXPECT_TRUE(picker->findChild<QLabel*>(QStringLiteral("noWindows"))->isVisible());
    EXPECT_GE(picker->findChild<QLabel*>(QStringLiteral("noWindows"))->height(), 80);

    // The spinner follows the loading flag alone, whatever the list holds at that moment.
    state->setIsLoadingThumbnails(true);
    EXPECT_TRUE(picker->isShowingSpinner());
    // 320 × 200 has the same shape as the 80 × 50 frame, both 1.6 to 1, so the scaled picture
    // covers the frame without bars and all 4000 pixels should be red.
    QImage red(320, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The second entry has no thumbnail and a title with line breaks; it must still take exactly
    // one row.
    state->setAvailableWindows({
        WindowInfo {7, QStringLiteral("Plan.txt"), QStringLiteral("Editor"), {}, red},
        WindowInfo {8, QStringLiteral("one\ntwo\nthree"), QStringLiteral("Notes"), {}, {}},
    });
    state->setIsLoadingThumbnails(false);
    EXPECT_FALSE(picker->isShowingSpinner());
    EXPECT_FALSE(picker->findChild<QLabel*>(QStringLiteral("noWindows"))->isVisible());
    QListView* list = picker->list();
    ASSERT_EQ(list->model()->rowCount(), 2);

    // The thumbnail is letterboxed into its 80×50 frame.
    const auto redPixels = [&] {
        // Grabs the first row alone, so the rectangle counted is relative to that row: the frame
        // starts 6 pixels in from its left and top.
        const QImage row = list->viewport()->grab(list->visualRect(list->model()->index(0, 0))).toImage();
        return countPixels(row, QRect(6, 6, 80, 50), Qt::red, 20);
    };
    // Allows 160 of the 4000 pixels to differ, and polls because the row may be painted after the
    // list has changed.
    EXPECT_TRUE(waitUntil([&] { return std::abs(redPixels() - 80 * 50) <= 80 * 2; })) << redPixels() << " red pixels";

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(state->selectedWindowID(), 7u);
    // A second UserDefaults opened on the same path reads what was stored, so the choice is saved
    // at the click and not just held in the state.
    EXPECT_EQ(UserDefaults(panels.settingsPath()).integer(SettingsStore::Key::selectedWindowID), 7);
    // The popup goes away after the click has been handled, not within it, so the null pointer is
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return toolbar->windowPicker() == nullptr; })) << "closes after a choice";
    EXPECT_EQ(text("windowPickerButton"), QStringLiteral("Editor — Plan.txt"));
}

// The picker without a mouse, over real windows of the display: the keyboard is on the chosen
// window's row from the start and stays on its window when a refresh lands; arrows move between
// rows, Return or Space picks, Escape closes. Assistive tools read a list whose items are named
// by the windows' titles, the chosen one selected and the keyboard's focused.
TEST_F(TranscriptToolbarTest, WindowPickerWorksByKeyboardAndReadsAsAList)
{
    TestXClient& display = testDisplay();
    // Window IDs by title. The display hands out the IDs, so the checks further down look them up
    // here.
    std::map<QString, std::uint32_t> ids;
    // Creates a window and waits until the window manager lists it under this title; an ID of 0
    // means it did not appear. The x positions are 180 apart for windows 160 wide, which keeps
    // them from overlapping.
    const auto makeWindow = [&](const char* title, const char* app, int x) {
        const QString name = QString::fromLatin1(title);
        display.create(TestWindow {name, {}, "app", app, QRect(x, 40, 160, 120), Qt::darkCyan});
        ids[name] = display.waitForWindow([&](const ManagedWindow& w) { return w.title == name; });
        return ids[name] != 0;
    };
    // Listed by application: Editor, Notes, Terminal.
    ASSERT_TRUE(makeWindow("Plan.txt", "Editor", 20));
    ASSERT_TRUE(makeWindow("Minutes", "Notes", 200));
    ASSERT_TRUE(makeWindow("Build log", "Terminal", 380));

    state = &panels.make();
    state->setIsSessionActive(true);
    // Selected before the picker opens, because the keyboard starts on the row of the chosen
    // window.
    state->setSelectedWindowID(ids["Minutes"]);
    open();
    WindowPickerPopup* picker = nullptr;
    QListView* list = nullptr;
    // Looks the interface up at each call, through a reference to `list`. The picker is made anew
    // each time it opens, so an interface kept from an earlier one would belong to a list that is
    // gone.
    const auto accessible = [&] { return QAccessible::queryAccessibleInterface(list); };
    // The title of the row assistive tools read as focused; empty when none.
    const auto focusedTitle = [&] {
        // The focused child may be missing while the list is changing, and it counts only if it
        // also reports the focused state itself.
        QAccessibleInterface* row = accessible()->focusChild();
        return row && row->state().focused ? row->text(QAccessible::Name) : QString();
    };
    // Opens the picker and waits for its list of the display's windows, with the keyboard in it.
    const auto openPicker = [&] {
        QTest::mouseClick(part<QAbstractButton>("windowPickerButton"), Qt::LeftButton);
        picker = toolbar->windowPicker();
        list = picker ? picker->list() : nullptr;
        // All of these have to hold before a key is sent. Keys go through the display and reach
        // whatever has the keyboard, and a listing that landed later would replace the rows under
        // the test. The null check comes first, as `list` is null without a picker.
        return picker && waitForExposed(picker) && waitUntil([&] {
                   return !state->isLoadingThumbnails() && list->model()->rowCount() >= 3
                       && QApplication::activePopupWidget() == picker && QApplication::focusWidget() == list;
               });
    };
    // The ASSERT ends this lambda and not the test. A key sent this way arrives later, so what it
    // does is waited for.
    const auto press = [&](const char* key) { ASSERT_TRUE(xKeysTo(list, {QStringLiteral("key"), QString::fromLatin1(key)})); };

    ASSERT_TRUE(openPicker());
    QAccessibleInterface* table = accessible();
    EXPECT_EQ(table->role(), QAccessible::List);
    QStringList titles;
    QStringList selected;
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface* row = table->child(i);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        titles << row->text(QAccessible::Name);
        if (row->state().selected)
            selected << row->text(QAccessible::Name);
    }
    // The order is that of the applications, Editor, Notes, Terminal, and not of the titles, which
    // would put Build log first.
    EXPECT_EQ(titles, QStringList({"Plan.txt", "Minutes", "Build log"}));
    EXPECT_EQ(selected, QStringList{"Minutes"});
    EXPECT_TRUE(waitUntil([&] { return focusedTitle() == "Minutes"; })) << focusedTitle().toStdString();

    press("Down");
    EXPECT_TRUE(waitUntil([&] { return focusedTitle() == "Build log"; })) << focusedTitle().toStdString();
    press("Up");
    // Two steps up from the last row: Build log, Minutes, Plan.txt.
    press("Up");
    EXPECT_TRUE(waitUntil([&] { return focusedTitle() == "Plan.txt"; })) << focusedTitle().toStdString();

    // A window that lists above it comes with a refresh: the keyboard stays on its window.
    ASSERT_TRUE(makeWindow("Sketch", "Canvas", 560));
    // Canvas sorts before Editor, so Sketch takes row 0 and Plan.txt moves from row 0 to row 1.
    // Keeping the row number instead of the window would leave the keyboard on Sketch, and Return
    // would then pick the wrong window.
    state->refreshWindowsWithThumbnails();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingThumbnails() && list->model()->rowCount() == 4; }));
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(list->currentIndex().data(Qt::AccessibleTextRole).toString(), "Plan.txt");

    press("Return");
    EXPECT_TRUE(waitUntil([&] { return toolbar->windowPicker() == nullptr; })) << "closes after a choice";
    EXPECT_EQ(state->selectedWindowID(), ids["Plan.txt"]);
    EXPECT_EQ(text("windowPickerButton"), QStringLiteral("Editor — Plan.txt"));

    // The rows are now Sketch, Plan.txt, Minutes, Build log. The new picker starts on the window
    // chosen a moment ago, so one step down is Minutes.
    ASSERT_TRUE(openPicker());
    EXPECT_TRUE(waitUntil([&] { return focusedTitle() == "Plan.txt"; })) << focusedTitle().toStdString();
    press("Down");
    EXPECT_TRUE(waitUntil([&] { return focusedTitle() == "Minutes"; })) << focusedTitle().toStdString();
    press("space");
    EXPECT_TRUE(waitUntil([&] { return toolbar->windowPicker() == nullptr; }));
    EXPECT_EQ(state->selectedWindowID(), ids["Minutes"]);

    ASSERT_TRUE(openPicker());
    press("Down");
    EXPECT_TRUE(waitUntil([&] { return focusedTitle() == "Build log"; })) << focusedTitle().toStdString();
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return toolbar->windowPicker() == nullptr; }));
    // The keyboard had moved to Build log, so moving alone must not choose; that takes Return,
    // Space or a click.
    EXPECT_EQ(state->selectedWindowID(), ids["Minutes"]) << "Escape picks nothing";
}

// The picker button is as wide as its text, Capture sits at the row's right end with the
// space between them; a title too long for the row gives way instead of pushing Capture out.
TEST_F(TranscriptToolbarTest, WindowButtonTakesItsTextsWidthAndCaptureTheRightEnd)
{
    state = &panels.make();
    state->setIsSessionActive(true);
    open();
    const QString longTitle = QStringLiteral("Quarterly planning notes with every team's numbers and the long list of "
                                             "open questions.txt");
    state->setAvailableWindows({WindowInfo {7, QStringLiteral("Plan.txt"), QStringLiteral("Editor"), {}, {}},
                                WindowInfo {8, longTitle, QStringLiteral("Editor"), {}, {}}});
    QWidget* row = part("windowRow");
    auto* button = part("windowPickerButton");
    auto* capture = part("captureButton");

    for (const std::optional<std::uint32_t> selected : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(7u)}) {
        SCOPED_TRACE(selected ? "a window chosen" : "none chosen");
        state->setSelectedWindowID(selected);
        // A new text changes the button's size hint, and the layout acts on that once events are
        // processed. Measuring earlier would read the old width.
        QCoreApplication::processEvents();
        EXPECT_EQ(button->width(), button->sizeHint().width());
        EXPECT_EQ(button->x(), 0);
        // right() is the last pixel inside the widget, so flush with the row's end means the row's
        // width less 1.
        EXPECT_EQ(capture->geometry().right(), row->width() - 1);
        // A difference of 7 already leaves 6 free pixels between the two, as right() still belongs
        // to the button.
        EXPECT_GT(capture->x() - button->geometry().right(), 6) << "flexible space between them";
    }

    state->setSelectedWindowID(8u);
    QCoreApplication::processEvents();
    // Makes sure the title really is too long for the row; if it fitted, the checks after it would
    // say nothing about giving way.
    EXPECT_GT(button->sizeHint().width(), row->width());
    EXPECT_LT(button->geometry().right(), capture->x());
    EXPECT_EQ(capture->geometry().right(), row->width() - 1);
    EXPECT_EQ(button->height(), capture->height()) << "one line";
}

// The session's end hides the window row and with it an open picker.
TEST_F(TranscriptToolbarTest, AnOpenPickerClosesWhenTheSessionEnds)
{
    state = &panels.make();
    state->setIsSessionActive(true);
    open();
    QTest::mouseClick(part<QAbstractButton>("windowPickerButton"), Qt::LeftButton);
    // A QPointer turns null when the popup is destroyed, which is what the wait below looks for. A
    // plain pointer would be left dangling.
    QPointer<WindowPickerPopup> picker = toolbar->windowPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitForExposed(picker));

    state->setIsSessionActive(false);
    EXPECT_FALSE(part("windowRow")->isVisible());
    EXPECT_TRUE(waitUntil([&] { return picker.isNull(); }));
    EXPECT_EQ(toolbar->windowPicker(), nullptr);
    // Opening the picker started a listing of the display's windows. It is waited out here so that
    // it does not land while the fixture is being taken down.
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingThumbnails(); }));
}
