/*
 * Reads the list of windows, their icons and their pixels from the X server over a connection of
 * its own. The public calls reach it through connection(), which opens the link on first use and
 * again after a loss. The inner Connection keeps what belongs to one link, so a new link starts
 * with fresh atoms, pixel formats and redirect state. Requests are sent in batches where possible
 * and their replies read afterwards, since each wait costs a round trip. A window can vanish
 * between two requests, so a null reply is treated as absence, and broken() tells a lost link
 * apart.
 */
#include "platform/x11/X11WindowSystem.h"

#include "platform/x11/WindowSystemError.h"

#include <QtEndian>

#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <xcb/xcb_image.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace kestu {

namespace {

// Owned reply or error from xcb (allocated with malloc).
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template<typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

template<typename T>
Owned<T> own(T* p) { return Owned<T>(p); }

// Every atom the layer asks about, interned once per connection.
enum Atom : std::size_t {
    // The values index both kAtomNames and Connection::atoms, so a new atom needs its name at the
    // same position there and has to stand before AtomCount.
    UTF8_STRING,
    WM_STATE,
    _NET_SUPPORTING_WM_CHECK,
    _NET_CLIENT_LIST,
    _NET_WM_NAME,
    _NET_WM_PID,
    _NET_WM_ICON,
    _NET_WM_STATE,
    _NET_WM_STATE_HIDDEN,
    _NET_WM_WINDOW_TYPE,
    _NET_WM_WINDOW_TYPE_NORMAL,
    _NET_WM_WINDOW_TYPE_DIALOG,
    _NET_WM_WINDOW_TYPE_DOCK,
    _NET_WM_WINDOW_TYPE_DESKTOP,
    _NET_WM_WINDOW_TYPE_UTILITY,
    _NET_WM_WINDOW_TYPE_TOOLBAR,
    _NET_WM_WINDOW_TYPE_MENU,
    _NET_WM_WINDOW_TYPE_SPLASH,
    _NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
    _NET_WM_WINDOW_TYPE_POPUP_MENU,
    _NET_WM_WINDOW_TYPE_TOOLTIP,
    _NET_WM_WINDOW_TYPE_NOTIFICATION,
    _NET_WM_WINDOW_TYPE_COMBO,
    _NET_WM_WINDOW_TYPE_DND,
    AtomCount,
};

// In the order of Atom. A name too many does not compile, but one too few leaves a null pointer at
// the end, which connection() would hand to strlen.
constexpr std::array<const char*, AtomCount> kAtomNames = {
    "UTF8_STRING",
    "WM_STATE",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

// Property limits are counted in 32-bit words, and a window id takes one, so this is also the
// number of ids. The limits here keep a huge property from filling memory.
constexpr std::uint32_t kMaxListedWindows = 1u << 16;
constexpr std::uint32_t kMaxTextWords = 1u << 14;     // 64 KiB of title or class text
constexpr std::uint32_t kMaxIconWords = 1u << 20;     // 4 MiB of icon data
// Also keeps width × height at 1,048,576 or less, so the products in windowIcon() fit in 32 bits.
constexpr std::uint32_t kMaxIconSide = 1024;
constexpr int kPreferredIconSide = 32;
// Counting the root child itself, candidates() looks at five levels.
constexpr int kMaxFrameDepth = 4;                     // levels searched below a root child

// ICCCM WM_HINTS flags and layout (nine CARD32).
constexpr std::uint32_t kIconPixmapHint = 1u << 2;
// In the word array the flags are at index 0, the icon pixmap at 3 and its mask at 7.
constexpr std::uint32_t kIconMaskHint = 1u << 5;

// Gives the property's values and their number, or null and 0 when the reply is missing, the
// property is absent (format 0) or its items are not 32 bits wide. The pointer leads into the
// reply, so the reply has to stay alive while it is used.
const std::uint32_t* words(const xcb_get_property_reply_t* r, std::uint32_t& count)
{
    count = 0;
    if (!r || r->format != 32)
        return nullptr;
    count = xcb_get_property_value_length(r) / 4;
    return static_cast<const std::uint32_t*>(xcb_get_property_value(r));
}

std::optional<std::uint32_t> firstWord(const xcb_get_property_reply_t* r)
{
    std::uint32_t n = 0;
    const std::uint32_t* w = words(r, n);
    if (n == 0)
        return std::nullopt;
    return w[0];
}

// Copies the bytes, so the result may outlive the reply.
QByteArray bytesOf(const xcb_get_property_reply_t* r)
{
    if (!r || r->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
}

// Trailing zero bytes are cut, as some programs count the terminator in the property. A title made
// only of zeros comes out empty, which lets listWindows() try the other title property.
QString textOf(const xcb_get_property_reply_t* r, xcb_atom_t utf8)
{
    QByteArray bytes = bytesOf(r);
    while (!bytes.isEmpty() && bytes.back() == '\0')
        bytes.chop(1);
    if (bytes.isEmpty())
        return {};
    // STRING is Latin-1; COMPOUND_TEXT is read the same way (its ASCII part is).
    return r->type == utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// WM_CLASS holds "instance\0Class\0"; the class part names the application.
QString classOf(const xcb_get_property_reply_t* r, xcb_atom_t utf8)
{
    // "edit\0Editor\0" splits into "edit", "Editor" and an empty part, and the second is taken.
    // Text without a zero byte gives a single part and so no name.
    const QList<QByteArray> parts = bytesOf(r).split('\0');
    if (parts.size() < 2)
        return {};
    return r->type == utf8 ? QString::fromUtf8(parts.at(1)) : QString::fromLatin1(parts.at(1));
}

// How the server packs the pixels of one depth. The default of 0 bits marks a depth it did not
// announce.
struct PixelFormat {
    int bitsPerPixel = 0;
    bool lsbFirst = true;
};

// Pixels of a Z-format image of depth 24 or 32 (32 bits per pixel) as a QImage; a null image
// for other formats.
QImage imageFromZPixmap(const std::uint8_t* data, std::size_t length, int width, int height, int depth,
                        const PixelFormat& format)
{
    if (width <= 0 || height <= 0 || (depth != 24 && depth != 32) || format.bitsPerPixel != 32)
        return {};
    // The row length comes from the size of the reply: 20,000 bytes for 50 rows give 400 per row,
    // enough for 100 pixels. A shorter row is refused, so the loops below never read past the
    // data.
    const std::size_t stride = length / std::size_t(height);
    if (stride < std::size_t(width) * 4)
        return {};
    QImage image(width, height, depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // At depth 24 the top byte has no defined content, while Format_RGB32 expects 0xFF there. At
    // depth 32 it is the alpha value and stays as it is; X programs store their colours already
    // multiplied by it.
    const std::uint32_t opaque = depth == 32 ? 0u : 0xFF000000u;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = data + std::size_t(y) * stride;
        auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        // The byte order is the server's and may differ from this machine's, so each pixel is
        // converted and not copied as a block.
        if (format.lsbFirst) {
            for (int x = 0; x < width; ++x)
                dst[x] = qFromLittleEndian<std::uint32_t>(src + 4 * x) | opaque;
        } else {
            for (int x = 0; x < width; ++x)
                dst[x] = qFromBigEndian<std::uint32_t>(src + 4 * x) | opaque;
        }
    }
    return image;
}

} // namespace

// One link to the server with everything that is valid only for it. Atoms, formats and the
// redirect flag are never carried to another link; dropping the object and building a new one
// resets them together.
struct X11WindowSystem::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::array<xcb_atom_t, AtomCount> atoms {};
    // The Composite extension is present in a version that can name window pixmaps.
    bool composite = false;
    bool redirected = false; // our redirect of the root's children is in place
    // Indexed by depth, from 0 to 32.
    std::array<PixelFormat, 33> formats {};

    // An unknown depth gives a format with 0 bits per pixel, which imageFromZPixmap() turns down.
    PixelFormat format(std::uint8_t depth) const { return depth < formats.size() ? formats[depth] : PixelFormat {}; }

    // Errors of requests sent without waiting for their outcome land in the event queue; this
    // connection asks for no events, so the queue only ever holds those. Drop them.
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c))
            std::free(event);
    }

    // xcb_connect returns an object even when it fails, so this frees failed attempts too. Closing
    // the link also makes the server drop our redirects.
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }

    // An xcb connection never recovers from an error, so connection() replaces a broken one.
    bool broken() const { return xcb_connection_has_error(c) != 0; }

    xcb_atom_t atom(Atom a) const { return atoms[a]; }

    // Only sends the request, so callers can queue many before they collect the first with
    // reply(). A limit of 0 words asks merely whether the property exists and of what type. If the
    // type differs from the one asked for, the value comes back empty.
    xcb_get_property_cookie_t property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type, std::uint32_t words)
    {
        return xcb_get_property(c, 0, w, name, type, 0, words);
    }

    // An error, such as that for a window closed meanwhile, is discarded and shows as null, which
    // the property readers above accept.
    Owned<xcb_get_property_reply_t> reply(xcb_get_property_cookie_t cookie)
    {
        return own(xcb_get_property_reply(c, cookie, nullptr));
    }

    // A live EWMH window manager names a check window that names itself.
    bool liveWindowManager()
    {
        auto onRoot = reply(property(root, atom(_NET_SUPPORTING_WM_CHECK), XCB_ATOM_WINDOW, 1));
        const auto check = firstWord(onRoot.get());
        if (!check || *check == 0)
            return false;
        // A window manager that died can leave its property on the root, naming a window that is
        // gone or an id now used by something else. Then this second read yields nothing or
        // another value, and the comparison fails.
        auto onCheck = reply(property(*check, atom(_NET_SUPPORTING_WM_CHECK), XCB_ATOM_WINDOW, 1));
        return firstWord(onCheck.get()) == check;
    }

    struct Candidate {
        xcb_window_t window;
        bool needsName; // found without a window manager's word: keep only named windows
    };

    // Collects the windows that listWindows() will examine. With a live window manager its client
    // list is taken as it stands. Otherwise the window tree is searched for WM_STATE, the mark of
    // a managed window, and root children without one remain as candidates that need a title.
    std::vector<Candidate> candidates()
    {
        std::vector<Candidate> out;
        if (liveWindowManager()) {
            auto list = reply(property(root, atom(_NET_CLIENT_LIST), XCB_ATOM_WINDOW, kMaxListedWindows));
            std::uint32_t n = 0;
            const std::uint32_t* ids = words(list.get(), n);
            for (std::uint32_t i = 0; i < n; ++i)
                out.push_back({ids[i], false});
            return out;
        }

        auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree)
            return out;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int childCount = xcb_query_tree_children_length(tree.get());

        // For each root child, the nearest window at or below it that carries WM_STATE (the
        // managed client inside a window manager's frame), breadth first.
        std::vector<xcb_window_t> managed(childCount, XCB_WINDOW_NONE);
        // A window of the level being searched, with the index of the root child it descends from,
        // so that a find is credited to that child.
        struct Node {
            xcb_window_t window;
            int owner;
        };
        std::vector<Node> level;
        for (int i = 0; i < childCount; ++i)
            level.push_back({children[i], i});
        for (int depth = 0; depth <= kMaxFrameDepth && !level.empty(); ++depth) {
            // The requests of a whole level go out before the first reply is read, so a level
            // costs about one round trip however many windows it has.
            std::vector<xcb_get_property_cookie_t> states;
            states.reserve(level.size());
            for (const Node& node : level)
                states.push_back(property(node.window, atom(WM_STATE), XCB_ATOM_ANY, 0));
            for (std::size_t k = 0; k < level.size(); ++k) {
                auto state = reply(states[k]);
                // The first match in a level wins for its root child, and later ones do not
                // replace it. With a frame holding a container that holds the client, the client
                // is found at depth 2 and listed in the frame's place.
                if (state && state->type != XCB_ATOM_NONE && managed[level[k].owner] == XCB_WINDOW_NONE)
                    managed[level[k].owner] = level[k].window;
            }
            if (depth == kMaxFrameDepth)
                break;
            std::vector<Node> open;
            std::vector<xcb_query_tree_cookie_t> queries;
            for (const Node& node : level) {
                // Only branches still without a match are followed further, so a window nested
                // inside a managed client is never picked.
                if (managed[node.owner] == XCB_WINDOW_NONE) {
                    open.push_back(node);
                    queries.push_back(xcb_query_tree(c, node.window));
                }
            }
            std::vector<Node> next;
            for (std::size_t k = 0; k < open.size(); ++k) {
                auto sub = own(xcb_query_tree_reply(c, queries[k], nullptr));
                if (!sub)
                    continue;
                const xcb_window_t* kids = xcb_query_tree_children(sub.get());
                for (int j = 0; j < xcb_query_tree_children_length(sub.get()); ++j)
                    next.push_back({kids[j], open[k].owner});
            }
            level = std::move(next);
        }
        // Walks the root children in their original order, so the result follows the server's
        // stacking order, not the depth at which a client was found.
        for (int i = 0; i < childCount; ++i) {
            if (managed[i] != XCB_WINDOW_NONE)
                out.push_back({managed[i], false});
            else
                out.push_back({children[i], true});
        }
        return out;
    }

    // Types not known here are passed over. A window with no type, or with unknown ones only,
    // counts as normal.
    WindowKind kindOf(const xcb_get_property_reply_t* r) const
    {
        std::uint32_t n = 0;
        const std::uint32_t* types = words(r, n);
        // The list is in order of preference; the first type we know decides.
        for (std::uint32_t i = 0; i < n; ++i) {
            const xcb_atom_t t = types[i];
            if (t == atom(_NET_WM_WINDOW_TYPE_NORMAL))
                return WindowKind::normal;
            if (t == atom(_NET_WM_WINDOW_TYPE_DIALOG))
                return WindowKind::dialog;
            if (t == atom(_NET_WM_WINDOW_TYPE_DOCK))
                return WindowKind::dock;
            if (t == atom(_NET_WM_WINDOW_TYPE_DESKTOP))
                return WindowKind::desktop;
            for (Atom other : {_NET_WM_WINDOW_TYPE_UTILITY, _NET_WM_WINDOW_TYPE_TOOLBAR, _NET_WM_WINDOW_TYPE_MENU,
                               _NET_WM_WINDOW_TYPE_SPLASH, _NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
                               _NET_WM_WINDOW_TYPE_POPUP_MENU, _NET_WM_WINDOW_TYPE_TOOLTIP,
                               _NET_WM_WINDOW_TYPE_NOTIFICATION, _NET_WM_WINDOW_TYPE_COMBO,
                               _NET_WM_WINDOW_TYPE_DND}) {
                if (t == atom(other))
                    return WindowKind::other;
            }
        }
        return WindowKind::normal;
    }

    // Needed besides the map state, because some window managers keep minimised windows mapped and
    // only set this state.
    bool hidden(const xcb_get_property_reply_t* r) const
    {
        std::uint32_t n = 0;
        const std::uint32_t* states = words(r, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (states[i] == atom(_NET_WM_STATE_HIDDEN))
                return true;
        }
        return false;
    }

    // Does nothing when the wanted state is already in place. In automatic mode the server still
    // paints the windows on screen itself, so the user sees no difference. The request is checked,
    // and a refusal leaves redirected false, so a later call tries again.
    void setRedirect(bool on)
    {
        if (!composite || on == redirected)
            return;
        auto cookie = on ? xcb_composite_redirect_subwindows_checked(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)
                         : xcb_composite_unredirect_subwindows_checked(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        auto error = own(xcb_request_check(c, cookie));
        redirected = on ? !error : false;
    }

    // The pixels of a depth-1 pixmap as a bit per pixel (true = set), or nothing.
    std::optional<std::vector<bool>> bitmap(xcb_pixmap_t pixmap, int width, int height)
    {
        // A depth-1 pixmap has a single plane, hence the plane mask of 1.
        xcb_image_t* image = xcb_image_get(c, pixmap, 0, 0, width, height, 1, XCB_IMAGE_FORMAT_XY_PIXMAP);
        if (!image)
            return std::nullopt;
        // Row by row: with a width of 32, the pixel at x = 3, y = 2 is bit 2 × 32 + 3 = 67.
        // legacyIcon() reads the bits with the same formula.
        std::vector<bool> bits(std::size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bits[std::size_t(y) * width + x] = xcb_image_get_pixel(image, x, y) != 0;
        xcb_image_destroy(image);
        return bits;
    }

    // ICCCM icon: a 1-bit pixmap (set = black on white) or a full-colour one, with an
    // optional 1-bit mask.
    std::optional<QImage> legacyIcon(xcb_window_t window)
    {
        auto hints = reply(property(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 9));
        std::uint32_t n = 0;
        const std::uint32_t* h = words(hints.get(), n);
        // Wants all nine words, a set icon flag and a real pixmap id before it reads the later
        // fields.
        if (n < 9 || !(h[0] & kIconPixmapHint) || h[3] == 0)
            return std::nullopt;
        const xcb_pixmap_t pixmap = h[3];
        const xcb_pixmap_t mask = (h[0] & kIconMaskHint) ? h[7] : 0;

        auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
        // The size is checked before any pixels are fetched. Zero sides are refused along with
        // those above the limit.
        if (!geometry || geometry->width == 0 || geometry->height == 0 || geometry->width > kMaxIconSide
            || geometry->height > kMaxIconSide)
            return std::nullopt;
        const int width = geometry->width;
        const int height = geometry->height;

        QImage icon;
        if (geometry->depth == 1) {
            const auto bits = bitmap(pixmap, width, height);
            if (!bits)
                return std::nullopt;
            // A format with alpha, so that the mask below can make pixels transparent.
            icon = QImage(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    icon.setPixel(x, y, (*bits)[std::size_t(y) * width + x] ? 0xFF000000u : 0xFFFFFFFFu);
        } else {
            auto pixels = own(xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, width, height, ~0u), nullptr));
            if (!pixels)
                return std::nullopt;
            // Converted for the sake of the mask, as Format_RGB32 has no alpha to clear. A null
            // image from an unsupported format stays null through the conversion and is caught
            // just below.
            icon = imageFromZPixmap(xcb_get_image_data(pixels.get()), xcb_get_image_data_length(pixels.get()),
                                    width, height, pixels->depth, format(pixels->depth))
                       .convertToFormat(QImage::Format_ARGB32);
            if (icon.isNull())
                return std::nullopt;
        }
        if (mask) {
            auto maskGeometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, mask), nullptr));
            // The mask's bits are looked up with the icon's width, so a mask of another size would
            // be read at the wrong places. It is ignored, and the icon keeps the pixels it has.
            if (maskGeometry && maskGeometry->depth == 1 && maskGeometry->width == width
                && maskGeometry->height == height) {
                if (const auto bits = bitmap(mask, width, height)) {
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x)
                            if (!(*bits)[std::size_t(y) * width + x])
                                icon.setPixel(x, y, 0x00000000u);
                }
            }
        }
        return icon;
    }

    // The root child that is or holds the window (its window manager frame, for instance).
    std::optional<xcb_window_t> topLevel(xcb_window_t window)
    {
        // Climbs one parent per round trip. A window that closes on the way ends the search with
        // nothing, and the limit of 64 steps bounds the climb while the tree may be changing.
        xcb_window_t current = window;
        for (int depth = 0; depth < 64; ++depth) {
            auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
            if (!tree)
                return std::nullopt;
            if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                return current;
            current = tree->parent;
        }
        return std::nullopt;
    }

    // Tells a window that has closed from one whose pixels the server would not give.
    bool exists(xcb_window_t window)
    {
        return bool(own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)));
    }
};

