#include "menubar/SetupWizardController.h"

#include "menubar/SetupWizardView.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "ui/WindowHelpers.h"

#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace kestu {

namespace {

// A dialog only so that Return presses the default button; Escape, which would reject it, is
// swallowed. reject() stays as it is: the close button goes through it.
class WizardWindow : public QDialog {
public:
    WizardWindow() { WindowHelpers::makeFixedSizeDialog(this, QSize(520, 480)); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

} // namespace

SetupWizardController::SetupWizardController(std::function<void()> onComplete, UserDefaults& defaults,
                                             QObject* parent)
    : QObject(parent)
    , m_onComplete(std::move(onComplete))
    , m_defaults(defaults)
{
}

SetupWizardController::SetupWizardController(std::function<void()> onComplete, QObject* parent)
    : SetupWizardController(std::move(onComplete), UserDefaults::standard(), parent)
{
}

SetupWizardController::~SetupWizardController()
{
    // Possibly inside the "Done" click: the window goes once that has returned.
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
    }
}

QDialog* SetupWizardController::window() const { return m_window; }

void SetupWizardController::show()
{
    if (!m_window) {
        auto* window = new WizardWindow;
        window->setObjectName(QStringLiteral("setupWizard"));
        window->setWindowTitle(QStringLiteral("Welcome to Kestu"));
        window->setModal(false);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The view holds the controller weakly: a controller gone by then skips the rest.
        QPointer<SetupWizardController> self(this);
        UserDefaults* defaults = &m_defaults;
        layout->addWidget(new SetupWizardView(
            [self, defaults] {
                // Stored first, whatever happens after.
                SettingsStore(*defaults).setHasCompletedSetup(true);
                if (self)
                    self->complete();
            },
            m_defaults, window));
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window->setGeometry(
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
        m_window = window;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void SetupWizardController::complete()
{
    if (m_window)
        m_window->hide();
    // Last: the owner may release this controller in there.
    if (auto onComplete = std::exchange(m_onComplete, nullptr))
        onComplete();
}

} // namespace kestu
