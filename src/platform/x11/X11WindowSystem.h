#pragma once
#include "platform/x11/WindowSystem.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace kestu {

// WindowSystem over an X server, on a connection of its own (so it works whatever Qt itself
// runs on, offscreen included).
//
// Listing: `_NET_CLIENT_LIST` when a live EWMH window manager names itself through
// `_NET_SUPPORTING_WM_CHECK`; otherwise the root window's children (the managed client inside a
// reparenting frame, or with no window manager at all the mapped, named, not override-redirect
// windows). Titles from `_NET_WM_NAME` or `WM_NAME`, the application from `WM_CLASS`, icons from
// `_NET_WM_ICON` or the `WM_HINTS` icon pixmap.
//
// Capture reads the window's own pixmap through the Composite extension. Covered parts are only
// current while keepWindowContents(true) holds a redirect of the root's children; without it a
// capture redirects the window just for the capture, and covered parts may show what covers them.
//
// Connects lazily and again after the server went away; with no display the list is empty and
// capture throws WindowSystemError(noDisplay).
class X11WindowSystem : public WindowSystem {
public:
    // `displayName` like ":1"; nothing means $DISPLAY at the time of connecting, and an empty
    // name means "no display".
    explicit X11WindowSystem(std::optional<QByteArray> displayName = std::nullopt);
    ~X11WindowSystem() override;

    bool hasDisplay() override;
    std::vector<DesktopWindow> listWindows() override;
    std::optional<QImage> windowIcon(std::uint32_t id) override;
    std::optional<QImage> captureWindow(std::uint32_t id) override;
    void keepWindowContents(bool keep) override;

private:
    struct Connection;
    Connection* connection(); // null when no display is reachable

    std::optional<QByteArray> m_displayName;
    std::unique_ptr<Connection> m_connection;
    bool m_keepContents = false;
};

} // namespace kestu
