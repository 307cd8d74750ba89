// The popover over a real application state: session button, notes, sections, past-session rows.
#include "app/AppStateFixture.h"
#include "app/HotkeyManager.h"
#include "app/SessionFixture.h"
#include "core/FileIO.h"
#include "menubar/MenuBarView.h"
#include "menubar/MenubarTestSupport.h"
#include "menubar/PastSessionDelegate.h"
#include "menubar/PastSessionsModel.h"
#include "menubar/RenameSessionDialog.h"
#include "model/SessionManager.h"
#include "support/QtPrinters.h"

#include <QAction>
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace kestu::test {

namespace {

// Runs the popover against a real application state and real session folders on disk, and checks
// both what the widgets show and what ends up in the state or in the files. Tests seed sessions
// first and then call make(), since the state lists the folder at that point and later only on a
// refresh. Simple tests show the view alone through makeView(). Those that open a modal dialog put
// it into a popup, as such a dialog hides the popup and it has to come back. Dialogs are answered
// by a timer that is set up before the click.
class MenuBarViewTest : public AppStateFixture {
protected:
    std::unique_ptr<MenuBarView> view;

    MenuBarView& makeView()
    {
        // Tests that called make() themselves keep their state. The others get one here.
        if (!state)
            make();
        view = std::make_unique<MenuBarView>(*state, QIcon());
        view->show();
        return *view;
    }

    // Matches the accessible name or the plain text, so buttons built from inner labels can be
    // found too. Returns null when nothing matches, and hidden buttons are found as well.
    QPushButton* button(const QString& accessibleName) const
    {
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->accessibleName() == accessibleName || b->text() == accessibleName)
                return b;
        return nullptr;
    }

    // Finds hidden labels too, so a result only proves that the text exists. Whether it shows has
    // to be asked separately.
    QLabel* label(const QString& text) const
    {
        for (QLabel* l : view->findChildren<QLabel*>())
            if (l->text() == text)
                return l;
        return nullptr;
    }

    // The button's text changes with the state, so it is looked up by its present text on every
    // call. Padding around the text is ignored.
    QPushButton* sessionButton() const
    {
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->text().trimmed() == view->sessionButtonText())
                return b;
        return nullptr;
    }

    // A stored session; with a transcript it can be resumed.
    QUrl seedSession(const QDateTime& start, bool withTranscript)
    {
        // A manager of its own writes to the same root as the application state. The state learns
        // nothing of it until it lists the folder.
        SessionManager sessions(sessionsRoot());
        const QUrl folder = sessions.createSession(start);
        // The session ends 1800 seconds after its start, half an hour, and has no name. Rows of
        // such sessions use the date as their title.
        sessions.saveMetadata(SessionData(QUuid::createUuid(), start, start.addSecs(1800), 0, 0, 0, std::nullopt, {}),
                              folder);
        // An empty transcript is enough: it is the presence of the file that makes the session
        // resumable.
        if (withTranscript)
            sessions.saveTranscriptJSON({}, folder);
        return folder;
    }
};

// Answers the modal dialog that the next action opens, once it shows.
void answerDialog(std::function<void(QDialog*)> answer)
{
    // A modal dialog holds up the code that opened it, so the test could not answer it after the
    // click. The timer keeps firing inside the dialog's own event loop and answers from there. It
    // has to be started before the action, and if no dialog opens it stays waiting and will answer
    // a later one.
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
        // Until a modal dialog is really on screen, each tick does nothing and the next one looks
        // again.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the answer runs, so a tick during the answer cannot give it twice.
        poll->stop();
        // Deleted later and not at once, because this code is itself being run by the timer's
        // signal.
        poll->deleteLater();
        answer(dialog);
    });
    poll->start();
}

