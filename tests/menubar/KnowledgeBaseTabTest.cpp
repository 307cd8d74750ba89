// The Knowledge Base tab and the folder chooser and display path it shares with the wizard.
#include "menubar/FolderChooser.h"
#include "menubar/KnowledgeBaseTab.h"
#include "menubar/MenubarTestSupport.h"
#include "menubar/PathLabel.h"
#include "menubar/SettingsRows.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestu;
using nlohmann::json;
using Key = SettingsStore::Key;

namespace {

// Exercises the settings tab for the knowledge-base folder together with two helpers tested on
// their own further down: the display path and the chooser's start folder. A choice travels from
// the button through a non-modal dialog into the defaults, and from there back into the path label
// and the saved note. Fixture tests press the button with pressChoose(), finish the dialog with
// choose() or Escape, and then compare the absolute stored path with the shown one. Folders are
// really created, because the chooser's behaviour depends on what exists.
class KnowledgeBaseTabTest : public ::testing::Test {
protected:
    UserDefaults& defaults = UserDefaults::standard();
    std::unique_ptr<KnowledgeBaseTab> tab;

    void SetUp() override { open(); }
    void open()
    {
        tab = std::make_unique<KnowledgeBaseTab>(defaults);
        // The fixed width gives the long-path test a known limit to compare against.
        tab->resize(500, 500);
        tab->show();
    }
    PathLabel* path() const { return tab->findChild<PathLabel*>(QStringLiteral("kbPath")); }
    SettingsCaption* savedNote() const { return tab->findChild<SettingsCaption*>(QStringLiteral("savedNote")); }
    QFileDialog* pressChoose() const
    {
        // Pressing while a dialog is already open is allowed: the search below then finds that
        // same dialog. The result is null if none becomes visible in time.
        QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("chooseDirectory")), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        const bool shown = test::waitUntil([&] {
            dialog = tab->findChild<QFileDialog*>(QStringLiteral("folderChooser"));
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    }
    // Enters the folder's path in the dialog and presses Return.
    static void choose(QFileDialog* dialog, const QString& folder)
    {
        // "fileNameEdit" is the object name that Qt's own widget-based dialog gives to its name
        // field.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // next expectations still run.
        ASSERT_NE(name, nullptr);
        // Set whole: typed key by key, the dialog's completion rewrites the text as it goes.
        name->setText(folder);
        // Return may lead to the dialog's deletion, so the wait watches it through a QPointer and
        // takes null as closed.
        QPointer<QFileDialog> open(dialog);
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&] { return !open || !open->isVisible(); }));
    }
};

TEST_F(KnowledgeBaseTabTest, ChoosingAFolderInHomeStoresItAbsoluteAndShowsItShort)
{
    EXPECT_EQ(path()->text(), "~/Documents/Kestu/knowledge-base");
    EXPECT_TRUE(savedNote()->isHidden());
    // The folder has to exist before its path is entered, since the chooser is there to pick
    // existing folders.
    ASSERT_TRUE(QDir::home().mkpath(QStringLiteral("kb")));

    QFileDialog* dialog = pressChoose();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Select the knowledge base directory");
    // Non-modal: the settings window stays usable behind it.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The stored default does not exist yet: it opens at its nearest existing parent.
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir::homePath());
    // A second press raises the same dialog.
    EXPECT_EQ(pressChoose(), dialog);
    // Counting the children rules out a second dialog hidden behind the first, which comparing the
    // pointers alone would miss.
    EXPECT_EQ(tab->findChildren<QFileDialog*>().size(), 1);

    choose(dialog, QDir::homePath() + QStringLiteral("/kb"));
    // The store keeps the full path while the label shortens it, so the "~" form stays a matter of
    // display.
    EXPECT_EQ(defaults.object(Key::kbPath), json((QDir::homePath() + QStringLiteral("/kb")).toStdString()));
    EXPECT_EQ(path()->text(), "~/kb");
    EXPECT_TRUE(savedNote()->isVisible());

    // The chooser opens in the stored folder next time.
    dialog = pressChoose();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir::homePath() + QStringLiteral("/kb"));
    QTest::keyClick(dialog, Qt::Key_Escape);
}

TEST_F(KnowledgeBaseTabTest, FolderOutsideHomeIsShownAsItIsAndCancelChangesNothing)
{
    QTemporaryDir outside(QStringLiteral("/tmp/kestu-kb-XXXXXX"));
    // If the home folder contained this one, its path would be shown with "~" and the test would
    // prove nothing about outside folders.
    ASSERT_FALSE(outside.path().startsWith(QDir::homePath()));
    QFileDialog* dialog = pressChoose();
    ASSERT_NE(dialog, nullptr);
    choose(dialog, outside.path());
    EXPECT_EQ(path()->text(), outside.path());
    EXPECT_EQ(defaults.object(Key::kbPath), json(outside.path().toStdString()));

    dialog = pressChoose();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(defaults.object(Key::kbPath), json(outside.path().toStdString()));
    EXPECT_EQ(path()->text(), outside.path());
    // The note is still there from the first choice: cancelling neither adds a change nor takes
    // back the earlier confirmation.
    EXPECT_TRUE(savedNote()->isVisible());
}

