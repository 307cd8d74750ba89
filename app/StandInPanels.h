#pragma once
// Placeholders for the floating panels and the menu-bar windows until their own
// implementations take over: they keep the application runnable and show nothing more than
// the tray popover needs.
#include "app/PanelServices.h"

namespace kestu {

PanelFactories standInPanelFactories();

} // namespace kestu