// Compares the exact text and returns null when there is no such button. Callers click the result
// directly, so a changed button text ends in a crash.
QPushButton* buttonIn(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The popover hosted as the tray hosts it: a popup, which a modal dialog hides.
class HostedPopover {
public:
    explicit HostedPopover(AppState& state)
        : popup(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    {
        auto* layout = new QVBoxLayout(&popup);
        layout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent. The layout hands it to the popup, which then deletes it.
        view = new MenuBarView(state, QIcon());
        layout->addWidget(view);
        popup.show();
        popup.activateWindow();
        // Kept as a flag because googletest's fatal assertions cannot be used in a constructor.
        // Tests assert it before they click, since row positions need a shown window.
        shown = waitForExposed(&popup);
        list = popup.findChild<QListView*>();
    }

    // A popup is never the active window: it is the active popup, taking keys and clicks.
    bool isBack() const
    {
        // The popup returns some time after the dialog closes, so this polls instead of looking
        // once.
        return waitUntil([&] { return popup.isVisible() && QApplication::activePopupWidget() == &popup; });
    }

    // Clicks one part of a past-session row.
    void click(int row, PastSessionDelegate::Part part) const
    {
        const QModelIndex index = list->model()->index(row, 0);
        const QRect rect = list->visualRect(index);
        // The layout differs between rows with and without a date line, so the flag has to match
        // the row. The date is empty for sessions without a name, whose title already is the date.
        const auto l = PastSessionDelegate::layout(rect, !index.data(PastSessionsModel::DateRole).toString().isEmpty());
        // For a part that is not one of the three buttons, the point lies 4 to the right of the
        // title's left edge, so even a narrow title is hit.
        const QPoint at = part == PastSessionDelegate::Part::rename   ? l.rename.center()
                          : part == PastSessionDelegate::Part::remove ? l.remove.center()
                          : part == PastSessionDelegate::Part::reveal ? l.reveal.center()
                                                                      : QPoint(l.title.left() + 4, l.title.center().y());
        // Row rectangles are in viewport coordinates, so the click goes to the viewport and not to
        // the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // Owns the view and the list through the widget tree, so the two pointers below are valid only
    // as long as this object.
    QWidget popup;
    MenuBarView* view = nullptr;
    QListView* list = nullptr;
    bool shown = false;
};

// Records what the desktop was asked to open instead of starting a file manager.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by the name "open", so that method has to be a slot. This is why the
    // class needs Q_OBJECT and the moc file at the end.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The handler is registered for the whole process. Left in place it would point to a destroyed
    // object.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

} // namespace

TEST(PastSessionsModel, CountsAreAbbreviatedAndNothingShowsAsADash)
{
    // From 1000 to 9999 one decimal is kept and rounded, so 9999 becomes 9.999 and then "10.0k".
    // From 10000 on the thousands are cut, not rounded: 12345 gives "12k" and 999999 gives "999k".
    // The largest 64-bit value checks that nothing overflows on the way.
    const std::vector<std::pair<std::int64_t, QString>> cases = {
        {-1, "-"}, {0, "-"}, {1, "1"}, {999, "999"}, {1000, "1.0k"}, {1500, "1.5k"}, {9999, "10.0k"},
        {10000, "10k"}, {12345, "12k"}, {999999, "999k"}, {std::numeric_limits<std::int64_t>::max(), "9223372036854775k"},
    };
    for (const auto& [count, shown] : cases)
        EXPECT_EQ(PastSessionsModel::countText(count), shown) << count;
}

TEST(RenameSessionDialog, NamesAreTrimmedOfSpacesAndTabsOnly)
{
    EXPECT_EQ(RenameSessionDialog::cleanedName(QStringLiteral("  Weekly sync \t")), QStringLiteral("Weekly sync"));
    // Line breaks are not trimmed, unlike with a general whitespace trim such as
    // QString::trimmed().
    EXPECT_EQ(RenameSessionDialog::cleanedName(QStringLiteral("\nA\n")), QStringLiteral("\nA\n"));
    // A name of spaces and tabs alone counts as no name, which is different from an empty one.
    EXPECT_EQ(RenameSessionDialog::cleanedName(QStringLiteral(" \t ")), std::nullopt);
    EXPECT_EQ(RenameSessionDialog::cleanedName(QString()), std::nullopt);
}

TEST_F(MenuBarViewTest, SessionButtonFollowsTheApplicationState)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    seedSession(start, true);
    // One hour older, so it takes the second place: entry 0 can be resumed, entry 1 cannot.
    seedSession(start.addSecs(-3600), false);
    AppState& s = make();
    makeView();
    ASSERT_EQ(s.pastSessions().size(), 2);

    EXPECT_EQ(view->sessionButtonText(), "Start New Session");
    EXPECT_TRUE(sessionButton()->isEnabled());
    // The label exists from the start and is only hidden, so it can be found before the note
    // applies.
    EXPECT_FALSE(label("Session data incomplete — cannot resume")->isVisible());

    s.setSelectedSession(s.pastSessions().at(0));
    EXPECT_EQ(view->sessionButtonText(), "Resume Session");

    // A selection that cannot be resumed: a new session, and the note says why.
    s.setSelectedSession(s.pastSessions().at(1));
    EXPECT_EQ(view->sessionButtonText(), "Start New Session");
    EXPECT_TRUE(label("Session data incomplete — cannot resume")->isVisible());

    // Loading wins over a running session and cannot be pressed; the dots cycle.
    s.setIsSessionActive(true);
    s.setIsLoadingModels(true);
    EXPECT_FALSE(sessionButton()->isEnabled());
    // The dots advance on a timer, so each stage is waited for in turn. Seeing one dot again after
    // three shows that the cycle starts over.
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready."; }));
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready.."; }));
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready..."; }));
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready."; }));

    // The session was marked active all along, so ending the loading uncovers the "Stop" text
    // without another change.
    s.setIsLoadingModels(false);
    EXPECT_EQ(view->sessionButtonText(), "Stop Session");
    EXPECT_TRUE(sessionButton()->isEnabled());
    EXPECT_EQ(label("Active") != nullptr, true);
    s.setIsSessionActive(false);
    EXPECT_NE(label("Idle"), nullptr);
}

TEST_F(MenuBarViewTest, SectionsShowOnlyWithTheirContent)
{
    makeView();
    EXPECT_EQ(view->sessionButtonText(), "Start New Session");
    auto* list = view->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    // isVisibleTo asks whether the list would show if the popover did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(list->isVisibleTo(view.get())) << "no past sessions: no section";
    EXPECT_EQ(button("Show Transcript")->isVisibleTo(view.get()), false);

    // One line is enough to bring up the button, and it must appear without the popover being
    // reopened.
    state->appendTranscriptLine(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                               TranscriptLine::Speaker::local, QStringLiteral("hi"), std::nullopt, std::nullopt));
    EXPECT_TRUE(button("Show Transcript")->isVisibleTo(view.get()));

    seedSession(QDateTime::currentDateTimeUtc().addDays(-2), true);
    // Writing the session to disk changes nothing in the view. Only this refresh brings the row
    // in.
    state->refreshPastSessions();
    EXPECT_TRUE(list->isVisibleTo(view.get()));
    EXPECT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), state->pastSessions().at(0).displayTitle());
}