TEST_F(KnowledgeBaseTabTest, WritesFromElsewhereShowAtOnceAndLongPathsAreCutInTheMiddle)
{
    // Written straight to the defaults, as another part of the program could do. The open label
    // must follow without being reopened.
    defaults.set(Key::kbPath, "/srv/kb");
    EXPECT_EQ(path()->text(), "/srv/kb");

    // One folder name with 480 letters in the middle is far wider than the 500-wide tab, and its
    // distinct start and end show which part was cut. The folder is not created, as showing a path
    // does not need it.
    const QString longPath = QDir::homePath() + QStringLiteral("/start-") + QString(480, QLatin1Char('x'))
        + QStringLiteral("-end");
    defaults.set(Key::kbPath, longPath.toStdString());
    // Assistive technology reads the field by its row's label, with the whole path.
    const test::AccessibleReading field = test::readAccessible(path());
    EXPECT_EQ(field.role, int(QAccessible::StaticText));
    EXPECT_EQ(field.name, "Directory");
    // The accessible text is the whole display path, although the label draws only part of it.
    EXPECT_EQ(field.text, displayPath(longPath));
    const QString shown = path()->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("~/start"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-end"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // Measured in the label's own font, the cut text must really fit and not merely contain an
    // ellipsis.
    EXPECT_LE(path()->fontMetrics().horizontalAdvance(shown), path()->width());
    // The tab keeps its width.
    EXPECT_LE(tab->sizeHint().width(), 500);
}

TEST(DisplayPath, AbbreviatesOnlyTheHomeFolderItself)
{
    // The home folder is passed in, so the cases do not depend on the account that runs the test.
    const QString home = QStringLiteral("/home/al");
    // The prefix counts only when it ends at a folder boundary: "/home/alice" and "/home/al-old"
    // start with the same letters as "/home/al" but are other folders. The prefix must also stand
    // at the very start, so "/srv/home/al/kb" stays whole. Text that already begins with "~", or
    // is relative, passes through unchanged.
    const struct {
        QString path;
        QString shown;
    } cases[] = {
        {QStringLiteral("/home/al"), QStringLiteral("~")},
        {QStringLiteral("/home/al/"), QStringLiteral("~/")},
        {QStringLiteral("/home/al/kb"), QStringLiteral("~/kb")},
        {QStringLiteral("/home/alice/kb"), QStringLiteral("/home/alice/kb")},
        {QStringLiteral("/home/al-old/kb"), QStringLiteral("/home/al-old/kb")},
        {QStringLiteral("~/Documents/Kestu/knowledge-base"), QStringLiteral("~/Documents/Kestu/knowledge-base")},
        {QStringLiteral("kb"), QStringLiteral("kb")},
        {QStringLiteral("/srv/home/al/kb"), QStringLiteral("/srv/home/al/kb")},
        {QStringLiteral("/home/al/Données/日本"), QStringLiteral("~/Données/日本")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayPath(c.path, home), c.shown) << c.path.toStdString();
    // A slash at the end of the home folder must not swallow the separator: the result is "~/kb",
    // not "~kb".
    EXPECT_EQ(displayPath(QStringLiteral("/home/al/kb"), QStringLiteral("/home/al/")), "~/kb");
    // With "/" as home every absolute path would lie inside it, so nothing is shortened in that
    // case.
    EXPECT_EQ(displayPath(QStringLiteral("/kb"), QStringLiteral("/")), "/kb");
}

TEST(FolderChooserStart, OpensAtTheStoredFolderOrItsNearestExistingParent)
{
    const QString home = QDir::homePath();
    // The folders and the file are made first because the expected results depend on what exists
    // on disk.
    ASSERT_TRUE(QDir::home().mkpath(QStringLiteral("kb/inner")));
    ASSERT_TRUE(test::writeFile(home + QStringLiteral("/kb/notes.md"), "# notes"));
    // The search climbs until a folder exists: for "kb/inner/gone/deeper" it drops "deeper", then
    // "gone", and stops at "kb/inner". A file counts as missing, so its parent is taken. A
    // relative "kb" is looked up under the home folder, not under the process's working directory.
    const struct {
        QString stored;
        QString start;
    } cases[] = {
        {QStringLiteral("~/Documents/Kestu/knowledge-base"), home},
        {QStringLiteral("~"), home},
        {QStringLiteral("~/kb/"), home + QStringLiteral("/kb")},
        {home + QStringLiteral("/kb/inner/gone/deeper"), home + QStringLiteral("/kb/inner")},
        {home + QStringLiteral("/kb/notes.md"), home + QStringLiteral("/kb")},
        {QStringLiteral("kb"), home + QStringLiteral("/kb")},
        {QStringLiteral(""), home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderChooser::startFolder(c.stored), c.start) << c.stored.toStdString();
}

} // namespace
