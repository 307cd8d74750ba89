// Screenshots of the settings window's tabs, the setup wizard's pages and the popover in its
// states, for looking at them:
//   scripts/test-env build/tools/menubar-screens OUTPUT_FOLDER
// Each PNG holds the window with its frame, as the window manager shows it; the popover's
// shows the top right corner of the screen where the tray puts it. Sessions are stored in the
// (test environment's) home folder.
#include "PanelComposition.h"
#include "app/AppState.h"
#include "app/HotkeyManager.h"
#include "app/TrayHost.h"
#include "core/AppPaths.h"
#include "menubar/MenuBarView.h"
#include "menubar/SettingsWindowController.h"
#include "menubar/SetupWizardController.h"
#include "menubar/SetupWizardView.h"
#include "model/SessionManager.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "panels/HUDPanelController.h"
#include "panels/QueryInputController.h"
#include "panels/TranscriptPanelController.h"
#include "ui/OwlIcon.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QListView>
#include <QScreen>
#include <QTabWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

using namespace kestu;

namespace {

// Keeps the event loop running for the given time, so that windows get mapped, painted and
// animated. A plain sleep would freeze them. The 20 ms limit on each pass brings control back to
// the deadline check even when events keep coming.
void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Takes the picture from the screen and not from the widget, because only the screen has the frame
// drawn by the window manager. The window must therefore be visible with nothing lying over it. A
// failure is printed and returned, so the caller can go on with the next picture.
bool save(QWidget* window, const QString& path)
{
    settle(400);
    const QRect frame = window->frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                                      frame.height());
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// The popover under a tray icon at the top right corner, with the screen around it.
bool savePopover(QWidget* popup, const QString& path)
{
    // The content changes with the state, and the position below is worked out from the size, so
    // the size has to be brought up to date first.
    popup->adjustSize();
    QList<TrayHost::ScreenArea> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({screen->geometry(), screen->availableGeometry()});
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect icon(screen.right() - 40, screen.top() + 2, 24, 24);
    popup->move(TrayHost::popoverPosition(icon, popup->size(), screens));
    popup->show();
    popup->raise();
    settle(700);
    // Leaves a margin of 30 pixels above and 40 on the other sides, cut off where the screen ends.
    const QRect around = popup->frameGeometry().adjusted(-40, -30, 40, 40).intersected(screen);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, around.x(), around.y(), around.width(),
                                                                      around.height());
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Takes one popover through its states in a fixed order; each picture builds on what the steps
// before it left in the state and on the disk. The first one shows an empty list only if the home
// folder has no sessions yet, and nothing here deletes the stored ones afterwards.
bool popoverStates(const QDir& out)
{
    bool ok = true;
    const PanelFactories panels = panelFactories();
    AppStateConfig config;
    config.panels = panels;
    AppState state(std::move(config));
    // Declared after the state, so it is destroyed first: the view inside it holds on to the
    // state.
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MenuBarView(state, OwlIcon::icon()));
    // The &= remembers a failure without stopping the pictures that follow.
    const auto shoot = [&](const QString& name) {
        ok &= savePopover(&popup, out.filePath(QStringLiteral("popover-%1.png").arg(name)));
    };

    state.refreshPastSessions();
    shoot(QStringLiteral("1-empty"));

    // Stored sessions: a named one, one with a long name, one that cannot be resumed, dated ones.
    SessionManager sessions(AppPaths::sessionsFolder());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each session begins 25 hours before the previous one: 24 hours ago for i = 0, 149 hours ago
    // for i = 5.
    for (int i = 0; i < 6; ++i) {
        const QDateTime began = now.addDays(-1 - i).addSecs(-3600 * i);
        const QUrl folder = sessions.createSession(began);
        sessions.saveMetadata(SessionData(QUuid::createUuid(), began, began.addSecs(2400), 120 * i + 14, 3 * i,
                                          i % 3, std::nullopt, {}),
                              folder);
        // The third session gets no transcript, which makes it the one that cannot be resumed. It
        // is selected by its index further down.
        if (i != 2)
            sessions.saveTranscriptJSON({}, folder);
        if (i == 0)
            sessions.renameSession(folder, QStringLiteral("Weekly sync"));
        if (i == 1)
            sessions.renameSession(folder, QStringLiteral("Quarterly architecture review with the platform team and "
                                                          "the customer's operations leads"));
    }
    // Two sessions of one day, told apart only by their times.
    const QDate day = now.toLocalTime().date().addDays(-8);
    // The times are set in local time and then converted, so both fall on the same local day in
    // whatever time zone this runs. Eight days back is older than all six sessions above, which
    // puts these two at the end of the list.
    for (const QTime time : {QTime(9, 15), QTime(22, 45)}) {
        const QDateTime began = QDateTime(day, time).toUTC();
        const QUrl folder = sessions.createSession(began);
        sessions.saveMetadata(SessionData(QUuid::createUuid(), began, began.addSecs(1800), 9999, 12, 0, std::nullopt, {}),
                              folder);
        sessions.saveTranscriptJSON({}, folder);
    }
    // The sessions were written through a separate manager, so the state has to read the folder
    // again to list them.
    state.refreshPastSessions();
    shoot(QStringLiteral("2-idle-past-sessions"));
    // Scrolled to the end: the two of one day.
    if (auto* list = popup.findChild<QListView*>())
        list->scrollToBottom();
    shoot(QStringLiteral("2-idle-past-sessions-end"));
    if (auto* list = popup.findChild<QListView*>())
        list->scrollToTop();