TEST_F(MenuBarViewTest, AClickOnARowTogglesItsSelection)
{
    seedSession(QDateTime::currentDateTimeUtc().addDays(-1), true);
    seedSession(QDateTime::currentDateTimeUtc().addDays(-2), true);
    AppState& s = make();
    makeView();
    auto* list = view->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    // Row rectangles are taken right after this, and they are reliable only once the window has
    // been laid out.
    ASSERT_TRUE(waitForExposed(view.get()));
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect second = list->visualRect(list->model()->index(1, 0));

    // Which rows assistive tools read as selected, by title.
    const auto selectedTitles = [&] {
        QStringList titles;
        // Reads the selection the way a screen reader does, through the accessible children of the
        // list. The selection itself lives in the application state, so the two could drift apart.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
        for (int i = 0; i < table->childCount(); ++i) {
            if (QAccessibleInterface* row = table->child(i); row->state().selected)
                titles << row->text(QAccessible::Name);
        }
        return titles;
    };
    EXPECT_EQ(selectedTitles(), QStringList());

    // 40 from the left edge lies in the row's title area, well away from the buttons at its end.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(first.left() + 40, first.center().y()));
    ASSERT_TRUE(s.selectedSession());
    EXPECT_EQ(s.selectedSession()->id(), s.pastSessions().at(0).id());
    EXPECT_EQ(selectedTitles(), QStringList({s.pastSessions().at(0).displayTitle()}));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(second.left() + 40, second.center().y()));
    // A click on another row moves the selection instead of adding to it: only one title is read
    // as selected.
    EXPECT_EQ(s.selectedSession()->id(), s.pastSessions().at(1).id());
    EXPECT_EQ(selectedTitles(), QStringList({s.pastSessions().at(1).displayTitle()}));
    // The same point again: a click on the row already selected clears the selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(second.left() + 40, second.center().y()));
    EXPECT_FALSE(s.selectedSession());
    EXPECT_EQ(selectedTitles(), QStringList());

    // The buttons at the row's end do not select; each takes clicks in a 22 × 22 square around
    // its symbol, over the row's height.
    const auto layout = PastSessionDelegate::layout(first, false);
    const std::pair<QRect, PastSessionDelegate::Part> buttons[] = {{layout.rename, PastSessionDelegate::Part::rename},
                                                                   {layout.remove, PastSessionDelegate::Part::remove},
                                                                   {layout.reveal, PastSessionDelegate::Part::reveal}};
    for (const auto& [symbol, part] : buttons) {
        // The square starts 5 to the left of the symbol and is 22 wide, and vertically it starts
        // at the top of the highlight. Neighbouring targets must not overlap, or a corner would
        // report the wrong button.
        const QRect target(symbol.left() - 5, layout.background.top(), 22, 22);
        ASSERT_TRUE(target.contains(symbol));
        // QRect's corner points lie inside the rectangle, so all four must still hit the button.
        for (const QPoint at : {target.topLeft(), target.topRight(), target.bottomLeft(), target.bottomRight()})
            EXPECT_EQ(PastSessionDelegate::partAt(first, false, at), part) << at.x() << "," << at.y();
    }

    // A title the narrow column cuts is shown whole where the pointer rests on it; a short one is not.
    const QModelIndex row = list->model()->index(0, 0);
    const QString title = row.data(Qt::DisplayRole).toString();
    // Whether the date title fits depends on the system's font, so the expectation is computed
    // instead of fixed.
    const bool cut = QFontMetrics(PastSessionDelegate::titleFont()).horizontalAdvance(title) > layout.title.width();
    EXPECT_EQ(PastSessionDelegate::cutTitle(first, row, layout.title.center()), cut ? title : QString());
    // Over the numbers no title is offered, even if the title is cut.
    EXPECT_EQ(PastSessionDelegate::cutTitle(first, row, layout.stats[1].center()), QString());
    const SessionSummary newest = s.pastSessions().at(0);
    // Saves the same id and start time with a long name, so the entry keeps its place at the top
    // and only its title changes.
    SessionManager(sessionsRoot())
        .saveMetadata(SessionData(newest.data.id, newest.data.startTime, std::nullopt, 0, 0, 0,
                                  QStringLiteral("Quarterly planning with the whole regional sales team"), {}),
                      newest.directoryURL);
    s.refreshPastSessions();
    // With a name the row gains a date line. The layout is forced now, so that the rectangle read
    // below belongs to the new row and not to the old one.
    list->doItemsLayout();
    // The index is fetched again, because the refresh may have replaced the rows that the earlier
    // one referred to.
    const QModelIndex named = list->model()->index(0, 0);
    ASSERT_FALSE(named.data(PastSessionsModel::DateRole).toString().isEmpty());
    const QRect namedRect = list->visualRect(named);
    const auto namedLayout = PastSessionDelegate::layout(namedRect, true);
    // The date line answers as well: the whole title, a line break, then the date.
    EXPECT_EQ(PastSessionDelegate::cutTitle(namedRect, named, namedLayout.date.center()),
              "Quarterly planning with the whole regional sales team\n" + named.data(PastSessionsModel::DateRole).toString());
}

