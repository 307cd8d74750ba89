// The past-session rows without a mouse: the keyboard reaches every row's rename, delete and
// reveal buttons, assistive tools read them as named buttons, and the dialogs they open are as
// wide as their title bars.
#include "MenubarTestSupport.h"
#include "support/TestInput.h"
#include "app/AppStateFixture.h"
#include "core/FileIO.h"
#include "menubar/DeleteSessionDialog.h"
#include "menubar/MenuBarView.h"
#include "menubar/PastSessionsList.h"
#include "menubar/RenameSessionDialog.h"
#include "model/SessionManager.h"
#include "ui/WindowHelpers.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace kestu::test {

namespace {

// Records what the desktop was asked to open instead of starting a file manager.
class OpenedFolders : public QObject {
    Q_OBJECT
public:
    OpenedFolders() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedFolders() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;

public Q_SLOTS:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

// Answers the first window of type W that shows while it lives (a modal dialog or a menu runs
// its own event loop, so the answer comes from a timer inside that loop), and tells whether one
// showed.
template <class W>
class Answer {
public:
    explicit Answer(std::function<void(W*)> answer)
    {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this, answer = std::move(answer)] {
            W* shown = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<W*>(w); candidate && candidate->isVisible())
                    shown = candidate;
            }
            if (!shown)
                return;
            m_poll.stop();
            m_shown = true;
            answer(shown);
        });
        m_poll.start();
    }
    bool shown() const { return m_shown; }

private:
    QTimer m_poll;
    bool m_shown = false;
};

QPushButton* buttonTitled(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

class PastSessionKeysTest : public AppStateFixture {
protected:
    std::unique_ptr<MenuBarView> view;
    PastSessionsList* list = nullptr;
    QStringList folders;   // newest first, as listed

    // Two stored sessions a day apart, listed in the popover, with the keyboard on the first row.
    void SetUp() override
    {
        AppStateFixture::SetUp();
        SessionManager sessions(sessionsRoot());
        for (const int daysAgo : {1, 2}) {
            const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
            const QUrl folder = sessions.createSession(start);
            sessions.saveMetadata(SessionData(QUuid::createUuid(), start, start.addSecs(1800), 0, 0, 0, std::nullopt, {}),
                                  folder);
            sessions.saveTranscriptJSON({}, folder);
            folders << folder.toLocalFile();
        }
        make();
        ASSERT_EQ(state->pastSessions().size(), 2);
        view = std::make_unique<MenuBarView>(*state, QIcon());
        view->show();
        view->activateWindow();
        ASSERT_TRUE(waitForActive(view.get()));
        list = view->findChild<PastSessionsList*>();
        ASSERT_NE(list, nullptr);
        list->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return list->hasFocus() && focused() == "0"; })) << focused().toStdString();
    }

    // Makes a listed session the running one: its Delete is disabled.
    void makeLive(int row)
    {
        state->setCurrentSessionDir(QUrl::fromLocalFile(folders.at(row)));
        state->setIsSessionActive(true);
    }

    QAccessibleInterface* table() const { return QAccessible::queryAccessibleInterface(list); }

    // What assistive tools read as focused in the list: "<row>" for a row itself, "<row> <name>"
    // for one of its buttons; empty when the list does not have the focus.
    QString focused() const
    {
        QAccessibleInterface* focus = table()->focusChild();
        if (!focus || !focus->state().focused)
            return {};
        if (focus->role() == QAccessible::ListItem)
            return QString::number(table()->indexOfChild(focus));
        return QString::number(table()->indexOfChild(focus->parent())) + QLatin1Char(' ') + focus->text(QAccessible::Name);
    }

    // The keys go where the keyboard focus is, as a user's do, once the keyboard is back on the
    // popover (a dialog that just closed hands it back a moment later).
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        ASSERT_TRUE(pressKey(key, modifiers, view.get())) << keyboardState();
    }

    std::optional<QString> storedName(int row) const
    {
        state->refreshPastSessions();
        return state->pastSessions().at(row).displayName();
    }
};

} // namespace