X11WindowSystem::X11WindowSystem(std::optional<QByteArray> displayName)
    : m_displayName(std::move(displayName))
{
}

X11WindowSystem::~X11WindowSystem() = default;

// Returns the working link, opening it if there is none or the last one broke; null when no
// display can be reached. The pointer holds only until the next call, which may replace the
// object. A new link is stored in m_connection only once it is completely set up.
X11WindowSystem::Connection* X11WindowSystem::connection()
{
    if (m_connection && !m_connection->broken())
        return m_connection.get();
    m_connection.reset();

    // A name given to the constructor takes precedence. Otherwise DISPLAY is read again on each
    // attempt, so a later change to it takes effect.
    const QByteArray name = m_displayName ? *m_displayName : qgetenv("DISPLAY");
    if (name.isEmpty())
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.constData(), &screenNumber);
    // Wrapped before the first check, so each early return below also closes the link.
    auto x = std::make_unique<Connection>();
    x->c = c;
    if (x->broken())
        return nullptr;

    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // The screen number went past the last screen, so there is no root window to work with.
    if (!screens.rem)
        return nullptr;
    x->root = screens.data->root;
    const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        // The test keeps a depth above 32 from writing outside the table.
        if (f.data->depth < x->formats.size())
            x->formats[f.data->depth] = {f.data->bits_per_pixel, lsbFirst};
    }

    // All names are sent before the first reply is read, so together they take about one round
    // trip. An atom that could not be obtained becomes XCB_ATOM_NONE.
    std::array<xcb_intern_atom_cookie_t, AtomCount> cookies;
    for (std::size_t i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (std::size_t i = 0; i < AtomCount; ++i) {
        auto atom = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
        x->atoms[i] = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
    if (ext && ext->present) {
        auto version = own(xcb_composite_query_version_reply(
            c, xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION), nullptr));
        // Naming a window's pixmap needs version 0.2.
        x->composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    // The reads above turn a lost link into null replies and carry on, so it is caught here,
    // before the link is kept.
    if (x->broken())
        return nullptr;

    m_connection = std::move(x);
    // Repeats a wish made while no display was reachable, or one that ended with the previous
    // link.
    if (m_keepContents)
        m_connection->setRedirect(true);
    return m_connection.get();
}

bool X11WindowSystem::hasDisplay()
{
    return connection() != nullptr;
}

// The wish is remembered even without a display, and connection() applies it later. Switching it
// off opens no link, since without one there is nothing to undo.
void X11WindowSystem::keepWindowContents(bool keep)
{
    m_keepContents = keep;
    if (keep) {
        if (Connection* x = connection())
            x->setRedirect(true);
    } else if (m_connection && !m_connection->broken()) {
        m_connection->setRedirect(false);
    }
}

// Works in two passes over the candidates: the first sends all requests for every window, the
// second reads the replies in the same order and filters. The time therefore depends little on the
// number of windows. requests[i] belongs to candidates[i], so both lists must keep their order.
std::vector<DesktopWindow> X11WindowSystem::listWindows()
{
    Connection* x = connection();
    if (!x)
        return {};

    const auto candidates = x->candidates();
    struct Requests {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t netName, name, wmClass, pid, type, state;
    };
    std::vector<Requests> requests;
    requests.reserve(candidates.size());
    xcb_connection_t* c = x->c;
    for (const auto& candidate : candidates) {
        const xcb_window_t w = candidate.window;
        requests.push_back({
            xcb_get_window_attributes(c, w),
            xcb_get_geometry(c, w),
            x->property(w, x->atom(_NET_WM_NAME), x->atom(UTF8_STRING), kMaxTextWords),
            x->property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kMaxTextWords),
            x->property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_ANY, kMaxTextWords),
            x->property(w, x->atom(_NET_WM_PID), XCB_ATOM_CARDINAL, 1),
            x->property(w, x->atom(_NET_WM_WINDOW_TYPE), XCB_ATOM_ATOM, 64),
            x->property(w, x->atom(_NET_WM_STATE), XCB_ATOM_ATOM, 64),
        });
    }

    std::vector<DesktopWindow> windows;
    const std::uint32_t ownPid = std::uint32_t(::getpid());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Requests& r = requests[i];
        // Collect every reply, so none is left behind when the window is skipped.
        auto attributes = own(xcb_get_window_attributes_reply(c, r.attributes, nullptr));
        auto geometry = own(xcb_get_geometry_reply(c, r.geometry, nullptr));
        auto netName = x->reply(r.netName);
        auto name = x->reply(r.name);
        auto wmClass = x->reply(r.wmClass);
        auto pid = x->reply(r.pid);
        auto type = x->reply(r.type);
        auto state = x->reply(r.state);

        if (!attributes || !geometry) // gone meanwhile
            continue;
        // Override-redirect windows are those that bypass the window manager, such as menus and
        // tooltips. Viewable means that the window and all its ancestors are mapped, which rules
        // out a client in an unmapped frame.
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect)
            continue;
        if (x->hidden(state.get()))
            continue;
        DesktopWindow window;
        window.id = candidates[i].window;
        window.title = textOf(netName.get(), x->atom(UTF8_STRING));
        // Programs that do not set the UTF-8 title often still set the older WM_NAME.
        if (window.title.isEmpty())
            window.title = textOf(name.get(), x->atom(UTF8_STRING));
        // Without a window manager's mark, a title is the only sign that a root child is a real
        // application window.
        if (candidates[i].needsName && window.title.isEmpty())
            continue;
        window.appName = classOf(wmClass.get(), x->atom(UTF8_STRING));
        window.kind = x->kindOf(type.get());
        // The process id is what the window states about itself. A window that states none
        // compares unequal and counts as foreign.
        window.ownedByThisProcess = firstWord(pid.get()) == ownPid;
        window.width = geometry->width;
        window.height = geometry->height;
        windows.push_back(std::move(window));
    }
    // On a lost link the remaining replies are null, and those windows look as if they had closed.
    // Without this check the caller would get a shortened list as if it were complete.
    if (x->broken())
        throw WindowSystemError(WindowSystemError::Code::noDisplay,
                                QStringLiteral("the connection to the X server was lost"));
    return windows;
}