// Sessions without a name are told apart by their start: the date and time show whole in the
// 380-wide popover. Rows stand 4 apart, with room inside the highlight.
TEST_F(MenuBarViewTest, DateTitlesShowWholeInRowsFourApart)
{
    // Fixed times of day, with one and two digits in the hour, keep the titles the same on every
    // run. They are given in local time and stored in UTC, so the display has to convert them
    // back.
    const QDate day(2026, 5, 28);
    for (const QTime time : {QTime(9, 15), QTime(10, 48), QTime(22, 45)})
        seedSession(QDateTime(day, time).toUTC(), true);
    AppState& s = make();
    makeView();
    ASSERT_TRUE(waitForExposed(view.get()));
    ASSERT_EQ(view->geometry().width(), 380);
    auto* list = view->findChild<QListView*>();
    ASSERT_EQ(list->model()->rowCount(), 3);
    QStringList titles;
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        const QRect rect = list->visualRect(index);
        const auto layout = PastSessionDelegate::layout(rect, false);
        const QString title = index.data().toString();
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(title, s.pastSessions().at(row).displayDate());
        // The title is measured in the very font the row is drawn with, and must fit the column
        // without a cut.
        EXPECT_LE(QFontMetrics(PastSessionDelegate::titleFont()).horizontalAdvance(title), layout.title.width());
        EXPECT_EQ(PastSessionDelegate::cutTitle(rect, index, layout.title.center()), QString());
        titles << title;

        EXPECT_EQ(layout.stateIcon.left() - layout.background.left(), 4);
        // The last button's symbol in the middle of its target, which ends with the row.
        EXPECT_EQ(layout.background.right() - layout.reveal.right(), 5);
        if (row > 0) {
            const QRect above = PastSessionDelegate::layout(list->visualRect(list->model()->index(row - 1, 0)), false).background;
            EXPECT_EQ(layout.background.top() - above.bottom() - 1, 4);
        }
    }
    // removeDuplicates() returns how many entries it dropped, so 0 means that all three titles
    // differ.
    EXPECT_EQ(titles.removeDuplicates(), 0);
}