TEST_F(PastSessionKeysTest, RowsReadAsItemsHoldingThreeNamedButtons)
{
    makeLive(0);
    ASSERT_EQ(table()->childCount(), 2);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* item = table()->child(row);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), state->pastSessions().at(row).displayTitle());
        EXPECT_EQ(item->parent(), table());
        QStringList names;
        QStringList disabled;
        for (int i = 0; i < item->childCount(); ++i) {
            QAccessibleInterface* button = item->child(i);
            EXPECT_EQ(button->role(), QAccessible::Button);
            EXPECT_EQ(button->parent(), item);
            names << button->text(QAccessible::Name);
            if (button->state().disabled)
                disabled << button->text(QAccessible::Name);
            // Where the symbol is drawn: a tool asking by position finds the button.
            const QPoint centre = button->rect().center();
            EXPECT_TRUE(item->rect().contains(button->rect()));
            EXPECT_EQ(table()->childAt(centre.x(), centre.y()), item);
            EXPECT_EQ(item->childAt(centre.x(), centre.y()), button);
            ASSERT_NE(button->actionInterface(), nullptr);
            EXPECT_EQ(button->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        }
        EXPECT_EQ(names, QStringList({"Rename", "Delete", "Open in File Manager"}));
        EXPECT_EQ(disabled, row == 0 ? QStringList{"Delete"} : QStringList());
    }

    // A tool presses the buttons: the running session's Delete asks nothing; the reveal after it
    // opens its folder (presses are handled in order, so the Delete was handled by then).
    OpenedFolders opened;
    int asked = 0;
    Answer<DeleteSessionDialog> cancel([&](DeleteSessionDialog* dialog) {
        ++asked;
        dialog->reject();
    });
    table()->child(0)->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    table()->child(1)->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return !opened.paths.isEmpty(); }));
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(opened.paths.size(), 1);
    EXPECT_TRUE(FileIO::isSamePath(opened.paths.at(0), folders.at(1)));
}

TEST_F(PastSessionKeysTest, ArrowsAndTabWalkTheRowsAndTheirButtons)
{
    makeLive(1);
    const struct {
        Qt::Key key;
        const char* focus;   // as focused() reads it
    } steps[] = {
        {Qt::Key_Right, "0 Rename"},
        {Qt::Key_Right, "0 Delete"},
        {Qt::Key_Tab, "0 Open in File Manager"},
        {Qt::Key_Right, "0 Open in File Manager"},   // the row's end
        {Qt::Key_Left, "0 Delete"},
        {Qt::Key_Backtab, "0 Rename"},
        {Qt::Key_Left, "0"},
        {Qt::Key_Left, "0"},
        {Qt::Key_Tab, "0 Rename"},
        {Qt::Key_Down, "1"},                          // a new row starts on the row itself
        {Qt::Key_Tab, "1 Rename"},
        {Qt::Key_Tab, "1 Open in File Manager"},     // past the running session's Delete
        {Qt::Key_Tab, ""},                            // on out of the list
        {Qt::Key_Backtab, "1 Open in File Manager"}, // back in where it left
        {Qt::Key_Up, "0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString() + " to " + step.focus);
        key(step.key, step.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_TRUE(waitUntil([&] { return focused() == QLatin1String(step.focus); })) << focused().toStdString();
    }
    EXPECT_FALSE(state->selectedSession()) << "moving selects nothing";
}

TEST_F(PastSessionKeysTest, KeysSelectRenameRevealAndDeleteTheRow)
{
    OpenedFolders opened;
    // Down to the older session and select it, as a keyboard user picks one.
    key(Qt::Key_Down);
    key(Qt::Key_Space);
    ASSERT_TRUE(state->selectedSession());
    EXPECT_TRUE(FileIO::isSamePath(state->selectedSession()->directoryURL.toLocalFile(), folders.at(1)));

    // F2 renames it.
    QString shownAtOpen = QStringLiteral("(none)");
    Answer<RenameSessionDialog> rename([&](RenameSessionDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>();
        shownAtOpen = field->text();
        field->setText(QStringLiteral("Budget review"));
        QTest::keyClick(field, Qt::Key_Return);
    });
    key(Qt::Key_F2);
    EXPECT_EQ(shownAtOpen, QString());
    EXPECT_EQ(storedName(1), QStringLiteral("Budget review"));
    EXPECT_EQ(storedName(0), std::nullopt);

    // Along its buttons to the folder's, whose Return opens the folder.
    ASSERT_TRUE(waitForActive(view.get()));
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return focused() == "1"; })) << "the reload kept the row: " << focused().toStdString();
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Right);
    ASSERT_EQ(focused(), "1 Open in File Manager");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !opened.paths.isEmpty(); }));
    EXPECT_TRUE(FileIO::isSamePath(opened.paths.at(0), folders.at(1)));

    // Delete asks first; "Cancel" keeps it, "Delete" deletes it.
    for (const char* answer : {"Cancel", "Delete"}) {
        SCOPED_TRACE(answer);
        const bool deletes = QLatin1String(answer) == QLatin1String("Delete");
        Answer<DeleteSessionDialog> ask([&](DeleteSessionDialog* dialog) { buttonTitled(dialog, QString::fromLatin1(answer))->click(); });
        key(Qt::Key_Delete);
        EXPECT_TRUE(ask.shown());
        EXPECT_EQ(QFileInfo(folders.at(1)).isDir(), !deletes);
        EXPECT_EQ(list->model()->rowCount(), deletes ? 1 : 2);
        EXPECT_TRUE(QFileInfo(folders.at(0)).isDir());
    }
    // The keyboard rests on the row that is left.
    EXPECT_EQ(list->currentIndex().row(), 0);
}