    // The indexes count from the newest session: 0 is the named one, 2 the one without a
    // transcript. Changing the loop above or the sort order changes what these two pictures show.
    state.setSelectedSession(state.pastSessions().at(0));
    shoot(QStringLiteral("3-resume-selected"));
    state.setSelectedSession(state.pastSessions().at(2));
    shoot(QStringLiteral("4-incomplete-selected"));
    state.setSelectedSession(std::nullopt);

    // The flags are set directly: no model is loaded and no recording is started for these
    // pictures.
    state.setIsLoadingModels(true);
    shoot(QStringLiteral("5-loading"));
    state.setIsLoadingModels(false);
    state.setIsSessionActive(true);
    state.appendTranscriptLine(TranscriptLine(QUuid::createUuid(), now, TranscriptLine::Speaker::local,
                                              QStringLiteral("Let us start with the agenda."), std::nullopt,
                                              std::nullopt));
    shoot(QStringLiteral("6-in-session"));
    state.setIsSessionActive(false);
    popup.hide();
    return ok;
}

} // namespace

// Photographs the settings window, the wizard and the popover in turn, hiding each window before
// the next appears, since the pictures come from the screen. Returns 0 if every picture was saved,
// 1 if at least one failed, 2 if no folder was given.
int main(int argc, char** argv)
{
    // Comes before the argument check because it removes the options Qt itself knows, such as
    // -platform, from argc and argv.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    bool ok = true;

    // One shortcut recorded, one missing: both looks of the Shortcuts tab.
    UserDefaults::standard().set(HotkeyManager::defaultsKey(HotkeyManager::Name::adHocQuery), "Ctrl+Alt+Q");
    // Created after the shortcut is stored, so the value is already there for it to read.
    HotkeyManager hotkeys;
    SettingsWindowController settings(hotkeys);
    settings.show();
    auto* tabs = settings.window()->findChild<QTabWidget*>();
    // File names count from 1, so the tab with index 2 is settings-3.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        ok &= save(settings.window(), out.filePath(QStringLiteral("settings-%1.png").arg(i + 1)));
    }
    // The number beside the sensitivity slider at two digits.
    tabs->setCurrentIndex(0);
    // Changed while the window is open; the wait in save() gives the slider and its number time to
    // follow.
    UserDefaults::standard().set(SettingsStore::Key::confidenceThreshold, 10);
    ok &= save(settings.window(), out.filePath(QStringLiteral("settings-1-threshold-10.png")));
    // Removing the key brings back the default, so the later pictures do not carry the 10.
    UserDefaults::standard().remove(SettingsStore::Key::confidenceThreshold);
    // A refused combination: the line under the recorder.
    tabs->setCurrentIndex(2);
    if (auto* field = tabs->currentWidget()->findChild<QKeySequenceEdit*>(QStringLiteral("captureScreenshot"))) {
        // A field gets the keyboard focus only in the active window, and the window manager needs
        // a moment to activate it.
        settings.window()->activateWindow();
        settle(300);
        field->setFocus();
        // A letter without a modifier is the combination to be refused. The events are sent
        // straight to the field and handled before sendEvent returns, so they can live on the
        // stack.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
        tabs->setFocus();
        ok &= save(settings.window(), out.filePath(QStringLiteral("settings-3-refused.png")));
    }
    settings.hide();

    SetupWizardController wizard([] {});
    wizard.show();
    auto* view = wizard.window()->findChild<SetupWizardView*>();
    // The last round does not advance, which leaves the wizard on its final page with a page to go
    // back to.
    for (int step = 0; step < SetupWizardView::totalSteps; ++step) {
        ok &= save(wizard.window(), out.filePath(QStringLiteral("wizard-%1.png").arg(step + 1)));
        if (step + 1 < SetupWizardView::totalSteps)
            view->goNext();
    }
    // Halfway through a step change: the pages cross-fade and the lit dot moves.
    view->goBack();
    if (auto* transition = view->findChild<QVariantAnimation*>(QStringLiteral("pageTransition"))) {
        // Paused first, because save() runs the event loop for 400 ms and the transition would
        // move on before the picture is taken. With a duration of 200 ms it would be held at 100.
        transition->pause();
        transition->setCurrentTime(transition->duration() / 2);
        ok &= save(wizard.window(), out.filePath(QStringLiteral("wizard-transition.png")));
        // Puts the paused transition at its end, so the wizard is not left between two pages.
        transition->setCurrentTime(transition->duration());
    }
    wizard.window()->hide();

    ok &= popoverStates(out);
    return ok ? 0 : 1;
}