TEST_F(MenuBarViewTest, ChatTitleShowsTheRecordedShortcut)
{
    // What the chat button shows (its labels with text, left to right) and what it is called.
    const auto chat = [&] {
        QCoreApplication::processEvents();  // the layout places a label that just appeared
        // The chat button is built from several labels and is recognised by its first visible
        // text, not by a fixed position among the buttons.
        for (QPushButton* b : view->findChildren<QPushButton*>()) {
            QList<QLabel*> labels;
            for (QLabel* l : b->findChildren<QLabel*>())
                if (l->isVisible() && !l->text().isEmpty())
                    labels << l;
            // findChildren follows the widget tree, not the screen, so the labels are put in order
            // by their x position.
            std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
            QStringList texts;
            for (QLabel* l : labels)
                texts << l->text();
            // value(0) gives an empty string for buttons without labels, where at(0) would fail.
            if (texts.value(0) == u"Chat with me")
                return std::pair(texts, b->accessibleName());
        }
        return std::pair(QStringList(), QString());
    };
    using Shown = std::pair<QStringList, QString>;
    makeView();
    EXPECT_EQ(chat(), Shown({"Chat with me"}, "Chat with me"));

    // A shortcut stored before the popover opens.
    defaults->set("shortcut.adHocQuery", "Ctrl+Alt+K");
    // The view holds a reference to the state, so it has to go first. The next make() then builds
    // a state that meets the shortcut already stored.
    view.reset();
    state.reset();
    make();
    makeView();
    EXPECT_EQ(chat(), Shown({"Chat with me", "Ctrl+Alt+K"}, "Chat with me  Ctrl+Alt+K"));

    // Recorded and cleared while it is open.
    state->hotkeyManager().setShortcut(HotkeyManager::Name::adHocQuery, QKeySequence(QStringLiteral("Ctrl+Alt+J")));
    EXPECT_EQ(chat(), Shown({"Chat with me", "Ctrl+Alt+J"}, "Chat with me  Ctrl+Alt+J"));
    // Clearing has to take the shortcut out of the accessible name as well as out of the visible
    // labels.
    state->hotkeyManager().clearShortcut(HotkeyManager::Name::adHocQuery);
    EXPECT_EQ(chat(), Shown({"Chat with me"}, "Chat with me"));
}

