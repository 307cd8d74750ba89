/*
 * Fills a PanelFactories with lambdas that build the real controllers and the menu-bar view.
 * Nothing is constructed here; a window comes into being when its factory is called, and each call
 * makes a new one.
 */
#include "PanelComposition.h"

#include "app/AppState.h"
#include "menubar/MenuBarView.h"
#include "menubar/SettingsWindowController.h"
#include "menubar/SetupWizardController.h"
#include "panels/HUDPanelController.h"
#include "panels/QueryInputController.h"
#include "panels/TranscriptPanelController.h"

namespace kestu {

PanelFactories panelFactories()
{
    PanelFactories factories;
    factories.makeOverlay = [] { return std::make_unique<HUDPanelController>(); };
    factories.makeQueryInput = [] { return std::make_unique<QueryInputController>(); };
    factories.makeTranscriptPanel = [] { return std::make_unique<TranscriptPanelController>(); };
    factories.makeSettingsWindow = [](HotkeyManager& hotkeys) {
        return std::make_unique<SettingsWindowController>(hotkeys);
    };
    factories.makeSetupWizard = [](std::function<void()> onComplete) {
        return std::make_unique<SetupWizardController>(std::move(onComplete));
    };
    // Unlike the unique_ptr factories, this hands out a bare pointer with no parent set here, so
    // the caller must arrange its deletion.
    factories.makeMenuBarView = [](AppState& state, const QIcon& appIcon) -> QWidget* {
        return new MenuBarView(state, appIcon);
    };
    return factories;
}

} // namespace kestu
