/*
 * Drives a real X server for tests over a raw xcb connection: it starts servers and compositors as
 * child processes, makes windows, sends input and reads back what the server holds. Requests are
 * buffered and run in the order sent, so methods that change something mostly end in sync(), whose
 * round trip makes the change visible to other connections. Questions about windows that may
 * vanish meanwhile give an empty result instead of failing. The waits poll through waitUntil with
 * fresh replies, and presses read from the connection collect in m_inputs until a caller takes
 * them. The functions at the end compare the server's view, through one shared client, with Qt's.
 */
#include "support/TestXDisplay.h"

#include "support/Stutter.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace kestu::test {

PrivateXServer::PrivateXServer(int width, int height)
{
    // Width, height and depth in the form Xvfb takes, for example 1280x800x24.
    const QByteArray screen = QByteArray::number(width) + 'x' + QByteArray::number(height) + "x24";
    // The server writes its display number to descriptor 3 once it accepts connections; as long
    // as the other servers of a test world may take to start on a loaded machine.
    if (m_server.start({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                        "+extension", "Composite"},
                       {}, true)) {
        // An empty line (no answer within 30 seconds, or none at all) leaves m_display empty,
        // which is what isRunning() reports. A server that answers 5 becomes ":5".
        const QByteArray number = m_server.readLine(30000).trimmed();
        if (!number.isEmpty())
            m_display = ':' + number;
    }
}

PrivateXServer::~PrivateXServer() = default;

// Returns only when the compositor owns its selection or ten seconds have passed, so a caller has
// to look at isRunning() before relying on compositing.
TestCompositor::TestCompositor(const QByteArray& display)
{
    if (!m_process.start({"xcompmgr"}, {"DISPLAY=" + display}))
        return;
    // Ready when it owns the compositing selection of screen 0.
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    // An array rather than a pointer, so that sizeof gives the length; the 1 taken off below is
    // the closing NUL, which is not part of an atom's name.
    const char selection[] = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof selection - 1, selection), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // xcb_connect does not return null on failure; the atom reply is null then, and the loop is
    // skipped with m_ready still false.
    while (atom && !m_ready && std::chrono::steady_clock::now() < deadline) {
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        m_ready = owner && owner->owner != XCB_NONE;
        std::free(owner);
        if (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::free(atom);
    xcb_disconnect(c);
}

TestCompositor::~TestCompositor() = default;

// An empty name becomes a null pointer, which makes xcb read DISPLAY. When the connection fails,
// m_root and m_visual stay 0 and isConnected() is false; the other methods expect a working
// connection.
TestXClient::TestXClient(const QByteArray& display)
{
    int screenNumber = 0;
    m_c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(m_c))
        return;
    // The setup lists the screens in order and xcb reports the one the display name asks for:
    // ":5.1" gives screenNumber 1, so the iterator moves on once.
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_visual = screens.data->root_visual;
}

TestXClient::~TestXClient()
{
    if (m_c)
        xcb_disconnect(m_c);
}

bool TestXClient::isConnected() const
{
    return m_c && !xcb_connection_has_error(m_c);
}

// Interns the name, making the atom if no program has used it yet; 0 when the server gives no
// reply. Each call is a round trip, so loops look their atoms up beforehand.
std::uint32_t TestXClient::atom(const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr);
    const std::uint32_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

