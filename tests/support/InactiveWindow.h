#pragma once
// For tests that show widgets on the shared X display without holding its lock (CTest's
// RESOURCE_LOCK x11): such a window must never take the focus from a test that types or
// clicks there at the same time.
#include <QWidget>

namespace kestu::test {

// Shows a top-level widget that the window manager never activates: it asks not to be
// activated when mapped, and accepts no input focus at all. Tests drive it with QTest, whose
// events go straight to the widget, not through the X server.
inline void showInactive(QWidget* widget)
{
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    widget->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    widget->show();
}

} // namespace kestu::test