TEST_F(PastSessionKeysTest, AReloadKeepsTheKeyboardOnItsSession)
{
    // A session stored meanwhile (a stop, a Refresh) comes in above the keyboard's row.
    SessionManager sessions(sessionsRoot());
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QString newer = sessions.createSession(start).toLocalFile();
    sessions.saveMetadata(SessionData(QUuid::createUuid(), start, start.addSecs(60), 0, 0, 0, std::nullopt, {}),
                          QUrl::fromLocalFile(newer));
    state->refreshPastSessions();
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_TRUE(waitUntil([&] { return focused() == "1"; })) << focused().toStdString();

    // Delete and confirm: the session the keyboard was on goes, the new one stays.
    Answer<DeleteSessionDialog> confirm([&](DeleteSessionDialog* dialog) { buttonTitled(dialog, QStringLiteral("Delete"))->click(); });
    key(Qt::Key_Delete);
    EXPECT_TRUE(confirm.shown());
    EXPECT_FALSE(QFileInfo::exists(folders.at(0)));
    EXPECT_TRUE(QFileInfo(newer).isDir());
    EXPECT_TRUE(QFileInfo(folders.at(1)).isDir());
    // Its session gone, the keyboard keeps its place: on the one that moved up into it.
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->currentIndex().row(), 1);
}

TEST_F(PastSessionKeysTest, TheMenuKeyOffersTheRowsButtons)
{
    makeLive(0);
    OpenedFolders opened;
    const struct {
        const char* what;
        int row;
        std::function<void()> open;
        QStringList enabled;
    } cases[] = {
        {"Menu key, through the X server", 0,
         [] {
             EXPECT_EQ(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Menu")}).exitCode, 0);
         },
         {"Rename", "Open in File Manager"}},
        {"Shift+F10", 1, [this] { key(Qt::Key_F10, Qt::ShiftModifier); }, {"Rename", "Delete", "Open in File Manager"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(waitForActive(view.get()));
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentIndex(list->model()->index(c.row, 0));
        QStringList offered;
        QStringList enabled;
        Answer<QMenu> choose([&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                offered << action->text();
                if (action->isEnabled())
                    enabled << action->text();
            }
            menu->setActiveAction(menu->actions().constLast());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const qsizetype openedBefore = opened.paths.size();
        c.open();
        ASSERT_TRUE(waitUntil([&] { return opened.paths.size() > openedBefore; }));
        EXPECT_EQ(offered, QStringList({"Rename", "Delete", "Open in File Manager"}));
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_TRUE(FileIO::isSamePath(opened.paths.constLast(), folders.at(c.row)));
    }
}

TEST_F(PastSessionKeysTest, SessionDialogsAreWideEnoughForTheirTitleAndText)
{
    RenameSessionDialog rename(QString(), QStringLiteral("May 28, 2026 at 9:15 AM"), view.get());
    DeleteSessionDialog remove(view.get());
    for (QDialog* dialog : std::initializer_list<QDialog*>{&rename, &remove}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_GE(dialog->width(), WindowHelpers::minimumDialogWidth(dialog->windowTitle()));
        // Every text shows whole: a wrapped one on as many lines as it needs.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            if (label->wordWrap())
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            else
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
        dialog->hide();
    }
}

} // namespace kestu::test

#include "PastSessionKeysTest.moc"