// Makes the window unmapped, sets its properties and maps it last, so that a window manager finds
// title, class, type and hints complete when it takes the window on. The caller gets the id once
// the server has handled all of it.
std::uint32_t TestXClient::create(const TestWindow& w)
{
    const xcb_window_t id = xcb_generate_id(m_c);
    const QRgb rgb = w.colour.rgb();
    // The values must follow the order of their mask bits: background pixmap or background pixel,
    // then override-redirect. The colour loses its alpha byte, so opaque red 0xFFFF0000 becomes
    // the pixel 0xFF0000. With no background pixmap the server leaves the window's area unpainted.
    const std::uint32_t values[] = {w.serverPainted ? std::uint32_t(rgb & 0xFFFFFF) : std::uint32_t(XCB_BACK_PIXMAP_NONE),
                                    std::uint32_t(w.overrideRedirect)};
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, id, m_root, std::int16_t(w.geometry.x()), std::int16_t(w.geometry.y()),
                      std::uint16_t(w.geometry.width()), std::uint16_t(w.geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_visual,
                      (w.serverPainted ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_OVERRIDE_REDIRECT, values);

    // The count is in units of the format, not in bytes: a 32-bit property of 18 words has count
    // 18, a text counts its bytes.
    auto put = [&](std::uint32_t property, std::uint32_t type, std::uint8_t format, std::uint32_t count,
                   const void* data) {
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, id, property, type, format, count, data);
    };
    if (!w.title.isEmpty()) {
        const QByteArray utf8 = w.title.toUtf8();
        put(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, utf8.size(), utf8.constData());
    }
    if (!w.legacyTitle.isEmpty()) {
        const QByteArray latin1 = w.legacyTitle.toLatin1();
        put(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1.size(), latin1.constData());
    }
    if (!w.instanceName.isEmpty() || !w.className.isEmpty()) {
        // WM_CLASS is two strings, each ended by a NUL, so "app" and "App" make 8 bytes. An empty
        // name still gets its NUL, which keeps the other one in its place.
        const QByteArray value = w.instanceName + '\0' + w.className + '\0';
        put(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, value.size(), value.constData());
    }
    if (w.pid)
        put(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*w.pid);
    if (!w.type.isEmpty()) {
        const std::uint32_t type = atom(w.type.constData());
        put(atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    }
    // Keep the position we asked for (user-specified position and size).
    std::uint32_t sizeHints[18] = {};
    // Bits 1 and 2 say that the user chose position and size, 4 and 8 that the program did. The
    // property is 18 words long, and those not set here stay 0.
    sizeHints[0] = 1 | 2 | 4 | 8;
    sizeHints[1] = std::uint32_t(w.geometry.x());
    sizeHints[2] = std::uint32_t(w.geometry.y());
    sizeHints[3] = std::uint32_t(w.geometry.width());
    sizeHints[4] = std::uint32_t(w.geometry.height());
    put(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
    if (!w.icons.isEmpty()) {
        // Each icon is its width, its height and then its pixels row by row as ARGB, one icon
        // after the other: a single 16×16 icon takes 2 + 256 = 258 words.
        std::vector<std::uint32_t> data;
        for (const QImage& icon : w.icons) {
            const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
            data.push_back(std::uint32_t(argb.width()));
            data.push_back(std::uint32_t(argb.height()));
            for (int y = 0; y < argb.height(); ++y)
                for (int x = 0; x < argb.width(); ++x)
                    data.push_back(argb.pixel(x, y));
        }
        put(atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, std::uint32_t(data.size()), data.data());
    }
    if (w.legacyIcon) {
        // Makes a 16×16 pixmap of depth 1 with the bits of the given rectangle set. A new pixmap
        // has undefined contents, so all of it is cleared to 0 first. The pixmap is not freed
        // here, since the window's hints go on naming it; it goes with the connection.
        auto bitmap = [&](QRect set) {
            const xcb_pixmap_t pixmap = xcb_generate_id(m_c);
            xcb_create_pixmap(m_c, 1, pixmap, m_root, 16, 16);
            const xcb_gcontext_t gc = xcb_generate_id(m_c);
            std::uint32_t foreground = 0;
            xcb_create_gc(m_c, gc, pixmap, XCB_GC_FOREGROUND, &foreground);
            const xcb_rectangle_t all {0, 0, 16, 16};
            xcb_poly_fill_rectangle(m_c, pixmap, gc, 1, &all);
            foreground = 1;
            xcb_change_gc(m_c, gc, XCB_GC_FOREGROUND, &foreground);
            const xcb_rectangle_t part {std::int16_t(set.x()), std::int16_t(set.y()), std::uint16_t(set.width()),
                                        std::uint16_t(set.height())};
            xcb_poly_fill_rectangle(m_c, pixmap, gc, 1, &part);
            xcb_free_gc(m_c, gc);
            return pixmap;
        };
        // The nine words of WM_HINTS, with the icon pixmap in word 3 and its mask in word 7. A
        // reader that honours both shows the top 8 rows only, their left 8 columns set and their
        // right 8 clear.
        std::uint32_t hints[9] = {};
        hints[0] = (1u << 2) | (1u << 5); // icon pixmap and icon mask
        hints[3] = bitmap(QRect(0, 0, 8, 16));
        hints[7] = bitmap(QRect(0, 0, 16, 8));
        put(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    }
    // A window made with map false gets its properties all the same and can be shown later with
    // map().
    if (w.map)
        xcb_map_window(m_c, id);
    sync();
    return id;
}

void TestXClient::map(std::uint32_t window)
{
    xcb_map_window(m_c, window);
    sync();
}

void TestXClient::fill(std::uint32_t window, QColor colour)
{
    const xcb_gcontext_t gc = xcb_generate_id(m_c);
    const std::uint32_t foreground = colour.rgb() & 0xFFFFFF;
    xcb_create_gc(m_c, gc, window, XCB_GC_FOREGROUND, &foreground);
    // Larger than a window needs to be; the server clips the drawing to the window, so its size
    // need not be asked for.
    const xcb_rectangle_t all {0, 0, 0xFFFF, 0xFFFF};
    xcb_poly_fill_rectangle(m_c, window, gc, 1, &all);
    xcb_free_gc(m_c, gc);
    sync();
}

void TestXClient::destroy(std::uint32_t window)
{
    xcb_destroy_window(m_c, window);
    sync();
}

// The message goes to the root window, with the event mask that window managers select there, and
// names the window it is about in the event itself. What first and second mean depends on the
// message: _NET_CLOSE_WINDOW has the time first and the source second, _NET_ACTIVE_WINDOW the
// other way round.
void TestXClient::askWindowManager(std::uint32_t window, const char* message, std::uint32_t first,
                                   std::uint32_t second)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(message);
    event.data.data32[0] = first;
    event.data.data32[1] = second;
    xcb_send_event(m_c, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sync();
}

void TestXClient::minimise(std::uint32_t window)
{
    askWindowManager(window, "WM_CHANGE_STATE", 3); // IconicState
}

void TestXClient::close(std::uint32_t window)
{
    // At the current time, from a pager or another tool acting for the user.
    askWindowManager(window, "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2);
}

std::optional<QByteArray> TestXClient::property(std::uint32_t window, std::uint32_t name, std::uint32_t type)
{
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, name, type, 0, 1 << 16), &error);
    std::free(error);
    if (!r)
        return std::nullopt;
    QByteArray value(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    std::free(r);
    return value;
}

std::optional<std::uint32_t> TestXClient::windowPid(std::uint32_t window)
{
    const std::optional<QByteArray> value = property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // Fewer than 4 bytes is a window without the property, or one whose value is not a 32-bit
    // number.
    if (!value || value->size() < 4)
        return std::nullopt;
    std::uint32_t pid = 0;
    std::memcpy(&pid, value->constData(), 4);
    return pid;
}

QList<ManagedWindow> TestXClient::managedWindows()
{
    // Without a window manager that keeps this list the property is empty, and so is the result.
    const QByteArray list = property(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW).value_or(QByteArray());
    const std::uint32_t netName = atom("_NET_WM_NAME");
    const std::uint32_t utf8 = atom("UTF8_STRING");
    QList<ManagedWindow> windows;
    // Ids are packed 4 bytes each, so 12 bytes are three windows. They are copied out with memcpy
    // because the byte array promises no alignment for them.
    for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
        ManagedWindow w;
        std::memcpy(&w.id, list.constData() + i, 4);
        // Every reply about a window that is gone is an error instead: the window is left out.
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w.id), &error);
        std::free(error);
        if (!attributes)
            continue;
        w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        const std::optional<QByteArray> title = property(w.id, netName, utf8);
        const std::optional<QByteArray> legacyTitle = property(w.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const std::optional<QByteArray> classes = property(w.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        // The window can go between any two of these requests, so each reply counts. A property
        // that is merely unset is an empty value here and keeps the window in the list.
        if (!title || !legacyTitle || !classes)
            continue;
        w.title = title->isEmpty() ? QString::fromLatin1(*legacyTitle) : QString::fromUtf8(*title);
        // "app", NUL, "App", NUL splits into "app", "App" and an empty rest. value() gives an
        // empty name where the property holds fewer parts.
        const QList<QByteArray> names = classes->split('\0');
        w.instanceName = names.value(0);
        w.className = names.value(1);
        windows.append(w);
    }
    return windows;
}

// Each poll reads the whole list anew, so match can be called many times for one window and should
// have no side effects.
std::uint32_t TestXClient::waitForWindow(const std::function<bool(const ManagedWindow&)>& match, int ms)
{
    std::uint32_t found = 0;
    waitUntil([&] {
        for (const ManagedWindow& w : managedWindows()) {
            if (w.viewable && match(w)) {
                found = w.id;
                return true;
            }
        }
        return false;
    }, ms);
    return found;
}

bool TestXClient::activate(std::uint32_t window, int ms)
{
    QDeadlineTimer askAgain; // expired: ask at once
    return waitUntil([&] {
        if (isActive(window))
            return true;
        // The timer is set only once a request was sent. While the window is not yet managed and
        // viewable it stays expired, so the first poll that finds the window shown asks without
        // delay.
        if (askAgain.hasExpired()) {
            const QList<ManagedWindow> managed = managedWindows();
            const bool shown = std::any_of(managed.cbegin(), managed.cend(),
                                           [&](const ManagedWindow& w) { return w.id == window && w.viewable; });
            if (shown) {
                // At the current time, from a pager (which the window manager always obeys), with
                // no window of ours active.
                askWindowManager(window, "_NET_ACTIVE_WINDOW", 2, XCB_CURRENT_TIME);
                askAgain.setRemainingTime(1000);
            }
        }
        return false;
    }, ms);
}

// Gives an invalid QColor when the server sends no image, as for a position outside the screen.
QColor TestXClient::screenColour(QPoint position)
{
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(position.x()),
                           std::int16_t(position.y()), 1, 1, ~0u), nullptr);
    QColor colour;
    if (r && xcb_get_image_data_length(r) >= 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, xcb_get_image_data(r), 4);
        colour = QColor(QRgb(pixel & 0xFFFFFF));
    }
    std::free(r);
    return colour;
}