TEST_F(MenuBarViewTest, RenameDialogStoresTheTrimmedNameAndThePopoverComesBack)
{
    const QUrl folder = seedSession(QDateTime::currentDateTimeUtc().addDays(-1), true);
    AppState& s = make();
    // Hosted as the tray hosts it: a modal dialog hides a popup.
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MenuBarView(s, QIcon()));
    popup.show();
    popup.activateWindow();
    ASSERT_TRUE(waitForExposed(&popup));
    auto* list = popup.findChild<QListView*>();
    ASSERT_NE(list, nullptr);

    // Refreshes before reading, so the name comes from the file and not from a copy in memory.
    const auto storedName = [&] {
        s.refreshPastSessions();
        return s.pastSessions().at(0).displayName();
    };
    const auto pressRename = [&] {
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // A session has a date line exactly when it has a name, and that decides where the rename
        // symbol stands.
        const bool hasDate = s.pastSessions().at(0).displayName().has_value();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          PastSessionDelegate::layout(row, hasDate).rename.center());
    };
    const auto popoverIsBack = [&] {
        // A popup is never the active window: it is the active popup, taking keys and clicks.
        return waitUntil([&] { return popup.isVisible() && QApplication::activePopupWidget() == &popup; });
    };

    // The cases build on each other through the same session: the first stores a name, the second
    // must leave it alone, the third removes it. Changing their order changes the expected
    // results.
    const struct {
        const char* what;
        QString typed;
        bool save;
        std::optional<QString> stored;
    } cases[] = {
        {"trimmed of spaces", QStringLiteral("  Weekly sync  "), true, QStringLiteral("Weekly sync")},
        {"cancelled", QStringLiteral("Something else"), false, QStringLiteral("Weekly sync")},
        {"spaces only: back to the date", QStringLiteral("   "), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString shownAtOpen;
        // Set up before the click, which does not return until the dialog has been closed.
        answerDialog([&](QDialog* dialog) {
            auto* field = dialog->findChild<QLineEdit*>();
            // Read before the field is overwritten, to check that the dialog opens with the
            // present name.
            shownAtOpen = field->text();
            field->setText(c.typed);
            if (c.save) {
                // "Save" is the default button: Return in the field presses it.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(field, &press);
            } else {
                buttonIn(dialog, QStringLiteral("Cancel"))->click();
            }
        });
        // Taken before the rename. For a session without a name the field is expected to be empty
        // and not to offer the date.
        const std::optional<QString> before = s.pastSessions().at(0).displayName();
        pressRename();
        EXPECT_EQ(shownAtOpen, before.value_or(QString()));
        EXPECT_EQ(storedName(), c.stored);
        EXPECT_TRUE(popoverIsBack());
    }
    // No name left in the file: the key is gone, not stored empty.
    QFile file(folder.toLocalFile() + QStringLiteral("/session.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("displayName"));
}

TEST_F(MenuBarViewTest, DeleteAsksFirstAndOnlyDeleteRemoves)
{
    // The newer session is row 0, the one selected and deleted below. The older one must survive.
    const QUrl newer = seedSession(QDateTime::currentDateTimeUtc().addDays(-1), true);
    seedSession(QDateTime::currentDateTimeUtc().addDays(-2), true);
    AppState& s = make();
    s.setSelectedSession(s.pastSessions().at(0));
    HostedPopover popover(s);
    ASSERT_TRUE(popover.shown);

    const struct {
        const char* answer;
        bool removed;
    } cases[] = {{"Cancel", false}, {"Delete", true}};
    // "Cancel" comes first, since after "Delete" the session would no longer be there to ask
    // about.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        QString asked;
        answerDialog([&](QDialog* dialog) {
            // If the dialog is something other than a message box, the text stays empty and the
            // comparison below fails.
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                asked = box->text() + QLatin1Char('|') + box->informativeText();
            buttonIn(dialog, QString::fromLatin1(c.answer))->click();
        });
        popover.click(0, PastSessionDelegate::Part::remove);
        EXPECT_EQ(asked, "Delete Session?|This will permanently delete all session files including transcripts, "
                         "cards, and screenshots.");
        // The folder on disk is checked besides the row, so hiding the entry alone would not pass.
        EXPECT_EQ(QFileInfo(newer.toLocalFile()).isDir(), !c.removed);
        EXPECT_EQ(popover.list->model()->rowCount(), c.removed ? 1 : 2);
        // Deleting the selected entry clears the selection; cancelling keeps it.
        EXPECT_EQ(s.selectedSession().has_value(), !c.removed);
        EXPECT_TRUE(popover.isBack());
    }
}

TEST_F(MenuBarViewTest, RevealOpensTheFolderOnlyWhileItExists)
{
    const QUrl kept = seedSession(QDateTime::currentDateTimeUtc().addDays(-1), true);
    const QUrl gone = seedSession(QDateTime::currentDateTimeUtc().addDays(-2), true);
    AppState& s = make();
    ASSERT_EQ(s.pastSessions().size(), 2);
    // The state still lists this session, so its row exists and can be clicked although its folder
    // is gone.
    ASSERT_TRUE(QDir(gone.toLocalFile()).removeRecursively());   // after the listing
    HostedPopover popover(s);
    ASSERT_TRUE(popover.shown);
    // Has to be in place before the clicks, or the real file manager would be started.
    OpenedUrls opened;

    popover.click(0, PastSessionDelegate::Part::reveal);
    popover.click(1, PastSessionDelegate::Part::reveal);
    // Both rows were clicked but only one request may arrive. The assertion also guards the at(0)
    // below.
    ASSERT_EQ(opened.urls.size(), 1);
    // The same folder can be spelled in different ways, for example with a trailing slash, so the
    // paths are compared as places and not as strings.
    EXPECT_TRUE(FileIO::isSamePath(opened.urls.at(0).toLocalFile(), kept.toLocalFile()));
    EXPECT_FALSE(s.selectedSession()) << "the button does not select its row";
}

TEST_F(MenuBarViewTest, RefreshListsNewSessionsAndKeepsTheSelection)
{
    seedSession(QDateTime::currentDateTimeUtc().addDays(-2), true);
    AppState& s = make();
    HostedPopover popover(s);
    ASSERT_TRUE(popover.shown);
    popover.click(0, PastSessionDelegate::Part::select);
    ASSERT_TRUE(s.selectedSession());
    // The id is remembered and not the row number, because the newer session will push this entry
    // from row 0 to row 1.
    const QUuid selected = s.selectedSession()->id();

    seedSession(QDateTime::currentDateTimeUtc().addDays(-1), true);
    EXPECT_EQ(popover.list->model()->rowCount(), 1) << "nothing reads the folder by itself";
    QToolButton* refresh = nullptr;
    // The button has only a symbol and no text, so its tool tip is what identifies it.
    for (QToolButton* b : popover.view->findChildren<QToolButton*>())
        if (b->toolTip() == "Refresh")
            refresh = b;
    ASSERT_NE(refresh, nullptr);
    // A symbol alone, in a target a pointer finds.
    EXPECT_GE(refresh->width(), 22);
    EXPECT_GE(refresh->height(), 22);
    EXPECT_EQ(refresh->iconSize(), QSize(11, 11));
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_EQ(popover.list->model()->rowCount(), 2);
    ASSERT_TRUE(s.selectedSession());
    // Comparing ids shows that the selection follows the session and does not stay at its old
    // position.
    EXPECT_EQ(s.selectedSession()->id(), selected);
    // The older entry, now second, still shows as the selected row.
    EXPECT_FALSE(popover.list->model()->index(0, 0).data(PastSessionsModel::SelectedRole).toBool());
    EXPECT_TRUE(popover.list->model()->index(1, 0).data(PastSessionsModel::SelectedRole).toBool());
}

TEST_F(MenuBarViewTest, ProfilePickerStoresTheNameAndMarksIt)
{
    AppState& s = make();
    // Entry 0 is the one shown at the start, so a second profile is needed to see a change.
    ASSERT_GE(s.availableProfiles().size(), 2) << "the default and the sample profiles";
    makeView();
    QToolButton* picker = nullptr;
    for (QToolButton* b : view->findChildren<QToolButton*>())
        if (b->text().startsWith(QStringLiteral("User Profile: ")))
            picker = b;
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->text(), "User Profile: " + s.availableProfiles().at(0).displayName);

    const PromptProfile chosen = s.availableProfiles().at(1);
    QMenu* menu = picker->menu();
    // Sent by hand in place of opening the menu, which would put a popup on screen. It gives the
    // menu the same chance to bring its entries up to date.
    Q_EMIT menu->aboutToShow();
    // The action is looked up by its text at each use, so no pointer is kept across a rebuild of
    // the menu.
    const auto action = [&](const QString& text) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    };
    ASSERT_NE(action(chosen.displayName), nullptr);
    action(chosen.displayName)->trigger();
    // The store holds the profile's name, while the menu and the button show its display name.
    EXPECT_EQ(defaults->string(SettingsStore::Key::selectedProfileName), chosen.name);
    EXPECT_EQ(picker->text(), "User Profile: " + chosen.displayName);
    // Only the stored profile carries the check mark.
    Q_EMIT menu->aboutToShow();
    // The comparison works both ways: the chosen entry must have an icon, and every other one must
    // have none.
    for (QAction* a : menu->actions())
        EXPECT_EQ(!a->icon().isNull(), a->text() == chosen.displayName) << a->text().toStdString();

    s.setIsSessionActive(true);
    // The profile cannot be changed while a session runs, and the picker comes back as soon as the
    // session ends.
    EXPECT_FALSE(picker->isEnabled());
    s.setIsSessionActive(false);
    EXPECT_TRUE(picker->isEnabled());
}

