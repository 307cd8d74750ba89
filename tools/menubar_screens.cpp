// Screenshots of the settings window's tabs and the setup wizard's pages, for looking at them:
//   scripts/test-env build/tools/menubar-screens OUTPUT_FOLDER
// Each PNG holds the window with its frame, as the window manager shows it.
#include "app/HotkeyManager.h"
#include "menubar/SettingsWindowController.h"
#include "menubar/SetupWizardController.h"
#include "menubar/SetupWizardView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>

#include <cstdio>

using namespace kestu;

namespace {

void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    bool ok = true;

    HotkeyManager hotkeys;
    SettingsWindowController settings(hotkeys);
    settings.show();
    auto* tabs = settings.window()->findChild<QTabWidget*>();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        ok &= save(settings.window(), out.filePath(QStringLiteral("settings-%1.png").arg(i + 1)));
    }
    settings.hide();

    SetupWizardController wizard([] {});
    wizard.show();
    auto* view = wizard.window()->findChild<SetupWizardView*>();
    for (int step = 0; step < SetupWizardView::totalSteps; ++step) {
        ok &= save(wizard.window(), out.filePath(QStringLiteral("wizard-%1.png").arg(step + 1)));
        if (step + 1 < SetupWizardView::totalSteps)
            view->goNext();
    }
    return ok ? 0 : 1;
}