QImage TestXClient::screenshot(QRect area)
{
    if (area.isEmpty()) {
        auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, m_root), nullptr);
        area = g ? QRect(0, 0, g->width, g->height) : QRect();
        std::free(g);
    }
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(area.x()), std::int16_t(area.y()),
                           std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u), nullptr);
    QImage image;
    // Takes only images of at least 4 bytes a pixel, as the copy below reads that much; anything
    // else gives a null image.
    if (r && xcb_get_image_data_length(r) >= area.width() * area.height() * 4) {
        image = QImage(area.width(), area.height(), QImage::Format_RGB32);
        // The server's row length comes from the reply: 20000 bytes for 50 rows are 400 a row.
        // Rows are copied one by one, since the QImage has a row length of its own.
        const int stride = xcb_get_image_data_length(r) / area.height();
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(image.scanLine(y), xcb_get_image_data(r) + y * stride, std::size_t(area.width()) * 4);
    }
    std::free(r);
    return image;
}

// A window's own geometry is relative to its parent, which may be a window manager's frame, so
// only the size is taken from it. The position is the window's corner translated to the root: at
// (4,24) in a frame at (100,100) it is (104,124). The result is a null rectangle when the window
// is gone.
QRect TestXClient::frame(std::uint32_t window)
{
    auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
    auto* t = xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, window, m_root, 0, 0), nullptr);
    QRect rect;
    if (g && t)
        rect = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return rect;
}

