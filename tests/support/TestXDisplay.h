#pragma once
// X11 helpers for tests: a private X server of their own, and a client that makes top-level
// windows with known titles, classes, icons and solid colours, reads the windows the window
// manager manages and asks it to activate or close one.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

struct xcb_connection_t;
class QWidget;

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
    pid_t pid() const { return m_server.pid(); }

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

// A top-level window the window manager manages, as the X server has it at the moment.
struct ManagedWindow {
    std::uint32_t id = 0;
    QString title;                      // _NET_WM_NAME, else WM_NAME
    QByteArray instanceName, className; // WM_CLASS
    bool viewable = false;              // mapped, and its frame too
};

// A connection of its own to an X display (DISPLAY when none is named); every window it made
// goes with it. Its waits turn the Qt event loop.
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
    // Asks the window manager to close the window, as its close button would (_NET_CLOSE_WINDOW).
    void close(std::uint32_t window);
    // The windows the window manager manages (_NET_CLIENT_LIST), oldest first. A window that
    // goes away while the list is read is left out: other programs open and close windows at
    // any time.
    QList<ManagedWindow> managedWindows();
    // Waits until a viewable managed window matches; its id, or 0 when none did within `ms`.
    // (The window manager takes a new window on, and maps it, a moment after its program asked.)
    std::uint32_t waitForWindow(const std::function<bool(const ManagedWindow&)>& match, int ms = 20000);
    // Waits until the window is managed and viewable, asks the window manager to activate it as
    // a pager would (_NET_ACTIVE_WINDOW) and waits until it is active (isActive), asking again
    // each second meanwhile; false when it was not active within `ms`.
    bool activate(std::uint32_t window, int ms = 20000);
    // The colour on screen at a root position (what the user sees there).
    QColor screenColour(QPoint position);
    // What the screen shows in an area (the whole screen when empty).
    QImage screenshot(QRect area = {});
    // The window's position on the root window and its size, as the server has them.
    QRect frame(std::uint32_t window);
    // The window the window manager names active (_NET_ACTIVE_WINDOW); 0 when none.
    std::uint32_t activeWindow();
    // Whether the window is the active one and has the keyboard focus. (The name alone may be
    // left over from a window of an ended program: a new client can be given its numbers.)
    bool isActive(std::uint32_t window);
    // The window that owns a selection of the display (e.g. "_NET_SYSTEM_TRAY_S0"); 0 when none.
    std::uint32_t selectionOwner(const char* selection);
    // A real click (XTEST: press and release of the first button) at a root position.
    void click(QPoint position);
    // A real drag with the first button: press at `from`, move in steps, release at `to`.
    void drag(QPoint from, QPoint to);
    // The window a click at a root position reaches now: the deepest window under the pointer,
    // which this moves there (stacking, shapes and the window manager's frames all count).
    std::uint32_t windowAt(QPoint position);
    // The process that made the window, as it says (_NET_WM_PID); none when it does not say.
    std::optional<std::uint32_t> windowPid(std::uint32_t window);
    // Reports the window's button and key presses from now on, in the order they came.
    void watchInput(std::uint32_t window);
    // Where the window's next button press was (root coordinates); none when none came within `ms`.
    std::optional<QPoint> nextPress(std::uint32_t window, int ms = 20000);
    // Waits until the window got a press of the key `keysym` is on; false when none came within
    // `ms`. What the window got before it is passed over.
    bool keyPressed(std::uint32_t window, std::uint32_t keysym, int ms = 20000);
    // Switches the screen to a mode of that size (made on this connection, which must stay
    // open while the mode is in use), as a display settings tool would.
    bool setScreenSize(QSize size);
    // Waits until the server has handled every request sent so far.
    void sync();
    // Grabs the key of `keysym` with exactly `modifiers` (an X modifier mask) on the root, as
    // another application holding a global shortcut would; true when the server granted it.
    bool grabKey(std::uint32_t keysym, std::uint16_t modifiers);

private:
    struct Input {
        std::uint32_t window = 0;
        bool key = false;        // a key press, else a button press
        std::uint32_t detail = 0; // the keycode or button
        QPoint at;               // root coordinates
    };

    std::uint32_t atom(const char* name);
    // A property's value; empty when the window has none, none when the window is gone.
    std::optional<QByteArray> property(std::uint32_t window, std::uint32_t name, std::uint32_t type);
    // Sends the window manager a client message about the window, as ICCCM and EWMH describe.
    void askWindowManager(std::uint32_t window, const char* message, std::uint32_t first, std::uint32_t second = 0);
    // Waits for the window's first reported input that `match` accepts; takes it out, with what
    // came before it.
    std::optional<Input> takeInput(std::uint32_t window, const std::function<bool(const Input&)>& match, int ms);

    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_visual = 0;
    std::vector<Input> m_inputs;   // reported, not yet taken
};

// The test program's own connection to the display it shows its widgets on (DISPLAY), made on
// first use.
TestXClient& testDisplay();

// Waits for what the window system decides about a top-level widget of this program after it
// was shown or moved, up to waitUntil's deadline; false when it did not come. Read a position,
// a size or the focus, or send input, only after the state it depends on has come.
//
// Mapped and exposed.
bool waitForExposed(const QWidget* window, int ms = 20000);
// Active: the window manager names it active, it has the keyboard focus, and Qt has heard.
bool waitForActive(const QWidget* window, int ms = 20000);
// At `geometry` (root coordinates, without any frame of the window manager) on the X server, and
// in Qt's geometry too, so that what Qt maps to the screen is where the server has the window.
bool waitForPlace(const QWidget* window, const QRect& geometry, int ms = 20000);
// Where the X server and Qt have the window, as text for a failure message.
std::string placeOf(const QWidget* window);

} // namespace kestu::test
