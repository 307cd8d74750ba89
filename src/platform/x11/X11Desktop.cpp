/*
 * Adjusts single windows and answers questions about them over the xcb connection that Qt already
 * holds. The public functions fetch that connection afresh through connection() and give up early
 * when it is null, so nothing here keeps state between calls. Those that look something up wait
 * for the server's reply; those that change a window only queue requests and end with a flush,
 * which sends them without waiting for Qt's next one. Atoms are interned again on each use, at the
 * price of a round trip.
 */
#include "platform/x11/X11Desktop.h"

#include <QGuiApplication>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kestu::X11Desktop {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Takes over a malloc'ed xcb reply. A failed request gives null, so callers test the pointer
// before they read through it.
template<typename T>
std::unique_ptr<T, FreeDeleter> own(T* p) { return std::unique_ptr<T, FreeDeleter>(p); }

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Passes 0 for only_if_exists, so an unknown name is created and XCB_ATOM_NONE means that the
// request itself failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Qt opens the display named by DISPLAY; its screen number is the one after the dot.
int screenNumber()
{
    // ":0.1" gives 1 and ":0" gives 0. In "a.b:0" the dot stands before the colon and belongs to
    // the host, so the result is 0. With DISPLAY unset both searches give -1, which again means 0.
    const QByteArray display = qgetenv("DISPLAY");
    const int dot = display.lastIndexOf('.');
    return dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
}

xcb_screen_t* defaultScreen(xcb_connection_t* c)
{
    const int number = screenNumber();
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops at the last screen when the number is too high, so it.data stays readable.
    for (int i = 0; i < number && it.rem > 1; ++i)
        xcb_screen_next(&it);
    return it.data;
}

} // namespace

bool isAvailable()
{
    return connection() != nullptr;
}

bool hasCompositor()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber());
    const xcb_atom_t selection = atom(c, name.constData());
    if (selection == XCB_ATOM_NONE)
        return false;
    // The atom exists by now in any case, because atom() creates it; only an owner of the
    // selection shows that a compositor runs.
    auto owner = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

void setOnAllDesktops(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const std::uint32_t all = 0xFFFFFFFF;
    // The property serves a window that is not mapped yet, as the window manager reads it on
    // mapping. The message below serves one that is already mapped.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window), atom(c, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &all);
    // Once mapped, the window manager only listens to requests on the root window.
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom(c, "_NET_WM_DESKTOP");
    event.data.data32[0] = all;
    event.data.data32[1] = 2; // source: a pager-like request, honoured as the user's wish
    xcb_send_event(c, 0, defaultScreen(c)->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void setFixedSizeDecorations(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // flags, functions, decorations, input mode, status
    enum : std::uint32_t { hasFunctions = 1, hasDecorations = 2 };
    enum : std::uint32_t { functionMove = 4, functionClose = 32 };
    enum : std::uint32_t { decorationBorder = 2, decorationTitle = 8, decorationMenu = 16 };
    // Works out as {3, 36, 26, 0, 0}. Resizing, minimising and maximising are withheld by leaving
    // their bits out.
    const std::uint32_t hints[5] = {hasFunctions | hasDecorations, functionMove | functionClose,
                                    decorationBorder | decorationTitle | decorationMenu, 0, 0};
    const xcb_atom_t name = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window), name, name, 32, 5, hints);
    xcb_flush(c);
}

void setShape(WId window, ShapeKind kind, const QList<QRect>& rectangles)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(std::size_t(rectangles.size()));
    for (const QRect& r : rectangles) {
        // The unsigned cast would turn a width of -1 into 65535. When every rectangle is dropped
        // here, the window gets an empty shape, not its full area.
        if (r.isEmpty())
            continue;
        rects.push_back({std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())});
    }
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind == ShapeKind::input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING,
                         XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(window), 0, 0, std::uint32_t(rects.size()),
                         rects.data());
    xcb_flush(c);
}

void clearShape(WId window, ShapeKind kind)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // A mask of None removes the shape altogether, whereas setShape() with an empty list leaves
    // the window with a shape that covers nothing.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind == ShapeKind::input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING,
                   xcb_window_t(window), 0, 0, XCB_NONE);
    xcb_flush(c);
}

std::optional<QPoint> rootPosition(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    // Asks where the window's own (0, 0) lies on the root, which also holds inside a window
    // manager's frame.
    auto reply = own(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, xcb_window_t(window), defaultScreen(c)->root, 0, 0), nullptr));
    if (!reply)
        return std::nullopt;
    return QPoint(reply->dst_x, reply->dst_y);
}

} // namespace kestu::X11Desktop