// Climbs from parent to parent up to the child of the root that holds the window, which is the
// window manager's outermost frame. A window without a frame is returned itself; 0 means that a
// window on the way was gone.
std::uint32_t TestXClient::frameOf(std::uint32_t window)
{
    while (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr)) {
        const std::uint32_t parent = tree->parent;
        std::free(tree);
        if (parent == m_root || parent == XCB_NONE)
            return window;
        window = parent;
    }
    return 0;
}

// The window's mapped children from the bottom of the stack to the top, as the server lists them,
// each with its place in root coordinates. A child that goes away after the list was read has no
// attributes or an empty place, and is left out.
std::vector<std::pair<std::uint32_t, QRect>> TestXClient::mappedChildren(std::uint32_t window)
{
    std::vector<std::uint32_t> children;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr)) {
        const xcb_window_t* list = xcb_query_tree_children(tree);
        children.assign(list, list + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    std::vector<std::pair<std::uint32_t, QRect>> mapped;
    for (const std::uint32_t child : children) {
        auto* attributes = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, child), nullptr);
        // Differs from unmapped, so a mapped child counts also while a window above it in the tree
        // is not mapped.
        const bool shown = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
        const QRect place = shown ? frame(child) : QRect();
        if (!place.isEmpty())
            mapped.emplace_back(child, place);
    }
    return mapped;
}

