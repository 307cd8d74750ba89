// The wizard's knowledge-base page writes the folder only when a choice completes.
#include "menubar/KnowledgeBaseStep.h"
#include "menubar/MenubarTestSupport.h"
#include "menubar/PathLabel.h"
#include "menubar/SetupWizardView.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestu;
using nlohmann::json;
using Key = SettingsStore::Key;

namespace {

// Walks the setup wizard to its knowledge-base page and checks that the folder key stays absent
// while the user only looks, pages around or cancels the chooser. Completing the chooser then has
// to store the absolute path, while the page shows a shortened one. Every step depends on the one
// before it, and the key must still be absent at the end of the cancelled round, because the later
// wait takes its appearance as the sign of success.
TEST(KnowledgeBaseStep, WritesTheFolderOnlyWhenAChoiceCompletes)
{
    UserDefaults& defaults = UserDefaults::standard();
    SetupWizardView view([] {}, defaults);
    view.show();
    view.goNext();
    view.goNext();
    auto* page = qobject_cast<KnowledgeBaseStep*>(view.page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<PathLabel*>(QStringLiteral("kbPath"))->text(), "~/Documents/Kestu/knowledge-base");
    // Assistive technology reads the field as named text holding the path.
    const test::AccessibleReading field = test::readAccessible(page->findChild<PathLabel*>(QStringLiteral("kbPath")));
    EXPECT_EQ(field.role, int(QAccessible::StaticText));
    EXPECT_EQ(field.name, "Directory Path");
    EXPECT_EQ(field.text, "~/Documents/Kestu/knowledge-base");
    // Leaves the page in both directions, since either way out could be a place where the shown
    // default gets written.
    view.goNext();
    view.goBack();
    view.goBack();
    EXPECT_FALSE(defaults.object(Key::kbPath).has_value());

    view.goNext();
    // The page is asked for again after the navigation instead of reusing the earlier pointer,
    // which the wizard need not have kept alive.
    page = qobject_cast<KnowledgeBaseStep*>(view.page());
    const auto openChooser = [&] {
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("browse")), Qt::LeftButton);
        QPointer<QFileDialog> dialog;
        // The dialog is searched anew on each poll, as it may appear only after the click has been
        // handled. A timeout yields null.
        const bool shown = test::waitUntil([&] {
            dialog = view.window()->findChild<QFileDialog*>(QStringLiteral("folderChooser"));
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    };
    // Cancelled: nothing changes.
    QPointer<QFileDialog> dialog = openChooser();
    ASSERT_TRUE(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // A closed dialog may be hidden or already deleted. The QPointer turns null in the second
    // case, so both count as closed.
    ASSERT_TRUE(test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_FALSE(defaults.object(Key::kbPath).has_value());

    // Chosen: stored absolute, shown short.
    const QString tail = QStringLiteral("Kunden ü/") + QStringList(4, QString(70, QLatin1Char('k'))).join('/');
    const QString folder = QDir::homePath() + QLatin1Char('/') + tail;
    // The tail has 9 + 4 × 70 + 3 = 292 characters, far more than the row can show, while each
    // single folder name stays short enough to be created.
    ASSERT_TRUE(QDir().mkpath(folder));
    dialog = openChooser();
    ASSERT_TRUE(dialog);
    // The path is set in one go and confirmed with Return, without relying on the dialog's
    // completion.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(folder);
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return defaults.object(Key::kbPath).has_value(); }));
    EXPECT_EQ(defaults.object(Key::kbPath), json(folder.toStdString()));
    auto* path = page->findChild<PathLabel*>(QStringLiteral("kbPath"));
    EXPECT_EQ(path->text(), QStringLiteral("~/") + tail);
    EXPECT_EQ(test::readAccessible(path).text, QStringLiteral("~/") + tail) << "whole, where the picture cuts it";
    // Too long for the row: cut in the middle, on one line.
    const QString shown = path->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("~/Kunden"))) << shown.toStdString();
    // U+2026 is the single ellipsis character that marks the cut.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(path->width(), 400);
}

} // namespace
