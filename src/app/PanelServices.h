#pragma once
// What the application state calls on the floating panels and on the menu-bar windows. The
// panels and menu-bar folders implement these; the entry point hands the implementations in
// through `PanelFactories`, so the application tier never includes them.
#include "model/InsightCard.h"
#include "model/SessionMessage.h"

#include <QList>
#include <QUuid>

#include <functional>
#include <memory>

class QIcon;
class QWidget;

namespace kestu {

class AppState;
class HotkeyManager;

// The heads-up overlay and its card store.
class HUDPanelControllerProtocol {
public:
    virtual ~HUDPanelControllerProtocol() = default;

    // Creates the overlay panel at the right edge of the main screen and orders it front
    // without taking focus; does nothing while a panel exists.
    virtual void show() = 0;
    // Orders the panel out and releases it; nothing when there is none.
    virtual void hide() = 0;
    // Whether a panel exists (between show() and hide()).
    virtual bool hasPanel() const = 0;

    // Hands the full card list to the card store (which drops dismissed, unpinned cards).
    virtual void updateCards(const QList<InsightCard>& cards) = 0;
    virtual void updateSessionState(bool isActive) = 0;
    virtual void updateLoadingState(bool isLoading) = 0;

    // The card store's callbacks, run on the UI thread with the card's id: a dismissal (by the
    // user or the overlay's auto-dismiss) and a pin toggle.
    virtual void setOnDismiss(std::function<void(const QUuid&)> onDismiss) = 0;
    virtual void setOnTogglePin(std::function<void(const QUuid&)> onTogglePin) = 0;
};

// The question window.
class QueryInputControllerProtocol {
public:
    virtual ~QueryInputControllerProtocol() = default;

    // Opens the window in front with keyboard focus, or activates it when open. On send the
    // window hides itself first, then calls `onSendMessage` once.
    virtual void show(bool isSessionActive, std::function<void(const SessionMessage&)> onSendMessage) = 0;
    // Closes the window when open and drops the stored callback.
    virtual void hide() = 0;
    // Whether the window is open.
    virtual bool isVisible() const = 0;
};

// The transcript panel.
class TranscriptPanelControllerProtocol {
public:
    virtual ~TranscriptPanelControllerProtocol() = default;

    // Creates the panel bound to `appState` and orders it front; nothing while one exists.
    virtual void show(AppState& appState) = 0;
    // Stores the frame, stores "transcriptPanelVisible" false, orders the panel out.
    virtual void hide() = 0;
    virtual bool hasPanel() const = 0;
    // Run when the user closes the panel window, after the frame and flag are stored.
    virtual void setOnClose(std::function<void()> onClose) = 0;
};

// The settings window: one window, kept while hidden.
class SettingsWindowControllerProtocol {
public:
    virtual ~SettingsWindowControllerProtocol() = default;
    virtual void show() = 0;
};

// The first-run setup wizard.
class SetupWizardControllerProtocol {
public:
    virtual ~SetupWizardControllerProtocol() = default;
    // Creates the window once and brings it front; only raises it when it exists.
    virtual void show() = 0;
};

// Makers of the panel and window controllers, handed to the application by the entry point.
struct PanelFactories {
    std::function<std::unique_ptr<HUDPanelControllerProtocol>()> makeOverlay;
    std::function<std::unique_ptr<QueryInputControllerProtocol>()> makeQueryInput;
    std::function<std::unique_ptr<TranscriptPanelControllerProtocol>()> makeTranscriptPanel;
    // The settings window records the global shortcuts through the application's hotkey manager.
    std::function<std::unique_ptr<SettingsWindowControllerProtocol>(HotkeyManager& hotkeys)> makeSettingsWindow;
    // The wizard calls `onComplete` once, after storing "hasCompletedSetup".
    std::function<std::unique_ptr<SetupWizardControllerProtocol>(std::function<void()> onComplete)> makeSetupWizard;
    // The popover's content; the caller owns the widget.
    std::function<QWidget*(AppState& appState, const QIcon& appIcon)> makeMenuBarView;
};

} // namespace kestu