std::uint32_t TestXClient::activeWindow()
{
    const QByteArray value = property(m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW).value_or(QByteArray());
    std::uint32_t window = 0;
    if (value.size() >= 4)
        std::memcpy(&window, value.constData(), 4);
    return window;
}

// The focus must be on this very window; focus on one of its children does not count.
bool TestXClient::isActive(std::uint32_t window)
{
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
    const bool focused = focus && focus->focus == window;
    std::free(focus);
    return focused && activeWindow() == window;
}

std::uint32_t TestXClient::selectionOwner(const char* selection)
{
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, atom(selection)), nullptr);
    const std::uint32_t owner = r ? r->owner : 0;
    std::free(r);
    return owner;
}

// The button events carry no position: the server delivers them where the pointer is, so the
// motion has to come first.
void TestXClient::click(QPoint position)
{
    stutterNow();
    xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(position.x()),
                        std::int16_t(position.y()), 0);
    xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

// The server has handled each move before the pause after it begins, so the programs below get a
// run of moves spread over time instead of one jump.
void TestXClient::drag(QPoint from, QPoint to)
{
    stutterNow();
    auto moveTo = [&](QPoint p) {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(p.x()), std::int16_t(p.y()), 0);
        sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    moveTo(from);
    xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    // Multiplying before dividing makes the last step land exactly on the target: from (0,0) to
    // (80,40), step 1 is (10,5) and step 8 is (80,40).
    for (int step = 1; step <= 8; ++step)
        moveTo(from + (to - from) * step / 8);
    xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

std::uint32_t TestXClient::windowAt(QPoint position)
{
    xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(position.x()),
                        std::int16_t(position.y()), 0);
    // Down the tree along the pointer: each window's child that holds it, to the last.
    std::uint32_t window = m_root;
    // No sync() is needed after the motion: the server handles requests in order, so the first
    // answer already has the pointer at its new place.
    while (xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(m_c, xcb_query_pointer(m_c, window), nullptr)) {
        const std::uint32_t child = r->same_screen ? r->child : XCB_NONE;
        std::free(r);
        if (child == XCB_NONE)
            break;
        window = child;
    }
    return window;
}

// Sets this connection's event mask on the window and leaves those of other clients alone. X lets
// only one client at a time select button presses on a window, so it suits windows whose program
// does not already do so, such as those from create().
void TestXClient::watchInput(std::uint32_t window)
{
    const std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE;
    xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, &mask);
    sync();
}

