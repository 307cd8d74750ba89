// Window list and capture figures on an X display with a window manager:
//   scripts/test-env build/bench/bench_windows
// Makes 50 windows of 640×480 and one of 1920×1080 with busy content, then times the window
// picker's listing with thumbnails and one full-size capture to JPEG (both as during a session,
// with the window contents kept by the server).
#include "BenchAwait.h"
#include "insight/ScreenshotManager.h"
#include "platform/x11/X11WindowSystem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QCoroTask>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

using namespace kestu;

namespace {

// Busy picture (gradients with fine noise), so JPEG has real work to do.
QImage busyPicture(int width, int height, unsigned seed)
{
    // This format stores 32 bits per pixel, so a row takes exactly width * 4 bytes without
    // padding. Windows::paint() relies on that when it sends several rows from one pointer.
    QImage image(width, height, QImage::Format_RGB32);
    // Unsigned arithmetic wraps by definition, so a seed gives the same picture on every run and
    // JPEG sizes stay comparable.
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Takes bits from the upper part of the state, as the low bits of such a generator
            // repeat after short periods. The result lies between 0 and 63.
            const unsigned noise = (state >> 24) & 0x3F;
            // The mask lets bright values wrap instead of saturating: at x = 639 of 640 the
            // gradient is 254, and with noise 63 the sum 317 becomes 61. This adds hard edges to
            // the smooth gradient.
            const unsigned r = (x * 255 / width + noise) & 0xFF;
            // Adds 60 on alternate 16-pixel tiles, a checkerboard: x = 20, y = 0 lies in tile (1,
            // 0), whose odd sum switches it on.
            const unsigned g = (y * 255 / height + ((x / 16 + y / 16) % 2) * 60) & 0xFF;
            const unsigned b = ((x ^ y) + noise) & 0xFF;
            line[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return image;
}

// Owns a connection of its own, apart from the window system being measured. The X server destroys
// the windows of a connection when it closes, so this object must outlive all measurements. Call
// create() for the windows, wait until they are on screen, then call paint().
class Windows {
public:
    explicit Windows(const char* display)
    {
        // xcb_connect() does not return null on failure but a connection in an error state, which
        // ok() reports. It too must be released, so the destructor disconnects without a check.
        c = xcb_connect(display, nullptr);
        if (xcb_connection_has_error(c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        visual = screen->root_visual;
    }
    ~Windows() { xcb_disconnect(c); }
    bool ok() const { return !xcb_connection_has_error(c); }

    // Shows the window without drawing its picture, which is kept for paint(). QImage shares its
    // data between copies, so the 50 small windows hold one pixel buffer between them.
    std::uint32_t create(const QString& title, const QByteArray& appClass, int x, int y, const QImage& picture)
    {
        const std::uint32_t id = xcb_generate_id(c);
        // Without a background the server does not fill the window when it is mapped or exposed,
        // so what it holds comes from paint().
        const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(picture.width()), std::uint16_t(picture.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXMAP, &none);
        const QByteArray name = title.toUtf8();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            name.size(), name.constData());
        // WM_CLASS is two strings, instance then class, each ended by a zero byte that counts in
        // the length: "Viewer" gives "viewer\0Viewer\0", 14 bytes.
        const QByteArray wmClass = appClass.toLower() + '\0' + appClass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(),
                            wmClass.constData());
        // Mapped after the properties are set, so the window manager finds title and class in
        // place when it takes the window on.
        xcb_map_window(c, id);
        // xcb buffers requests, so without this the map request could stay in the client while
        // main() waits for the window to be listed.
        xcb_flush(c);
        windows.push_back({id, picture});
        return id;
    }

    // Draws every window's picture once they are on screen (in strips below the request limit).
    void paint()
    {
        for (const auto& [id, picture] : windows) {
            const xcb_gcontext_t gc = xcb_generate_id(c);
            xcb_create_gc(c, gc, id, 0, nullptr);
            // Strips hold at most 200,000 bytes: a 1920-pixel row takes 7,680 bytes, giving 26
            // rows per strip and 42 strips for 1080 rows. The lower bound of 1 keeps the loop
            // moving for extremely wide pictures.
            const int rows = std::max(1, int(200000 / (picture.width() * 4)));
            for (int y = 0; y < picture.height(); y += rows) {
                const int h = std::min(rows, picture.height() - y);
                // The depth of 24 must match that of the window, which create() copies from the
                // root, or the server rejects the request.
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc, std::uint16_t(picture.width()), std::uint16_t(h), 0,
                              std::int16_t(y), 0, 24, std::uint32_t(picture.width() * 4 * h), picture.constScanLine(y));
            }
            xcb_free_gc(c, gc);
        }
        // The server handles a connection's requests in order, so once this reply arrives all the
        // drawing before it has been processed. Without the round trip the first timed round could
        // overlap with the painting. The reply itself is not needed, but it has to be freed.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

private:
    std::uint32_t atom(const char* name)
    {
        // The 0 asks the server to create the atom if it does not exist yet. Each call waits for a
        // round trip, and a failed one yields 0.
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const std::uint32_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_visualid_t visual = 0;
    std::vector<std::pair<std::uint32_t, QImage>> windows;
};

struct Figures {
    double best = 1e9, median = 0, worst = 0;
};

Figures figures(std::vector<double> ms)
{
    // Needs at least one value. With 7 rounds the median is index 3, the true middle. The braces
    // fill Figures by position, so their order must follow its fields.
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        std::fprintf(stderr, "bench_windows needs an X display: run it under scripts/test-env\n");
        return 1;
    }
    Windows windows(display.constData());
    if (!windows.ok()) {
        std::fprintf(stderr, "cannot connect to %s\n", display.constData());
        return 1;
    }

    auto windowSystem = std::make_shared<X11WindowSystem>();
    ScreenshotManager manager(windowSystem);
    QTemporaryDir session;
    manager.setDirectory(session.filePath("screenshots")); // as during a session

    constexpr int kSmall = 50;
    const QImage small = busyPicture(640, 480, 1);
    // Lays the windows out ten to a row, overlapping: number 37 goes to x = 20 + 7 * 120 = 860, y
    // = 20 + 3 * 100 = 320.
    for (int i = 0; i < kSmall; ++i)
        windows.create(QStringLiteral("Document %1").arg(i), "Viewer", 20 + (i % 10) * 120, 20 + (i / 10) * 100, small);
    const std::uint32_t big = windows.create("Full HD", "Player", 0, 0, busyPicture(1920, 1080, 2));

    // Wait until all are listed (the window manager takes them on), then give them content.
    QDeadlineTimer deadline(20000);
    // Painting has to wait for this, because what is drawn into an unmapped window is lost. The
    // loop ends at 51 listed windows or gives up after 20 s.
    while (bench::await(manager.refreshWindows()).size() < kSmall + 1) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the windows did not appear\n");
            return 1;
        }
    }
    windows.paint();