// Prefers the icons in _NET_WM_ICON, which may offer several sizes, and falls back to the older
// pixmap icon of WM_HINTS when none there can be used.
std::optional<QImage> X11WindowSystem::windowIcon(std::uint32_t id)
{
    Connection* x = connection();
    if (!x)
        return std::nullopt;
    auto icons = x->reply(x->property(id, x->atom(_NET_WM_ICON), XCB_ATOM_CARDINAL, kMaxIconWords));
    std::uint32_t n = 0;
    const std::uint32_t* data = words(icons.get(), n);

    // Entries are [width, height, width*height ARGB pixels]...; take the smallest one of at
    // least the preferred size, else the largest.
    const std::uint32_t* best = nullptr;
    std::uint32_t bestW = 0, bestH = 0;
    auto better = [&](std::uint32_t w, std::uint32_t h) {
        if (!best)
            return true;
        // The shorter side decides, so an icon of 64 × 16 does not count as large enough.
        const bool big = std::min(w, h) >= std::uint32_t(kPreferredIconSide);
        const bool bestBig = std::min(bestW, bestH) >= std::uint32_t(kPreferredIconSide);
        if (big != bestBig)
            return big;
        // Among sides of 16, 48 and 128, the 48 wins: it beats 16 by being large enough and 128 by
        // its smaller area. Of 16 and 24, both too small, the 24 wins. On equal areas the earlier
        // entry stays.
        return big ? w * h < bestW * bestH : w * h > bestW * bestH;
    };
    for (std::uint32_t i = 0; i + 2 <= n;) {
        const std::uint32_t w = data[i], h = data[i + 1];
        // The product is taken in 64 bits because the sides are still unchecked input, and n - i -
        // 2 cannot wrap since the loop condition ensures i + 2 <= n. A bad entry ends the search,
        // as the start of the next one depends on its size; an icon chosen earlier is still used.
        if (w == 0 || h == 0 || w > kMaxIconSide || h > kMaxIconSide || std::uint64_t(w) * h > n - i - 2)
            break;
        if (better(w, h)) {
            best = data + i + 2;
            bestW = w;
            bestH = h;
        }
        // Skips the two size words and the pixels: a 16 × 16 entry takes 2 + 256 = 258 words.
        i += 2 + w * h;
    }
    if (best) {
        QImage icon(int(bestW), int(bestH), QImage::Format_ARGB32);
        // The pixels are copied because best points into the reply, which is freed on return.
        for (std::uint32_t y = 0; y < bestH; ++y)
            std::memcpy(icon.scanLine(int(y)), best + std::size_t(y) * bestW, bestW * 4);
        return icon;
    }
    return x->legacyIcon(id);
}