// Each poll first moves all waiting events into m_inputs, keeping presses and dropping the rest,
// then searches there. Presses that came during an earlier call are therefore still found.
std::optional<TestXClient::Input> TestXClient::takeInput(std::uint32_t window,
                                                         const std::function<bool(const Input&)>& match, int ms)
{
    std::optional<Input> taken;
    waitUntil([&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
            // The top bit only marks events sent by another client; without it both kinds compare
            // equal.
            const int type = e->response_type & 0x7f;
            if (type == XCB_BUTTON_PRESS || type == XCB_KEY_PRESS) {
                // Key and button events share one layout.
                const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(e);
                m_inputs.push_back(
                    {press->event, type == XCB_KEY_PRESS, press->detail, QPoint(press->root_x, press->root_y)});
            }
            std::free(e);
        }
        const auto it = std::find_if(m_inputs.begin(), m_inputs.end(),
                                     [&](const Input& input) { return input.window == window && match(input); });
        if (it == m_inputs.end())
            return false;
        taken = *it;
        // What came earlier goes too, also for other windows: with a click on A, a click on B and
        // a key on A waiting, taking the key empties the list. Ask for presses in the order they
        // were made.
        m_inputs.erase(m_inputs.begin(), it + 1);
        return true;
    }, ms);
    return taken;
}

// Key presses that came before the button press are dropped along with it.
std::optional<QPoint> TestXClient::nextPress(std::uint32_t window, int ms)
{
    const std::optional<Input> press = takeInput(window, [](const Input& input) { return !input.key; }, ms);
    return press ? std::optional<QPoint>(press->at) : std::nullopt;
}

bool TestXClient::keyPressed(std::uint32_t window, std::uint32_t keysym, int ms)
{
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_c);
    const bool pressed = takeInput(window, [&](const Input& input) {
        // Column 0 is the key's keysym without Shift, so callers name the unshifted one: the
        // keysym of "a" matches, that of "A" does not.
        return input.key && xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(input.detail), 0) == keysym;
    }, ms).has_value();
    xcb_key_symbols_free(symbols);
    return pressed;
}

// Makes a new mode, adds it to the first output and sets it on the first CRTC, changing the
// screen's size before or after that. Any refusal on the way returns false and leaves the steps
// already done in place.
bool TestXClient::setScreenSize(QSize size)
{
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        m_c, xcb_randr_get_screen_resources_current(m_c, m_root), nullptr);
    if (!resources || resources->num_outputs < 1 || resources->num_crtcs < 1) {
        std::free(resources);
        return false;
    }
    // The lists lie inside the reply, so what is needed from them is copied before the reply is
    // freed.
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources)[0];
    const xcb_timestamp_t configTime = resources->config_timestamp;
    std::free(resources);

    const QByteArray name = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + "-test";
    xcb_randr_mode_info_t mode {};
    mode.width = std::uint16_t(size.width());
    mode.height = std::uint16_t(size.height());
    // The timings only have to be consistent: sync start, sync end and total each lie beyond the
    // one before. For 1280x800 the totals are 1328 by 810, and the clock 1328 × 810 × 60 =
    // 64540800 gives 60 frames a second.
    mode.hsync_start = mode.width + 16;
    mode.hsync_end = mode.width + 32;
    mode.htotal = mode.width + 48;
    mode.vsync_start = mode.height + 3;
    mode.vsync_end = mode.height + 6;
    mode.vtotal = mode.height + 10;
    mode.dot_clock = std::uint32_t(mode.htotal) * mode.vtotal * 60;
    mode.name_len = std::uint16_t(name.size());
    auto* created = xcb_randr_create_mode_reply(
        m_c, xcb_randr_create_mode(m_c, m_root, mode, std::uint32_t(name.size()), name.constData()), nullptr);
    if (!created)
        return false;
    const xcb_randr_mode_t id = created->mode;
    std::free(created);
    // A CRTC takes only modes its output has. The request has no reply, so it is sent checked and
    // asked about; no error means it was done.
    if (xcb_generic_error_t* e = xcb_request_check(m_c, xcb_randr_add_output_mode_checked(m_c, output, id))) {
        std::free(e);
        return false;
    }
    // A smaller screen first takes the new mode, then shrinks; a larger one grows first.
    auto* current = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, m_root), nullptr);
    const bool growing = current && (size.width() > current->width || size.height() > current->height);
    std::free(current);
    auto setSize = [&] {
        // The size in millimetres is set for 96 dots an inch: 960 pixels are 254 mm, and 1280
        // become 338 after rounding down.
        xcb_generic_error_t* e = xcb_request_check(
            m_c, xcb_randr_set_screen_size_checked(m_c, m_root, std::uint16_t(size.width()), std::uint16_t(size.height()),
                                                   std::uint32_t(size.width() * 254 / 960),
                                                   std::uint32_t(size.height() * 254 / 960)));
        const bool ok = !e;
        std::free(e);
        return ok;
    };
    // The CRTC's area has to fit in the screen at each moment, and the server refuses a step that
    // breaks this.
    if (growing && !setSize())
        return false;
    auto* set = xcb_randr_set_crtc_config_reply(
        m_c, xcb_randr_set_crtc_config(m_c, crtc, XCB_CURRENT_TIME, configTime, 0, 0, id, XCB_RANDR_ROTATION_ROTATE_0, 1,
                                       &output), nullptr);
    const bool ok = set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    std::free(set);
    if (!ok || (!growing && !setSize()))
        return false;
    sync();
    return true;
}