    constexpr int kRounds = 7;
    std::vector<double> listing, listingWithThumbnails, capture, pixels, encode;
    qsizetype thumbnails = 0;
    qsizetype jpegBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        // The plain listing is timed apart so that its difference from the next figure shows what
        // the thumbnails cost.
        const auto plain = bench::await(manager.refreshWindows());
        listing.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        const auto withThumbnails = bench::await(manager.refreshWindowsWithThumbnails());
        listingWithThumbnails.push_back(t.nsecsElapsed() / 1e6);
        thumbnails = withThumbnails.thumbnails.size();

        t.restart();
        const QByteArray jpeg = bench::await(manager.captureWindow(big));
        capture.push_back(t.nsecsElapsed() / 1e6);
        jpegBytes = jpeg.size();

        (void)plain;
    }

    // The parts of one capture, on one long-lived thread as the manager's worker does it.
    std::thread parts([&] {
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer t;
            t.start();
            const auto image = windowSystem->captureWindow(big);
            pixels.push_back(t.nsecsElapsed() / 1e6);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            t.restart();
            image->save(&buffer, "JPEG", 70);
            encode.push_back(t.nsecsElapsed() / 1e6);
        }
    });
    // The thread fills pixels and encode through references, so they may be read here only after
    // it has ended.
    parts.join();

    auto print = [](const char* what, const Figures& f) {
        std::printf("%-52s best %7.1f ms   median %7.1f ms   worst %7.1f ms\n", what, f.best, f.median, f.worst);
    };
    std::printf("bench_windows: %d windows of 640x480 + one of 1920x1080, %d rounds\n", kSmall, kRounds);
    print("list windows (no thumbnails)", figures(listing));
    print("list windows with thumbnails (target < 200 ms)", figures(listingWithThumbnails));
    std::printf("  thumbnails made: %lld\n", static_cast<long long>(thumbnails));
    print("capture 1920x1080 window to JPEG (target < 100 ms)", figures(capture));
    std::printf("  JPEG size: %lld bytes\n", static_cast<long long>(jpegBytes));
    print("  of which: read pixels from the server", figures(pixels));
    print("  of which: JPEG encoding (quality 70)", figures(encode));
    return 0;
}
