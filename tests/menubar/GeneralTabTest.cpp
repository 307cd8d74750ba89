// The General tab: what it shows for stored values (also odd ones), the JSON type each control
// writes, that filling controls never writes, and launch at login through the autostart entry.
#include "menubar/GeneralTab.h"
#include "menubar/SegmentedPicker.h"
#include "menubar/MenubarTestSupport.h"
#include "model/SettingsStore.h"
#include "platform/LaunchAtLogin.h"
#include "platform/UserDefaults.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestu;
using nlohmann::json;
using Key = SettingsStore::Key;

namespace {

// Drives the General tab through its real widgets and compares three things: what a control shows,
// what the defaults hold, and whether the autostart entry exists. Tests that need stored values or
// a blocked folder prepare them first and then call open(), because the tab is not built in a
// SetUp. Controls are found by object name, mostly the same text as the settings key. Writes go
// both ways: a user action must reach the store at once, and a write to the store must reach the
// open tab.
class GeneralTabTest : public ::testing::Test {
protected:
    UserDefaults& defaults = UserDefaults::standard();
    std::unique_ptr<GeneralTab> tab;

    // Can be called repeatedly in one test. The new tab is built before the old one is destroyed,
    // and afterwards every widget pointer taken from the old tab is dangling and has to be fetched
    // again.
    void open()
    {
        tab = std::make_unique<GeneralTab>(defaults, LaunchAtLogin());
        tab->show();
    }
    template <class T>
    T* control(const char* name) const
    {
        // Gives null when no child has both this name and this type. The helpers below dereference
        // the result unchecked, so a renamed control crashes the test instead of failing an
        // expectation.
        return tab->findChild<T*>(QString::fromLatin1(name));
    }
    QString thresholdText() const { return control<QLabel>("confidenceThresholdValue")->text(); }
    std::optional<int> segment(const char* name) const { return control<SegmentedPicker>(name)->value(); }
    void clickSegment(const char* name, const QString& label)
    {
        // The button is picked by its visible label. A label that matches nothing clicks nothing,
        // and the mistake only shows in the expectation that follows the call.
        for (auto* button : control<SegmentedPicker>(name)->findChildren<QToolButton*>()) {
            if (button->text() == label)
                QTest::mouseClick(button, Qt::LeftButton);
        }
    }
};

TEST_F(GeneralTabTest, ShowsTheDefaultsWhenNothingIsStored)
{
    open();
    EXPECT_EQ(control<QSlider>("confidenceThreshold")->value(), 7);
    EXPECT_EQ(thresholdText(), "7");
    EXPECT_EQ(segment("triggerIntervalSeconds"), 60);
    EXPECT_EQ(segment("cooldownSeconds"), 60);
    EXPECT_EQ(control<QComboBox>("whisperModel")->currentText(), "Base (~150 MB)");
    EXPECT_EQ(control<QComboBox>("transcriptionLanguage")->currentText(), "English");
    EXPECT_FALSE(control<QCheckBox>("launchAtLogin")->isChecked());
    // Showing 7 must not store 7: the key stays absent until the user moves the slider.
    EXPECT_FALSE(defaults.object(Key::confidenceThreshold).has_value());
}

// The number beside the slider sits in a frame of its own with digits of one width: a change
// of its value moves nothing else in the row.
TEST_F(GeneralTabTest, ThresholdNumberKeepsTheRowInPlace)
{
    open();
    auto* number = control<QLabel>("confidenceThresholdValue");
    auto* slider = control<QSlider>("confidenceThreshold");
    EXPECT_TRUE(QFontInfo(number->font()).fixedPitch());
    const auto place = [&] {
        // Pending layout work runs first, so the rectangles compared are the settled ones.
        QApplication::processEvents();
        return std::pair(slider->geometry(), number->geometry());
    };
    const auto atSeven = place();
    EXPECT_EQ(atSeven.second.width(), 20);
    // From 7 to 10 the text grows from one digit to two, the change that would push the slider if
    // the frame followed its content.
    defaults.set(Key::confidenceThreshold, 10);
    EXPECT_EQ(thresholdText(), "10");
    EXPECT_EQ(place(), atSeven);
    // The mask drops the vertical flags, so only the horizontal alignment is compared.
    EXPECT_EQ(number->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    // A stored number too long for the frame is shown whole (given room in the window).
    tab->resize(tab->width() + 100, tab->height());
    defaults.set(Key::confidenceThreshold, -100);
    // The needed width is measured in the label's own font, so the check holds for whatever
    // fixed-width font the system supplies.
    const int needed = number->fontMetrics().horizontalAdvance(QStringLiteral("-100"));
    // The label gets its new width from a later layout pass, not from the write itself, so the
    // test waits for it.
    EXPECT_TRUE(test::waitUntil([&] { return number->width() >= needed; })) << number->width();
}

TEST_F(GeneralTabTest, EachControlStoresItsChoiceAtOnceWithItsJsonType)
{
    open();
    // One arrow key is one step, from the default 7 to 8.
    QTest::keyClick(control<QSlider>("confidenceThreshold"), Qt::Key_Right);
    EXPECT_EQ(defaults.object(Key::confidenceThreshold), json(8));
    EXPECT_EQ(thresholdText(), "8");

    clickSegment("triggerIntervalSeconds", QStringLiteral("2 min"));
    EXPECT_EQ(defaults.object(Key::triggerIntervalSeconds), json(120));
    clickSegment("cooldownSeconds", QStringLiteral("30s"));
    EXPECT_EQ(defaults.object(Key::cooldownSeconds), json(30));

    // Down moves from the default "Base (~150 MB)" to the next entry. What is stored is the short
    // identifier, not the text shown in the list.
    QTest::keyClick(control<QComboBox>("whisperModel"), Qt::Key_Down);
    EXPECT_EQ(defaults.object(Key::whisperModel), json("small"));
    // "English" is the default and "Auto-detect" stands just above it, so a single Up is enough.
    QTest::keyClick(control<QComboBox>("transcriptionLanguage"), Qt::Key_Up);
    EXPECT_EQ(defaults.object(Key::transcriptionLanguage), json("auto"));
    EXPECT_EQ(control<QComboBox>("transcriptionLanguage")->currentText(), "Auto-detect");

    // nlohmann::json treats 8 and 8.0 as equal, so the comparisons above would also pass for a
    // floating-point value. Only the type check shows that integers were written.
    for (const char* key : {Key::confidenceThreshold, Key::triggerIntervalSeconds, Key::cooldownSeconds})
        EXPECT_TRUE(defaults.object(key)->is_number_integer()) << key;
}

TEST_F(GeneralTabTest, OddStoredValuesAreShownAndKeptUntilTheUserPicks)
{
    // Integers outside the slider's range, such as 15 and 0, are shown as they are. Values of
    // another JSON type fall back to the default 7: true must not turn into 1, and "high" must not
    // turn into 0.
    const struct {
        json threshold;
        const char* shown;
    } thresholds[] = {{15, "15"}, {0, "0"}, {"high", "7"}, {7.5, "7"}, {true, "7"}};
    for (const auto& c : thresholds) {
        SCOPED_TRACE(c.threshold.dump());
        defaults.set(Key::confidenceThreshold, c.threshold);
        // Neither 75 nor 45 seconds has a segment of its own, and the model and language below are
        // not in their lists either.
        defaults.set(Key::triggerIntervalSeconds, 75);
        defaults.set(Key::cooldownSeconds, 45);
        defaults.set(Key::whisperModel, "huge");
        defaults.set(Key::transcriptionLanguage, "xx");

        // Opened and closed again: nothing is rewritten.
        open();
        EXPECT_EQ(thresholdText(), c.shown);
        // No segment is marked, instead of the nearest one or the default, so the user is not told
        // that a different value is in use.
        EXPECT_EQ(segment("triggerIntervalSeconds"), std::nullopt);
        EXPECT_EQ(segment("cooldownSeconds"), std::nullopt);
        // Index -1 is how QComboBox expresses that no entry is current.
        EXPECT_EQ(control<QComboBox>("whisperModel")->currentIndex(), -1);
        EXPECT_EQ(control<QComboBox>("transcriptionLanguage")->currentIndex(), -1);
        // Closing only hides the tab. It stays owned by the fixture, which is why its slider can
        // still take a key further down.
        tab->close();
        EXPECT_EQ(defaults.object(Key::confidenceThreshold), c.threshold);
        EXPECT_EQ(defaults.object(Key::triggerIntervalSeconds), json(75));
        EXPECT_EQ(defaults.object(Key::cooldownSeconds), json(45));
        EXPECT_EQ(defaults.object(Key::whisperModel), json("huge"));
        EXPECT_EQ(defaults.object(Key::transcriptionLanguage), json("xx"));

        // The slider, moved, stores a value from 1 to 10.
        QTest::keyClick(control<QSlider>("confidenceThreshold"), Qt::Key_Left);
        const std::int64_t stored = defaults.object(Key::confidenceThreshold)->get<std::int64_t>();
        EXPECT_GE(stored, 1);
        EXPECT_LE(stored, 10);
    }
}

TEST_F(GeneralTabTest, UnwritableSettingsLeaveEveryControlShowingWhatIsStored)
{
    // A value other than the default 7 is stored while writing still works, so falling back to the
    // stored value can be told from falling back to the default.
    defaults.set(Key::confidenceThreshold, 4);
    open();
    // The settings folder becomes a file: every write fails.
    const QString folder = QFileInfo(UserDefaults::standardFilePath()).absolutePath();
    // Removing the folder first is necessary, since a file cannot be created under a name that a
    // folder holds.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(test::writeFile(folder, "in the way"));

    QTest::keyClick(control<QSlider>("confidenceThreshold"), Qt::Key_Right);
    // The key would have taken the slider to 5. With the write refused, both the slider and its
    // number return to 4.
    EXPECT_EQ(control<QSlider>("confidenceThreshold")->value(), 4);
    EXPECT_EQ(thresholdText(), "4");
    clickSegment("triggerIntervalSeconds", QStringLiteral("90s"));
    // Nothing was ever stored for this key, so the control goes back to the default of 60 seconds.
    EXPECT_EQ(segment("triggerIntervalSeconds"), 60);
    QTest::keyClick(control<QComboBox>("whisperModel"), Qt::Key_Down);
    EXPECT_EQ(control<QComboBox>("whisperModel")->currentText(), "Base (~150 MB)");
    EXPECT_EQ(defaults.object(Key::confidenceThreshold), json(4));
    EXPECT_FALSE(defaults.object(Key::whisperModel).has_value());
}

TEST_F(GeneralTabTest, LaunchAtLoginSwitchAddsAndRemovesTheAutostartEntry)
{
    const QString entry = LaunchAtLogin::standardEntryPath();
    // The test creates and deletes this file for real, so it stops here if the path lies outside
    // the home folder in use.
    ASSERT_TRUE(entry.startsWith(QDir::homePath()));
    open();
    auto* launch = control<QCheckBox>("launchAtLogin");
    QTest::mouseClick(launch, Qt::LeftButton);
    EXPECT_TRUE(launch->isChecked());
    // A separate LaunchAtLogin object is asked, so the answer does not come from the one the tab
    // holds.
    EXPECT_TRUE(LaunchAtLogin().isEnabled());
    EXPECT_TRUE(test::readFile(entry).contains("Exec="));

    // A new tab reads the entry when it is made.
    open();
    // The earlier pointer belonged to the tab that open() has just destroyed.
    launch = control<QCheckBox>("launchAtLogin");
    EXPECT_TRUE(launch->isChecked());
    QTest::mouseClick(launch, Qt::LeftButton);
    EXPECT_FALSE(launch->isChecked());
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST_F(GeneralTabTest, FailedRegistrationTurnsTheSwitchBackOffSilently)
{
    // The autostart folder is a file: writing the entry fails, whoever runs the test.
    ASSERT_TRUE(test::writeFile(QFileInfo(LaunchAtLogin::standardEntryPath()).absolutePath(), "in the way"));
    // The folder is blocked before the tab is made, so the switch starts off and the click is the
    // first attempt to write.
    open();
    auto* launch = control<QCheckBox>("launchAtLogin");
    QTest::mouseClick(launch, Qt::LeftButton);
    EXPECT_FALSE(launch->isChecked());
    // Any other visible top-level window, such as an error box, would mean that the failure was
    // announced. Hidden windows do not count.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible() && window != tab.get()) << window->metaObject()->className();
}

} // namespace
