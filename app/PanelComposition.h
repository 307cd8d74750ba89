#pragma once
#include "app/PanelServices.h"

namespace kestu {

// The windows the application state drives: the floating panels and the menu-bar windows.
// The program composes them; tools and benchmarks that show the real windows use the same set.
PanelFactories panelFactories();

} // namespace kestu
