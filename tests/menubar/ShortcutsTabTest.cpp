// The Shortcuts tab's recorders over the real hotkey manager and X11 key grabs.
#include "app/HotkeyManager.h"
#include "menubar/MenubarTestSupport.h"
#include "menubar/SettingsRows.h"
#include "menubar/ShortcutRecorder.h"
#include "menubar/ShortcutsTab.h"
#include "support/TestInput.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11GlobalShortcuts.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <xcb/xproto.h>

using namespace kestu;
using nlohmann::json;
using Name = HotkeyManager::Name;

namespace {

const QString plainQueryText =
    QStringLiteral("Opens a floating text field. Type a question and press Return for an AI answer card.");
const QString missingQueryText = QStringLiteral("Record a shortcut to open the AI query panel from anywhere.");

class ShortcutsTabTest : public ::testing::Test {
protected:
    UserDefaults& defaults = UserDefaults::standard();
    std::unique_ptr<HotkeyManager> hotkeys;
    std::unique_ptr<QWidget> window;
    ShortcutsTab* tab = nullptr;
    QLineEdit* elsewhere = nullptr;   // somewhere else for the focus to go

    void SetUp() override
    {
        KESTU_REQUIRE_X_DISPLAY();
        // Each case starts without stored shortcuts.
        for (const Name name : HotkeyManager::names)
            defaults.remove(HotkeyManager::defaultsKey(name));
        open();
    }
    void open(std::unique_ptr<GlobalShortcuts> shortcuts = nullptr)
    {
        window.reset();
        hotkeys = std::make_unique<HotkeyManager>(defaults, std::move(shortcuts));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        tab = new ShortcutsTab(*hotkeys, window.get());
        elsewhere = new QLineEdit(window.get());
        layout->addWidget(tab);
        layout->addWidget(elsewhere);
        window->show();
    }
    ShortcutRecorder* recorder(Name name) const
    {
        for (auto* recorder : tab->findChildren<ShortcutRecorder*>()) {
            if (recorder->editor()->objectName() == HotkeyManager::nameString(name))
                return recorder;
        }
        return nullptr;
    }
    SettingsCaption* queryCaption() const { return tab->findChild<SettingsCaption*>(QStringLiteral("queryCaption")); }
    // Types a combination into the recorder as the keyboard delivers it to the focused field (of
    // the active window: the field records only while it has the focus).
    void type(Name name, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QKeySequenceEdit* field = recorder(name)->editor();
        if (!window->isActiveWindow()) {
            window->activateWindow();
            ASSERT_TRUE(test::waitForActive(window.get()));
        }
        field->setFocus();
        ASSERT_TRUE(test::pressKey(key, modifiers, field)) << test::keyboardState();
    }
    // Types a combination, then moves the focus away (which also ends a recording of a modifier
    // alone).
    void record(Name name, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        ASSERT_NO_FATAL_FAILURE(type(name, key, modifiers));
        elsewhere->setFocus();
    }
    // What the field shows.
    QString shown(Name name) const { return recorder(name)->editor()->findChild<QLineEdit*>()->text(); }
    json stored(Name name) const
    {
        return defaults.object(HotkeyManager::defaultsKey(name)).value_or(json());
    }
};

TEST_F(ShortcutsTabTest, RecordedWithTheKeyboardTheShortcutWorksAtOnce)
{
    int fired = 0;
    QObject::connect(hotkeys.get(), &HotkeyManager::queryTriggered, [&] { ++fired; });
    EXPECT_EQ(queryCaption()->text(), missingQueryText);
    EXPECT_TRUE(queryCaption()->warn());
    EXPECT_FALSE(tab->hasQueryShortcut());

    window->activateWindow();
    ASSERT_TRUE(test::waitForActive(window.get()));
    recorder(Name::adHocQuery)->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return recorder(Name::adHocQuery)->editor()->hasFocus() ||
                                             recorder(Name::adHocQuery)->editor()->isAncestorOf(
                                                 QApplication::focusWidget()); }));
    EXPECT_EQ(test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+q")})
                  .exitCode,
              0);
    ASSERT_TRUE(test::waitUntil([&] { return stored(Name::adHocQuery) == json("Ctrl+Alt+Q"); }))
        << stored(Name::adHocQuery).dump();
    EXPECT_EQ(recorder(Name::adHocQuery)->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+Q")));
    EXPECT_EQ(queryCaption()->text(), plainQueryText);
    EXPECT_FALSE(queryCaption()->warn());
    EXPECT_TRUE(tab->hasQueryShortcut());

    // A refused key's line stays when the focus leaves (the field repeats itself then).
    EXPECT_EQ(test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a")}).exitCode, 0);
    ASSERT_TRUE(test::waitUntil([&] { return !recorder(Name::adHocQuery)->message().isEmpty(); }));
    EXPECT_EQ(recorder(Name::adHocQuery)->message(), "Add Ctrl, Alt or Super to the shortcut.");
    // The combination came before that key: typed into the recorder, it was not caught.
    EXPECT_EQ(fired, 0);
    // With the focus elsewhere the combination is held again, whatever window is active.
    elsewhere->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder(Name::adHocQuery)->message(), "Add Ctrl, Alt or Super to the shortcut.");
    EXPECT_EQ(stored(Name::adHocQuery), json("Ctrl+Alt+Q"));
    EXPECT_EQ(test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+q")})
                  .exitCode,
              0);
    EXPECT_TRUE(test::waitUntil([&] { return fired == 1; }));

    // Kept across a restart.
    open();
    EXPECT_EQ(recorder(Name::adHocQuery)->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+Q")));
    EXPECT_TRUE(tab->hasQueryShortcut());
    EXPECT_EQ(queryCaption()->text(), plainQueryText);
}

// A global shortcut is one combination: typed, it is taken and shown alone at once while the
// field keeps the focus, and the next combination replaces it rather than following it.
TEST_F(ShortcutsTabTest, ATypedCombinationIsTakenAndShownAloneAtOnce)
{
    type(Name::adHocQuery, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(window->focusWidget(), recorder(Name::adHocQuery)->editor());
    EXPECT_EQ(shown(Name::adHocQuery), "Ctrl+Alt+K");
    EXPECT_EQ(stored(Name::adHocQuery), json("Ctrl+Alt+K"));
    EXPECT_TRUE(tab->hasQueryShortcut());

    type(Name::adHocQuery, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(shown(Name::adHocQuery), "Ctrl+Alt+J");
    EXPECT_EQ(stored(Name::adHocQuery), json("Ctrl+Alt+J"));
    // Leaving the field changes nothing more.
    elsewhere->setFocus();
    EXPECT_EQ(shown(Name::adHocQuery), "Ctrl+Alt+J");
    EXPECT_EQ(stored(Name::adHocQuery), json("Ctrl+Alt+J"));
}

TEST_F(ShortcutsTabTest, RefusedCombinationsKeepThePreviousOneAndSayWhy)
{
    record(Name::adHocQuery, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(stored(Name::adHocQuery), json("Ctrl+Alt+Q"));
    ShortcutRecorder* query = recorder(Name::adHocQuery);
    EXPECT_EQ(query->message(), "");

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString message;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("Add Ctrl, Alt or Super to the shortcut.")},
        {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("Add Ctrl, Alt or Super to the shortcut.")},
        {Qt::Key_F5, Qt::NoModifier, QStringLiteral("Add Ctrl, Alt or Super to the shortcut.")},
        {Qt::Key_VolumeUp, Qt::ControlModifier, QStringLiteral("This key cannot be used as a global shortcut.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        record(Name::adHocQuery, c.key, c.modifiers);
        EXPECT_EQ(query->message(), c.message);
        EXPECT_EQ(stored(Name::adHocQuery), json("Ctrl+Alt+Q"));
        EXPECT_EQ(query->editor()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+Q")));
        EXPECT_TRUE(tab->hasQueryShortcut());
    }
    // A modifier alone records nothing.
    record(Name::adHocQuery, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(stored(Name::adHocQuery), json("Ctrl+Alt+Q"));

    // One combination for both names.
    record(Name::captureScreenshot, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(recorder(Name::captureScreenshot)->message(), "Already used for Ad-Hoc Query.");
    EXPECT_EQ(stored(Name::captureScreenshot), json());
    EXPECT_FALSE(tab->hasScreenshotShortcut());

    // Accepted, the line goes away.
    record(Name::adHocQuery, Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(stored(Name::adHocQuery), json("Meta+Shift+K"));
    EXPECT_EQ(query->message(), "");
}

TEST_F(ShortcutsTabTest, CombinationAnotherApplicationHoldsIsNotStored)
{
    test::TestXClient other(qgetenv("DISPLAY"));
    ASSERT_TRUE(other.grabKey('w', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    record(Name::captureScreenshot, Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(recorder(Name::captureScreenshot)->message(), "Another application uses this shortcut.");
    EXPECT_EQ(stored(Name::captureScreenshot), json());
    EXPECT_FALSE(tab->hasScreenshotShortcut());

    // A stored combination that another application took meanwhile shows the same line.
    ASSERT_TRUE(other.grabKey('e', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    defaults.set(HotkeyManager::defaultsKey(Name::adHocQuery), "Ctrl+Alt+E");
    open();
    EXPECT_EQ(recorder(Name::adHocQuery)->message(), "Another application uses this shortcut.");
}

TEST_F(ShortcutsTabTest, ClearingTurnsTheCaptionBackToOrange)
{
    record(Name::adHocQuery, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_FALSE(queryCaption()->warn());
    // A click on the field's clear button.
    auto* clear = recorder(Name::adHocQuery)->editor()->findChild<QToolButton*>();
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return clear->isVisible(); }));
    // It shows only a symbol: its name says what it does, and it takes clicks over the whole
    // height of the field.
    EXPECT_EQ(test::readAccessible(clear).name, "Clear shortcut");
    EXPECT_EQ(clear->toolTip(), "Clear shortcut");
    EXPECT_GE(clear->width(), 22);
    EXPECT_GE(clear->height(), 22);
    EXPECT_TRUE(clear->parentWidget()->rect().contains(clear->geometry()));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return stored(Name::adHocQuery) == json(); }));
    EXPECT_TRUE(queryCaption()->warn());
    EXPECT_EQ(queryCaption()->text(), missingQueryText);
    EXPECT_TRUE(recorder(Name::adHocQuery)->editor()->keySequence().isEmpty());
}

TEST_F(ShortcutsTabTest, WithoutX11TheRecordersAreDisabledAndSayWhy)
{
    open(std::make_unique<X11GlobalShortcuts>(nullptr));
    for (const Name name : HotkeyManager::names) {
        EXPECT_FALSE(recorder(name)->editor()->isEnabled());
        EXPECT_EQ(recorder(name)->message(), "Global shortcuts need an X11 session.");
    }
}

} // namespace
