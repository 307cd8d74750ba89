// Shows one scene of the popover or its dialogs on the current X display (with its window
// manager) and saves a picture of the screen around it, for people to look at:
//   menubar_screenshots <scene> <file.png>
// Scenes: rows-focus and row-focus (the past sessions with the keyboard on a row's button, or on
// the row itself), live-renamed (a new session, named while it runs, at the top of the list with
// the keyboard on it), delete-dialog, rename-dialog, wizard-access-denied (the wizard's AWS page
// after a refused test, for the region that makes the text longest), settings-shortcuts.
#include "app/AppState.h"
#include "app/FakePanels.h"
#include "app/HotkeyManager.h"
#include "menubar/AWSSetupStep.h"
#include "menubar/DeleteSessionDialog.h"
#include "menubar/MenuBarView.h"
#include "menubar/PastSessionsList.h"
#include "menubar/RenameSessionDialog.h"
#include "menubar/SettingsWindowController.h"
#include "menubar/SetupWizardController.h"
#include "menubar/SetupWizardView.h"
#include "model/SessionManager.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/LogindInhibitor.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"
#include "support/ScreenPicture.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <map>

using namespace kestu;

namespace {

// A plain desktop behind the windows, light as most are.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(214, 219, 226)); }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: menubar_screenshots <scene> <file.png>\n");
        return 2;
    }
    const QString scene = QString::fromUtf8(argv[1]);
    const QString path = QString::fromUtf8(argv[2]);

    Backdrop backdrop;
    backdrop.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    backdrop.show();
    (void)QTest::qWaitForWindowExposed(&backdrop);

    // Three stored sessions, the newest one named and running.
    QTemporaryDir dir;
    const QString sessionsRoot = dir.path() + QStringLiteral("/sessions");
    SessionManager sessions(sessionsRoot);
    QList<QUrl> folders;
    for (const int daysAgo : {1, 2, 5}) {
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
        const QUrl folder = sessions.createSession(start);
        const std::optional<QString> name =
            daysAgo == 1 ? std::optional<QString>(QStringLiteral("Quarterly planning")) : std::nullopt;
        sessions.saveMetadata(SessionData(QUuid::createUuid(), start, start.addSecs(1800), 120 * daysAgo, daysAgo, 0, name, {}),
                              folder);
        sessions.saveTranscriptJSON({}, folder);
        folders << folder;
    }
    UserDefaults defaults(dir.path() + QStringLiteral("/settings.json"));
    AppStateConfig config;
    config.panels = test::fakePanelFactories(std::make_shared<test::PanelLog>());
    config.defaults = &defaults;
    config.sessionsRoot = sessionsRoot;
    config.applicationSupport = dir.path() + QStringLiteral("/data/Kestu");
    config.inhibitor = std::make_shared<LogindInhibitor>(QDBusConnection::sessionBus());
    AppState state(std::move(config));
    state.setCurrentSessionDir(folders.at(0));
    state.setIsSessionActive(true);

    // The popover as the tray hosts it: a popup near the screen's top right.
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MenuBarView(state, QIcon());
    layout->addWidget(view);

    // The popover with the keyboard on the second row, `rights` stops along it (its Delete is two:
    // the running session's above it is disabled).
    const auto showRows = [&](int rights, int downs = 1) {
        popup.move(QGuiApplication::primaryScreen()->geometry().width() - MenuBarView::width - 40, 30);
        popup.show();
        (void)QTest::qWaitForWindowExposed(&popup);
        auto* list = view->findChild<PastSessionsList*>();
        list->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        for (int i = 0; i < rights; ++i)
            QTest::keyClick(list, Qt::Key_Right);
        return popup.frameGeometry();
    };
    test::FakeConverseServer server;
    test::AwsTestFiles aws;
    HotkeyManager hotkeys(defaults);
    SettingsWindowController settings(defaults, hotkeys);
    SetupWizardController wizard([] {}, defaults);
    const std::map<QString, std::function<QRect()>> scenes = {
        {QStringLiteral("rows-focus"), [&] { return showRows(2); }},
        {QStringLiteral("row-focus"), [&] { return showRows(0); }},
        {QStringLiteral("live-renamed"),
         [&] {
             // A session started now: its folder holds no record yet.
             const QDateTime now = QDateTime::currentDateTimeUtc();
             state.setCurrentSessionMetadata(SessionData(QUuid::createUuid(), now, std::nullopt, 0, 0, 0, std::nullopt,
                                                         {SessionSegment(now, std::nullopt, 0, 0)}));
             state.setCurrentSessionDir(sessions.createSession(now));
             state.refreshPastSessions();
             state.renameSession(state.pastSessions().first(), QStringLiteral("Design review with the vendor team"));
             return showRows(1, 0);
         }},
        {QStringLiteral("delete-dialog"),
         [&] {
             auto* dialog = new DeleteSessionDialog;
             dialog->show();
             (void)QTest::qWaitForWindowExposed(dialog);
             QTest::qWait(400);
             return dialog->frameGeometry();
         }},
        {QStringLiteral("rename-dialog"),
         [&] {
             auto* dialog = new RenameSessionDialog(QStringLiteral("Quarterly planning"), QString());
             dialog->show();
             (void)QTest::qWaitForWindowExposed(dialog);
             QTest::qWait(400);
             return dialog->frameGeometry();
         }},
        {QStringLiteral("wizard-access-denied"),
         [&] {
             (void)server.start();
             aws.useStaticProfile();
             aws.pointAt(server);
             const QString region = QStringLiteral("ap-southeast-1");
             server.setRegion(region);
             SettingsStore(defaults).setAwsRegion(region);
             server.enqueue(test::FakeConverseServer::serviceError(403, QStringLiteral("AccessDeniedException"),
                                                                   QStringLiteral("no access")));
             wizard.show();
             (void)QTest::qWaitForWindowExposed(wizard.window());
             auto* view = wizard.window()->findChild<SetupWizardView*>();
             view->goNext();
             auto* page = qobject_cast<AWSSetupStep*>(view->page());
             page->testConnection();
             while (page->testState() == AWSSetupStep::TestState::testing)
                 QTest::qWait(20);
             return wizard.window()->frameGeometry();
         }},
        {QStringLiteral("settings-shortcuts"),
         [&] {
             settings.show();
             QWidget* window = settings.window();
             (void)QTest::qWaitForWindowExposed(window);
             window->findChild<QTabWidget*>()->setCurrentIndex(2);
             // Placed by the window manager in its own time.
             QTest::qWait(600);
             return window->frameGeometry();
         }},
    };
    const auto found = scenes.find(scene);
    if (found == scenes.end()) {
        std::fprintf(stderr, "unknown scene\n");
        return 2;
    }
    kestu::test::saveScreenPicture(path, found->second(), 30);
    return 0;
}
