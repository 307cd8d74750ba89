#pragma once
// Window-manager and X-server requests for Kestu's own floating windows, sent on Qt's xcb
// connection. Every call does nothing (or reports "no") when Qt does not run on X11, for
// instance under the offscreen platform of the tests, where Qt has no xcb connection.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QtGui/qwindowdefs.h>

#include <optional>

namespace kestu::X11Desktop {

// Whether Qt talks to an X server.
bool isAvailable();

// Whether a compositing manager runs on the default screen (it owns `_NET_WM_CM_S<n>`). Without
// one, transparent pixels of a translucent window show black.
bool hasCompositor();

// Asks the window manager to show the window on every desktop (`_NET_WM_DESKTOP = 0xFFFFFFFF`).
// Call after the window is created (winId) and before it is first shown.
void setOnAllDesktops(WId window);

// Tells window managers that read Motif hints (`_MOTIF_WM_HINTS`) that the window can be moved
// and closed but neither resized, minimised nor maximised: a border and a title bar with its
// menu, no resize handles. (Qt always offers resizing there.) Call after the window is created
// (winId) and after its flags are set, which write Qt's own hints.
void setFixedSizeDecorations(WId window);

enum class ShapeKind {
    bounding, // the part of the window that is drawn; the rest shows what lies below
    input,    // the part that takes pointer events; the rest lets them through
};

// Sets the window's shape to the rectangles (window coordinates); an empty list is an empty
// shape: nothing drawn, or nothing clickable.
void setShape(WId window, ShapeKind kind, const QList<QRect>& rectangles);
// Gives the window its whole area back for that kind.
void clearShape(WId window, ShapeKind kind);

// The window's top-left corner on the root window as the server has it. (Qt's own idea of a
// frameless tool window's position can be stale under some window managers.)
std::optional<QPoint> rootPosition(WId window);

} // namespace kestu::X11Desktop
