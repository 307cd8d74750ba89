#pragma once
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestu {

// What a top-level window is for, as its application declares it to the window manager.
enum class WindowKind {
    normal,  // an ordinary application window (also: no type declared)
    dialog,
    dock,    // panels, task bars: the desktop's own furniture
    desktop, // the desktop background window
    other,   // utility palettes, toolbars, menus, splash screens, notifications, tooltips
};

// One top-level window on screen, as the display server describes it.
struct DesktopWindow {
    std::uint32_t id = 0;            // the application's window id
    QString title;                   // empty when the window has none
    QString appName;                 // the application's class name; empty when it has none
    WindowKind kind = WindowKind::normal;
    bool ownedByThisProcess = false; // the window belongs to this program
    int width = 0;                   // size of the window's content in pixels
    int height = 0;
};

// The narrow seam between the screenshot manager and the display server: which windows are on
// screen, their icons and their pixels. Calls may block on the server; an implementation is
// used from one thread at a time.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Whether a display server is reachable now.
    virtual bool hasDisplay() = 0;

    // The windows on screen (mapped, not minimised, on the current desktop), in the server's
    // order. Empty when no display is reachable. Throws WindowSystemError when the display is
    // lost during the listing.
    virtual std::vector<DesktopWindow> listWindows() = 0;

    // The icon the window's application set for it, if any.
    virtual std::optional<QImage> windowIcon(std::uint32_t id) = 0;

    // The window's own content at full size, including the parts other windows cover (as far
    // as the server keeps them, see keepWindowContents). Nothing when the window is not on
    // screen (closed, minimised, unmapped). Throws WindowSystemError.
    virtual std::optional<QImage> captureWindow(std::uint32_t id) = 0;

    // While kept, the server holds the full content of every top-level window (present and
    // future) off screen, so captures show covered windows whole. Costs server memory: keep it
    // only while captures may be asked for.
    virtual void keepWindowContents(bool keep) = 0;
};

} // namespace kestu