// Finds the window's top-level ancestor, gets a pixmap of that ancestor if the server can name
// one, cuts the window's area out of it and then undoes what was set up. Without a pixmap it reads
// from the window directly. Empty means that the window is not on screen; failures are thrown.
std::optional<QImage> X11WindowSystem::captureWindow(std::uint32_t id)
{
    Connection* x = connection();
    if (!x)
        throw WindowSystemError(WindowSystemError::Code::noDisplay);
    xcb_connection_t* c = x->c;

    // Requests go out together where they do not depend on each other: round trips are most
    // of a small capture's cost.
    auto attributesCookie = xcb_get_window_attributes(c, id);
    auto geometryCookie = xcb_get_geometry(c, id);
    auto stateCookie = x->property(id, x->atom(_NET_WM_STATE), XCB_ATOM_ATOM, 64);
    auto treeCookie = xcb_query_tree(c, id);
    auto attributes = own(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    auto geometry = own(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    auto state = x->reply(stateCookie);
    auto tree = own(xcb_query_tree_reply(c, treeCookie, nullptr));
    // Closed, unmapped, minimised or on another desktop: nothing of it is on screen.
    if (!attributes || !geometry || !tree || attributes->map_state != XCB_MAP_STATE_VIEWABLE
        || x->hidden(state.get()))
        return std::nullopt;
    const int width = geometry->width;
    const int height = geometry->height;

    // A direct child of the root is its own top level, which saves the climb through the parents.
    const auto top = tree->parent == x->root ? std::optional<xcb_window_t>(id) : x->topLevel(tree->parent);
    if (!top)
        return std::nullopt;

    xcb_drawable_t source = id;
    int offsetX = 0, offsetY = 0;
    xcb_pixmap_t pixmap = XCB_NONE; // set once named
    bool redirectedHere = false;
    if (x->composite) {
        // The frame's pixmap holds the whole window, covered or off screen, as long as the
        // frame is redirected (by us, or by a compositing manager).
        const xcb_pixmap_t named = xcb_generate_id(c);
        // Sent together with the two queries below, which are needed only if the naming succeeds
        // but cost no extra round trip this way.
        auto nameCookie = xcb_composite_name_window_pixmap_checked(c, *top, named);
        auto topGeometryCookie = xcb_get_geometry(c, *top);
        auto offsetCookie = xcb_translate_coordinates(c, id, *top, 0, 0);
        auto error = own(xcb_request_check(c, nameCookie));
        auto topGeometry = own(xcb_get_geometry_reply(c, topGeometryCookie, nullptr));
        auto offset = own(xcb_translate_coordinates_reply(c, offsetCookie, nullptr));
        if (error) {
            // Nobody redirects this window: do it for this capture only.
            auto redirect = own(
                xcb_request_check(c, xcb_composite_redirect_window_checked(c, *top, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
            // The request returns an error or nothing, so no error means that the redirect is ours
            // and has to be undone below.
            redirectedHere = !redirect;
            // The same id can be used again, because the refused request did not create a pixmap
            // under it.
            if (redirectedHere)
                error = own(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, *top, named)));
        }
        if (!error)
            pixmap = named;
        // If the size or offset is missing, the source stays the window itself with offset 0. The
        // pixmap is still freed below, as pixmap was set before this test.
        if (pixmap != XCB_NONE && topGeometry && offset) {
            // X refuses to read a window's area that lies off the screen; a pixmap has no such
            // limit.
            source = pixmap;
            // The pixmap includes the frame's border.
            offsetX = offset->dst_x + topGeometry->border_width;
            // With a border of 1 and the window at (4, 24) inside its frame, the picture starts at
            // (5, 25) in the pixmap.
            offsetY = offset->dst_y + topGeometry->border_width;
        }
    }

    xcb_generic_error_t* rawError = nullptr;
    auto pixels = own(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source, std::int16_t(offsetX), std::int16_t(offsetY),
                         std::uint16_t(width), std::uint16_t(height), ~0u),
        &rawError));
    auto imageError = own(rawError);
    // The reply is already here, so the pixmap can go. It is freed whether or not the image could
    // be read.
    if (pixmap != XCB_NONE)
        xcb_free_pixmap(c, pixmap);
    if (redirectedHere)
        xcb_composite_unredirect_window(c, *top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
    // The clean-up requests above are sent unchecked, so their errors end up in the event queue
    // and would pile up over many captures.
    x->drain();

    // Comes before the test for pixels, since a lost link also leaves them null and would look
    // like a refused capture.
    if (x->broken())
        throw WindowSystemError(WindowSystemError::Code::noDisplay,
                                QStringLiteral("the connection to the X server was lost"));
    if (!pixels) {
        // The window may have closed after the first queries, which is an ordinary outcome and not
        // an error.
        if (!x->exists(id))
            return std::nullopt;
        throw WindowSystemError(WindowSystemError::Code::captureFailed,
                                QStringLiteral("GetImage failed with X error %1").arg(imageError ? imageError->error_code : 0));
    }
    QImage image = imageFromZPixmap(xcb_get_image_data(pixels.get()), xcb_get_image_data_length(pixels.get()), width,
                                    height, pixels->depth, x->format(pixels->depth));
    // Reached for depths other than 24 and 32, for pixels not stored in 32 bits, and when the
    // image could not be allocated.
    if (image.isNull())
        throw WindowSystemError(WindowSystemError::Code::captureFailed,
                                QStringLiteral("unsupported pixel format of depth %1").arg(pixels->depth));
    return image;
}

} // namespace kestu
