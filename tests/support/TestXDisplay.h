#pragma once
// X11 helpers for tests: a private X server of their own, and a client that makes top-level
// windows with known titles, classes, icons and solid colours.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

#include "support/ChildProcess.h"

struct xcb_connection_t;

namespace kestu::test {

// An Xvfb on a free display (chosen by the server through -displayfd), without a window
// manager; stopped when the object goes.
class PrivateXServer {
public:
    explicit PrivateXServer(int width = 1280, int height = 800);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    QByteArray displayName() const { return m_display; } // ":N"

private:
    ChildProcess m_server;
    QByteArray m_display;
};

// A compositing manager (xcompmgr) on a display, stopped when the object goes;
// ready once it owns the display's compositing selection.
class TestCompositor {
public:
    explicit TestCompositor(const QByteArray& display);
    ~TestCompositor();
    TestCompositor(const TestCompositor&) = delete;
    TestCompositor& operator=(const TestCompositor&) = delete;

    bool isRunning() const { return m_ready; }

private:
    ChildProcess m_process;
    bool m_ready = false;
};

struct TestWindow {
    QString title;                      // _NET_WM_NAME (UTF-8); none when empty
    QString legacyTitle;                // WM_NAME as Latin-1 STRING; none when empty
    QByteArray instanceName, className; // WM_CLASS; none when both are empty
    QRect geometry {0, 0, 240, 180};    // position honoured without a window manager
    QColor colour = Qt::red;            // solid background, painted by the server
    bool serverPainted = true;          // false: no background; paint it once with fill()
    std::optional<std::uint32_t> pid;   // _NET_WM_PID
    QByteArray type;                    // e.g. "_NET_WM_WINDOW_TYPE_DOCK"; none when empty
    QList<QImage> icons;                // _NET_WM_ICON entries
    bool legacyIcon = false;            // WM_HINTS 16×16 bitmap: left half set, bottom half masked out
    bool overrideRedirect = false;
    bool map = true;
};

// A connection of its own to an X display; every window it made goes with it.
class TestXClient {
public:
    explicit TestXClient(const QByteArray& display);
    ~TestXClient();
    TestXClient(const TestXClient&) = delete;
    TestXClient& operator=(const TestXClient&) = delete;

    bool isConnected() const;
    std::uint32_t create(const TestWindow& window);
    void map(std::uint32_t window);
    // Draws the colour over the whole window once, as an application would that then stops
    // drawing (it never repaints what gets exposed later).
    void fill(std::uint32_t window, QColor colour);
    void destroy(std::uint32_t window);
    // Asks the window manager to iconify the window (ICCCM WM_CHANGE_STATE).
    void minimise(std::uint32_t window);
    // The colour on screen at a root position (what the user sees there).
    QColor screenColour(QPoint position);
    // What the screen shows in an area (the whole screen when empty).
    QImage screenshot(QRect area = {});
    // The window's position on the root window and its size, as the server has them.
    QRect frame(std::uint32_t window);
    // The window the window manager names active (_NET_ACTIVE_WINDOW); 0 when none.
    std::uint32_t activeWindow();
    // A real click (XTEST: press and release of the first button) at a root position.
    void click(QPoint position);
    // A real drag with the first button: press at `from`, move in steps, release at `to`.
    void drag(QPoint from, QPoint to);
    // Reports the window's button presses from now on; pressed() tells whether one came.
    void watchButtons(std::uint32_t window);
    bool pressed(std::uint32_t window, int ms);
    // Switches the screen to a mode of that size (made on this connection, which must stay
    // open while the mode is in use), as a display settings tool would.
    bool setScreenSize(QSize size);
    // Waits until the server has handled every request sent so far.
    void sync();
    // Grabs the key of `keysym` with exactly `modifiers` (an X modifier mask) on the root, as
    // another application holding a global shortcut would; true when the server granted it.
    bool grabKey(std::uint32_t keysym, std::uint16_t modifiers);

private:
    std::uint32_t atom(const char* name);

    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_visual = 0;
};

} // namespace kestu::test