// Asks for something cheap that has a reply. The server answers a client's requests in order, so
// once this reply is here everything sent before it has been handled.
void TestXClient::sync()
{
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
}

bool TestXClient::grabKey(std::uint32_t keysym, std::uint16_t modifiers)
{
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_c);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    // No code at all means that no key carries the keysym, and nothing is grabbed then.
    bool granted = codes && codes[0] != XCB_NO_SYMBOL;
    // A keysym can be on several keys; the list ends with XCB_NO_SYMBOL. Each key is grabbed in
    // turn, and the first refusal, as when another client holds the same combination, ends the
    // loop with false. The grabs last as long as this connection.
    for (xcb_keycode_t* code = codes; granted && *code != XCB_NO_SYMBOL; ++code) {
        xcb_generic_error_t* error = xcb_request_check(
            m_c, xcb_grab_key_checked(m_c, 0, m_root, modifiers, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        granted = !error;
        std::free(error);
    }
    std::free(codes);
    xcb_key_symbols_free(symbols);
    return granted;
}

// One client for the whole program, so presses watched through it share one m_inputs, whichever
// test asks.
TestXClient& testDisplay()
{
    static TestXClient client {QByteArray()};
    return client;
}

bool waitForExposed(const QWidget* window, int ms)
{
    // A widget has no window handle until its native window is made, hence the check before asking
    // it.
    return waitUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); }, ms);
}

bool waitForActive(const QWidget* window, int ms)
{
    // Qt learns it from an event of its own, a moment after the X server has it.
    return waitUntil([window] {
        return testDisplay().isActive(std::uint32_t(window->winId())) && window->isActiveWindow();
    }, ms);
}

// Both views must match within the same poll. Qt's geometry() leaves out the frame just as frame()
// does, so the two can be compared directly.
bool waitForPlace(const QWidget* window, const QRect& geometry, int ms)
{
    // The window manager places a new window a moment after it is mapped (and may pass through
    // other places on the way); Qt hears of each place later still.
    return waitUntil([&] {
        return testDisplay().frame(std::uint32_t(window->winId())) == geometry && window->geometry() == geometry;
    }, ms);
}

// Reads both places at the time of the call, so they can be newer than the ones a failed wait last
// saw. A window the server no longer has shows as (0,0 0x0).
std::string placeOf(const QWidget* window)
{
    const auto text = [](const QRect& r) {
        return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    return "X server " + text(testDisplay().frame(std::uint32_t(window->winId()))) + ", Qt " + text(window->geometry());
}

} // namespace kestu::test
