/*
 * Builds the settings window on demand and reuses it: the first show() creates the widget, its
 * view, the close shortcuts and the position, and later calls only show, raise and activate it.
 * The constructors just keep references for that moment, so the store and the hotkey manager must
 * still exist at the first show().
 */
#include "menubar/SettingsWindowController.h"

#include "menubar/SettingsView.h"
#include "platform/UserDefaults.h"
#include "ui/WindowHelpers.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QWidget>

namespace kestu {

SettingsWindowController::SettingsWindowController(UserDefaults& defaults, HotkeyManager& hotkeys)
    : m_defaults(defaults)
    , m_hotkeys(hotkeys)
{
}

SettingsWindowController::SettingsWindowController(HotkeyManager& hotkeys)
    : SettingsWindowController(UserDefaults::standard(), hotkeys)
{
}

// Defined here, where QWidget is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete the window.
SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::show()
{
    if (!m_window) {
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("settingsWindow"));
        m_window->setWindowTitle(QStringLiteral("Kestu Settings"));
        WindowHelpers::makeFixedSizeDialog(m_window.get(), QSize(520, 500));
        auto* layout = new QHBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The view is 500 px wide in a window of 520, so centring leaves 10 px at each side.
        layout->addWidget(new SettingsView(m_defaults, m_hotkeys, m_window.get()), 0, Qt::AlignCenter);
        // The desktop's close keys, Escape and Ctrl+W, close it as its close button does. A
        // shortcut recorder that has the focus takes them as a combination instead.
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            auto* shortcut = new QShortcut(keys, m_window.get());
            QObject::connect(shortcut, &QShortcut::activated, m_window.get(), &QWidget::close);
        }
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            m_window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, m_window->size(),
                                                      screen->availableGeometry()));
    }
    m_window->show();
    // For a window already open, show() changes nothing; these two calls bring it forward and ask
    // for the focus.
    m_window->raise();
    m_window->activateWindow();
}

void SettingsWindowController::hide()
{
    if (m_window)
        m_window->hide();
}

} // namespace kestu
