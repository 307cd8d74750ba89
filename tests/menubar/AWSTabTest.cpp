// The AWS tab stores every keystroke as typed and follows writes made elsewhere.
#include "menubar/AWSTab.h"
#include "menubar/MenubarTestSupport.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestu;
using nlohmann::json;
using Key = SettingsStore::Key;

namespace {

// Checks that the four text fields of the AWS tab and the settings store stay in step in both
// directions. Each test gets a freshly built tab over the shared standard defaults, types into a
// field or writes a key, and compares the shown text with the stored JSON. Fields are found by
// object name, which equals the settings key, so one string addresses both the widget and its
// stored value.
class AWSTabTest : public ::testing::Test {
protected:
    UserDefaults& defaults = UserDefaults::standard();
    AWSTab tab{defaults};

    void SetUp() override { tab.show(); }
    QLineEdit* field(const char* key) const { return tab.findChild<QLineEdit*>(QString::fromLatin1(key)); }
};

TEST_F(AWSTabTest, ShowsTheDefaultsWhenNothingIsStored)
{
    EXPECT_EQ(field(Key::awsProfile)->text(), "default");
    EXPECT_EQ(field(Key::awsRegion)->text(), "us-east-1");
    EXPECT_EQ(field(Key::generationModel)->text(), "global.anthropic.claude-sonnet-4-6");
    EXPECT_EQ(field(Key::detectionModel)->text(), "global.anthropic.claude-haiku-4-5-20251001-v1:0");
}

TEST_F(AWSTabTest, EveryKeystrokeStoresTheWholeTextUntrimmed)
{
    QLineEdit* profile = field(Key::awsProfile);
    // With the default text selected, the first key replaces it, so the store holds "d" and not
    // "defaultd".
    profile->selectAll();
    QTest::keyClick(profile, Qt::Key_D);
    EXPECT_EQ(defaults.object(Key::awsProfile), json("d"));
    QTest::keyClicks(profile, QStringLiteral("ev "));
    EXPECT_EQ(defaults.object(Key::awsProfile), json("dev "));
    // "dev " has four characters. The cursor must still stand behind the last one, so storing and
    // showing the text again may not move it.
    EXPECT_EQ(profile->cursorPosition(), 4);

    // Emptied, the region stores the empty text, not the default.
    QLineEdit* region = field(Key::awsRegion);
    // "us-east-1" has nine characters, so nine Backspaces from the end empty the field exactly.
    region->end(false);
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(region, Qt::Key_Backspace);
    EXPECT_EQ(region->text(), "");
    EXPECT_EQ(defaults.object(Key::awsRegion), json(""));
    EXPECT_EQ(SettingsStore(defaults).awsRegion(), "");
}

TEST_F(AWSTabTest, EachFieldStoresUnderItsOwnKey)
{
    for (const char* key : {Key::awsProfile, Key::awsRegion, Key::generationModel, Key::detectionModel}) {
        QLineEdit* edit = field(key);
        edit->selectAll();
        // The typed text contains the key itself, so a field wired to a neighbour's key would
        // leave a value that names the wrong one.
        QTest::keyClicks(edit, QString::fromLatin1(key) + QStringLiteral("-typed"));
        EXPECT_EQ(defaults.object(key), json(std::string(key) + "-typed")) << key;
    }
}

TEST_F(AWSTabTest, WritesFromElsewhereShowAtOnce)
{
    defaults.set(Key::awsProfile, "work");
    defaults.set(Key::detectionModel, "other-model");
    EXPECT_EQ(field(Key::awsProfile)->text(), "work");
    EXPECT_EQ(field(Key::detectionModel)->text(), "other-model");
    // A removed key shows its default again.
    defaults.remove(Key::awsProfile);
    EXPECT_EQ(field(Key::awsProfile)->text(), "default");
}

TEST_F(AWSTabTest, UnwritableSettingsKeepTheStoredTextShown)
{
    defaults.set(Key::awsProfile, "dev");
    const QString folder = QFileInfo(UserDefaults::standardFilePath()).absolutePath();
    // The settings folder gives way to a plain file of the same name, so the write after the next
    // key press cannot succeed.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(test::writeFile(folder, "in the way"));
    QTest::keyClick(field(Key::awsProfile), Qt::Key_X);
    EXPECT_EQ(field(Key::awsProfile)->text(), "dev");
    EXPECT_EQ(defaults.object(Key::awsProfile), json("dev"));
}

} // namespace