TEST_F(MenuBarViewTest, VersionOpensAboutAndTheKeysQuitOrOpenSettings)
{
    AppState& s = make();
    HostedPopover popover(s);
    ASSERT_TRUE(popover.shown);

    QLabel* version = nullptr;
    // The label is found by the version text itself, so the test need not change when the version
    // does.
    for (QLabel* l : popover.view->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("v") + AppVersion::current())
            version = l;
    ASSERT_NE(version, nullptr);
    QString about;
    // The About box is modal and has to be closed from inside its own event loop. accept() does
    // that without depending on a button's text.
    answerDialog([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            about = box->windowTitle() + QLatin1Char('|') + box->text();
        dialog->accept();
    });
    QTest::mouseClick(version, Qt::LeftButton);
    EXPECT_EQ(about, "About Kestu|Kestu\nVersion " + AppVersion::current());
    EXPECT_TRUE(popover.isBack());

    // Created before the first key, so a shortcut that quits by mistake would be counted too.
    QSignalSpy quit(&s, &AppState::quitRequested);
    QTest::keyClick(popover.view, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(log->count(QStringLiteral("settings.show")), 1);
    EXPECT_EQ(quit.count(), 0);
    QTest::keyClick(popover.view, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    // Checked again after Ctrl+Q: each key does its own action and not the other's as well.
    EXPECT_EQ(log->count(QStringLiteral("settings.show")), 1);
}

// The running session's own row cannot be deleted, however the list spells its folder's path.
class LivePopoverTest : public SessionFixture {};

TEST_F(LivePopoverTest, TheRunningSessionsDeleteIsDisabled)
{
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-1);
    // Created a day earlier, so that there is a second row whose Delete has to go on working.
    SessionManager(sessionsRoot()).createSession(earlier);
    AppState& s = makeSession();
    start();
    ASSERT_TRUE(s.currentSessionDir());
    s.refreshPastSessions();
    ASSERT_EQ(s.pastSessions().size(), 2);
    // The folder's name alone identifies the running session, whatever form the rest of its path
    // takes.
    const QString name = QFileInfo(s.currentSessionDir()->toLocalFile()).fileName();

    // Three ways to write one folder: plain, with "..", "." and a slash at the end, and with a
    // doubled slash. Comparing strings would recognise at most one of them as the running
    // session's folder.
    const QStringList spellings = {
        sessionsRoot() + QLatin1Char('/') + name,
        sessionsRoot() + QStringLiteral("/../sessions/./") + name + QLatin1Char('/'),
        sessionsRoot() + QStringLiteral("//") + name,
    };
    HostedPopover popover(s);
    ASSERT_TRUE(popover.shown);
    for (const QString& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        // Listed anew in each round, so the spelling from the round before does not carry over.
        QList<SessionSummary> listed = SessionManager(sessionsRoot()).listSessions();
        ASSERT_EQ(listed.size(), 2);
        // The row is determined from the folder name instead of assuming an order. With two
        // entries, the other row is 1 - live.
        const int live = QFileInfo(listed.at(0).directoryURL.toLocalFile()).fileName() == name ? 0 : 1;
        listed[live].directoryURL = QUrl::fromLocalFile(spelling);
        // The altered list goes straight into the state, so the model has to find the live row by
        // its path.
        s.setPastSessions(listed);

        EXPECT_TRUE(popover.list->model()->index(live, 0).data(PastSessionsModel::LiveRole).toBool());
        EXPECT_FALSE(popover.list->model()->index(1 - live, 0).data(PastSessionsModel::LiveRole).toBool());
        // The live row's Delete opens nothing; the other row's asks.
        int asked = 0;
        // One waiting answer serves both clicks of the round. If the live row's Delete did open a
        // dialog, it would be answered and counted there, and the first check would fail.
        answerDialog([&](QDialog* dialog) {
            ++asked;
            buttonIn(dialog, QStringLiteral("Cancel"))->click();
        });
        popover.click(live, PastSessionDelegate::Part::remove);
        // 100 ms allow several of the 20 ms polls, time enough for a dialog to be noticed.
        QTest::qWait(100);
        EXPECT_EQ(asked, 0);
        // The answer set up above is still waiting, so this dialog is cancelled by it, and the
        // session stays for the next round.
        popover.click(1 - live, PastSessionDelegate::Part::remove);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(popover.isBack());
    }
    s.stopSession();
    // Once stopped, the row is an ordinary one.
    EXPECT_FALSE(popover.list->model()->index(0, 0).data(PastSessionsModel::LiveRole).toBool());
}

} // namespace kestu::test

#include "MenuBarViewTest.moc"
