// The popover over a real application state: session button, notes, sections, past-session rows.
#include "app/AppStateFixture.h"
#include "app/HotkeyManager.h"
#include "menubar/MenuBarView.h"
#include "menubar/PastSessionDelegate.h"
#include "menubar/PastSessionsModel.h"
#include "menubar/RenameSessionDialog.h"
#include "model/SessionManager.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace kestu::test {

namespace {

class MenuBarViewTest : public AppStateFixture {
protected:
    std::unique_ptr<MenuBarView> view;

    MenuBarView& makeView()
    {
        if (!state)
            make();
        view = std::make_unique<MenuBarView>(*state, QIcon());
        view->show();
        return *view;
    }

    QPushButton* button(const QString& accessibleName) const
    {
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->accessibleName() == accessibleName || b->text() == accessibleName)
                return b;
        return nullptr;
    }

    QLabel* label(const QString& text) const
    {
        for (QLabel* l : view->findChildren<QLabel*>())
            if (l->text() == text)
                return l;
        return nullptr;
    }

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
        SessionManager sessions(sessionsRoot());
        const QUrl folder = sessions.createSession(start);
        sessions.saveMetadata(SessionData(QUuid::createUuid(), start, start.addSecs(1800), 0, 0, 0, std::nullopt, {}),
                              folder);
        if (withTranscript)
            sessions.saveTranscriptJSON({}, folder);
        return folder;
    }
};

// Answers the modal dialog that the next action opens, once it shows.
void answerDialog(std::function<void(QDialog*)> answer)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(dialog);
    });
    poll->start();
}

QPushButton* buttonIn(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

TEST(PastSessionsModel, CountsAreAbbreviatedAndNothingShowsAsADash)
{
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
    EXPECT_EQ(RenameSessionDialog::cleanedName(QStringLiteral("\nA\n")), QStringLiteral("\nA\n"));
    EXPECT_EQ(RenameSessionDialog::cleanedName(QStringLiteral(" \t ")), std::nullopt);
    EXPECT_EQ(RenameSessionDialog::cleanedName(QString()), std::nullopt);
}

TEST_F(MenuBarViewTest, SessionButtonFollowsTheApplicationState)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    seedSession(start, true);
    seedSession(start.addSecs(-3600), false);
    AppState& s = make();
    makeView();
    ASSERT_EQ(s.pastSessions().size(), 2);

    EXPECT_EQ(view->sessionButtonText(), "Start New Session");
    EXPECT_TRUE(sessionButton()->isEnabled());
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
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready."; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready.."; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready..."; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return view->sessionButtonText() == "Getting ready."; }, 2000));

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
    EXPECT_FALSE(list->isVisibleTo(view.get())) << "no past sessions: no section";
    EXPECT_EQ(button("Show Transcript")->isVisibleTo(view.get()), false);

    state->appendTranscriptLine(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                               TranscriptLine::Speaker::local, QStringLiteral("hi"), std::nullopt, std::nullopt));
    EXPECT_TRUE(button("Show Transcript")->isVisibleTo(view.get()));

    seedSession(QDateTime::currentDateTimeUtc().addDays(-2), true);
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect second = list->visualRect(list->model()->index(1, 0));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(first.left() + 40, first.center().y()));
    ASSERT_TRUE(s.selectedSession());
    EXPECT_EQ(s.selectedSession()->id(), s.pastSessions().at(0).id());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(second.left() + 40, second.center().y()));
    EXPECT_EQ(s.selectedSession()->id(), s.pastSessions().at(1).id());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(second.left() + 40, second.center().y()));
    EXPECT_FALSE(s.selectedSession());

    // The buttons at the row's end do not select.
    const auto layout = PastSessionDelegate::layout(first, false);
    EXPECT_EQ(PastSessionDelegate::partAt(first, false, layout.reveal.center()), PastSessionDelegate::Part::reveal);
    EXPECT_EQ(PastSessionDelegate::partAt(first, false, layout.remove.center()), PastSessionDelegate::Part::remove);
    EXPECT_EQ(PastSessionDelegate::partAt(first, false, layout.rename.center()), PastSessionDelegate::Part::rename);

    // A title the narrow column cuts is shown whole where the pointer rests on it; a short one is not.
    const QModelIndex row = list->model()->index(0, 0);
    const QString title = row.data(Qt::DisplayRole).toString();
    const bool cut = QFontMetrics(Theme::font(Theme::TextStyle::caption)).horizontalAdvance(title) > layout.title.width();
    EXPECT_EQ(PastSessionDelegate::cutTitle(first, row, layout.title.center()), cut ? title : QString());
    EXPECT_EQ(PastSessionDelegate::cutTitle(first, row, layout.stats[1].center()), QString());
    const SessionSummary newest = s.pastSessions().at(0);
    SessionManager(sessionsRoot())
        .saveMetadata(SessionData(newest.data.id, newest.data.startTime, std::nullopt, 0, 0, 0,
                                  QStringLiteral("Quarterly planning with the whole regional sales team"), {}),
                      newest.directoryURL);
    s.refreshPastSessions();
    list->doItemsLayout();
    const QModelIndex named = list->model()->index(0, 0);
    ASSERT_FALSE(named.data(PastSessionsModel::DateRole).toString().isEmpty());
    const QRect namedRect = list->visualRect(named);
    const auto namedLayout = PastSessionDelegate::layout(namedRect, true);
    EXPECT_EQ(PastSessionDelegate::cutTitle(namedRect, named, namedLayout.date.center()),
              "Quarterly planning with the whole regional sales team\n" + named.data(PastSessionsModel::DateRole).toString());
}

TEST_F(MenuBarViewTest, ChatTitleShowsTheRecordedShortcut)
{
    // What the chat button shows (its labels with text, left to right) and what it is called.
    const auto chat = [&] {
        QCoreApplication::processEvents();  // the layout places a label that just appeared
        for (QPushButton* b : view->findChildren<QPushButton*>()) {
            QList<QLabel*> labels;
            for (QLabel* l : b->findChildren<QLabel*>())
                if (l->isVisible() && !l->text().isEmpty())
                    labels << l;
            std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
            QStringList texts;
            for (QLabel* l : labels)
                texts << l->text();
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
    view.reset();
    state.reset();
    make();
    makeView();
    EXPECT_EQ(chat(), Shown({"Chat with me", "Ctrl+Alt+K"}, "Chat with me  Ctrl+Alt+K"));

    // Recorded and cleared while it is open.
    state->hotkeyManager().setShortcut(HotkeyManager::Name::adHocQuery, QKeySequence(QStringLiteral("Ctrl+Alt+J")));
    EXPECT_EQ(chat(), Shown({"Chat with me", "Ctrl+Alt+J"}, "Chat with me  Ctrl+Alt+J"));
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    auto* list = popup.findChild<QListView*>();
    ASSERT_NE(list, nullptr);

    const auto storedName = [&] {
        s.refreshPastSessions();
        return s.pastSessions().at(0).displayName();
    };
    const auto pressRename = [&] {
        const QRect row = list->visualRect(list->model()->index(0, 0));
        const bool hasDate = s.pastSessions().at(0).displayName().has_value();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          PastSessionDelegate::layout(row, hasDate).rename.center());
    };
    const auto popoverIsBack = [&] {
        // A popup is never the active window: it is the active popup, taking keys and clicks.
        return waitUntil([&] { return popup.isVisible() && QApplication::activePopupWidget() == &popup; }, 3000);
    };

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
        answerDialog([&](QDialog* dialog) {
            auto* field = dialog->findChild<QLineEdit*>();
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

} // namespace kestu::test
