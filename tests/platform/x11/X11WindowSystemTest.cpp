// The xcb window layer against real X servers: the test process's Xvfb with openbox, and a
// private Xvfb without any window manager.
#include "platform/x11/WindowSystemError.h"
#include "platform/x11/X11WindowSystem.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QImage>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestu;
using kestu::test::TestWindow;
using kestu::test::TestXClient;
using kestu::test::waitUntil;

namespace {

// Takes a fresh list on each call, so polling with it sees windows come and go.
std::optional<DesktopWindow> findWindow(X11WindowSystem& ws, std::uint32_t id)
{
    for (const DesktopWindow& w : ws.listWindows())
        if (w.id == id)
            return w;
    return std::nullopt;
}

// Waits for the window to be listed under its title. (The title too: the id of a window whose
// client just went away may be handed to a new client while the window manager still lists it.)
bool becomesListed(X11WindowSystem& ws, std::uint32_t id, const QString& title)
{
    // An id listed under another title counts as not there yet, and polling goes on.
    return waitUntil([&] {
        const auto w = findWindow(ws, id);
        return w && w->title == title;
    });
}

bool leavesList(X11WindowSystem& ws, std::uint32_t id)
{
    return waitUntil([&] { return !findWindow(ws, id); });
}

// Every pixel of the image has the colour (a few sample points are enough for a solid fill).
bool solid(const QImage& image, QColor colour)
{
    const int w = image.width(), h = image.height();
    for (QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 2, h / 2),
                     QPoint(w / 3, 2 * h / 3)}) {
        // QColor::rgb() gives an opaque value, so this compares colour and ignores the picture's
        // alpha.
        if (image.pixelColor(p).rgb() != colour.rgb())
            return false;
    }
    return true;
}

QImage filled(int side, QColor colour)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Under the test process's X server and window manager.
class X11WindowSystemTest : public ::testing::Test {
protected:
    // The members below are constructed before this runs, so both constructors have to cope with a
    // missing display; the check here comes afterwards.
    void SetUp() override
    {
        KESTU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(client.isConnected());
    }

    // Windows are made through this connection and observed through ws, as another program's
    // windows would be.
    TestXClient client {qgetenv("DISPLAY")};
    X11WindowSystem ws;
};

TEST_F(X11WindowSystemTest, ListsWindowsOnScreenWithTitleClassTypeAndOwner)
{
    TestWindow slides;
    slides.title = QString::fromUtf8("Quarterly Review \u2013 \u00DCn\u00EFcode");
    slides.legacyTitle = "ignored when the UTF-8 title exists";
    slides.instanceName = "slides";
    slides.className = "Slides";
    // Differs from the test's own pid, so this window must count as foreign; `ours` below carries
    // the real pid and must not.
    slides.pid = 1;
    slides.geometry = QRect(10, 10, 320, 200);
    const auto slidesId = client.create(slides);

    TestWindow legacy;
    // Has no UTF-8 title, so the listing must fall back to the legacy one and still decode the
    // accented letter.
    legacy.legacyTitle = QString::fromUtf8("Notes caf\u00E9");
    const auto legacyId = client.create(legacy);

    TestWindow ours;
    ours.title = "Ours";
    ours.pid = std::uint32_t(::getpid());
    const auto oursId = client.create(ours);

    TestWindow dialog;
    dialog.title = "Save As";
    dialog.type = "_NET_WM_WINDOW_TYPE_DIALOG";
    const auto dialogId = client.create(dialog);

    TestWindow palette;
    palette.title = "Palette";
    palette.type = "_NET_WM_WINDOW_TYPE_UTILITY";
    const auto paletteId = client.create(palette);

    TestWindow unmapped;
    unmapped.title = "Never shown";
    unmapped.map = false;
    const auto unmappedId = client.create(unmapped);

    TestWindow popup;
    popup.title = "Popup menu";
    // A window manager does not manage override-redirect windows, which menus and tooltips use, so
    // this one is mapped but must stay out of the list.
    popup.overrideRedirect = true;
    const auto popupId = client.create(popup);

    // The window manager takes up new windows in its own time, so each expected one is awaited
    // before its details are read with single lookups.
    ASSERT_TRUE(becomesListed(ws, slidesId, slides.title));
    ASSERT_TRUE(becomesListed(ws, legacyId, legacy.legacyTitle));
    ASSERT_TRUE(becomesListed(ws, oursId, ours.title));
    ASSERT_TRUE(becomesListed(ws, dialogId, dialog.title));
    ASSERT_TRUE(becomesListed(ws, paletteId, palette.title));

    const auto s = findWindow(ws, slidesId);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, slides.title);
    // The class name "Slides" is expected here, not the instance name "slides".
    EXPECT_EQ(s->appName, "Slides");
    EXPECT_EQ(s->kind, WindowKind::normal);
    EXPECT_FALSE(s->ownedByThisProcess);
    // The size is that of the client's own area, 320x200 as requested, without any frame the
    // window manager adds.
    EXPECT_EQ(QSize(s->width, s->height), QSize(320, 200));

    const auto l = findWindow(ws, legacyId);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->title, legacy.legacyTitle);
    EXPECT_EQ(l->appName, "");

    EXPECT_TRUE(findWindow(ws, oursId)->ownedByThisProcess);
    EXPECT_EQ(findWindow(ws, dialogId)->kind, WindowKind::dialog);
    // A type that is neither normal, dialog, dock nor desktop is reported as other.
    EXPECT_EQ(findWindow(ws, paletteId)->kind, WindowKind::other);

    EXPECT_FALSE(findWindow(ws, unmappedId));
    EXPECT_FALSE(findWindow(ws, popupId));
}

TEST_F(X11WindowSystemTest, MinimisedAndClosedWindowsAreNotOnScreen)
{
    TestWindow a;
    a.title = "To be minimised";
    const auto minimised = client.create(a);
    a.title = "To be closed";
    const auto closed = client.create(a);
    ASSERT_TRUE(becomesListed(ws, minimised, "To be minimised"));
    ASSERT_TRUE(becomesListed(ws, closed, "To be closed"));

    // The minimised window still exists on the server while the closed one does not; both must
    // vanish from the list and give no picture.
    client.minimise(minimised);
    client.destroy(closed);

    EXPECT_TRUE(leavesList(ws, minimised));
    EXPECT_FALSE(findWindow(ws, closed));
    // No picture of whatever is where the window was: nothing at all.
    EXPECT_EQ(ws.captureWindow(minimised), std::nullopt);
    EXPECT_EQ(ws.captureWindow(closed), std::nullopt);
    // An id that belongs to none of the test's windows gives an empty result, not an exception.
    EXPECT_EQ(ws.captureWindow(0x7FFFFFF0), std::nullopt);
}

TEST_F(X11WindowSystemTest, IconsFromNetWmIconOrTheLegacyBitmap)
{
    TestWindow w;
    w.map = false; // icons are read from properties; the window need not be shown
    // Of 16, 48 and 128 pixels, 48 is the smallest that reaches 32. In the next set neither 16 nor
    // 24 does, so the larger, 24, is expected.
    w.icons = {filled(16, Qt::red), filled(48, Qt::green), filled(128, Qt::blue)};
    const auto sized = client.create(w);
    w.icons = {filled(16, Qt::red), filled(24, Qt::yellow)};
    const auto small = client.create(w);
    // Clearing the sized icons leaves the bitmap as the sole source, so the result must come from
    // it.
    w.icons = {};
    w.legacyIcon = true;
    const auto legacy = client.create(w);
    w.legacyIcon = false;
    const auto none = client.create(w);

    // The smallest of at least 32 pixels, else the largest.
    const auto a = ws.windowIcon(sized);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), QSize(48, 48));
    EXPECT_EQ(a->pixelColor(10, 10), QColor(Qt::green));
    const auto b = ws.windowIcon(small);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), QSize(24, 24));

    // 1-bit icon: set bits (left half) black, the rest white; the mask hides the bottom half.
    const auto c = ws.windowIcon(legacy);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), QSize(16, 16));
    // In the 16x16 icon, (2, 2) lies in the set left half, (12, 2) in the unset right half and (2,
    // 12) in the masked bottom half.
    EXPECT_EQ(c->pixelColor(2, 2), QColor(Qt::black));
    EXPECT_EQ(c->pixelColor(12, 2), QColor(Qt::white));
    EXPECT_EQ(c->pixelColor(2, 12).alpha(), 0);

    EXPECT_EQ(ws.windowIcon(none), std::nullopt);
}

TEST_F(X11WindowSystemTest, CoveredWindowCapturesItsOwnContent)
{
    // Has to be on before the target is covered, because the server keeps no hidden content by
    // default.
    ws.keepWindowContents(true);
    // Drawn once by its client, never repainted: only the content the server kept can show it.
    TestWindow target;
    target.title = "Covered";
    target.serverPainted = false;
    target.geometry = QRect(200, 200, 300, 200);
    const auto targetId = client.create(target);
    ASSERT_TRUE(becomesListed(ws, targetId, target.title));
    const QColor red(220, 30, 30);
    // Drawing into a window that is not mapped is lost, so the fill comes after the window is
    // listed.
    client.fill(targetId, red);

    // Larger than the screen: covers the target and reaches past the screen's edges.
    TestWindow cover;
    cover.title = "Cover";
    cover.colour = QColor(30, 30, 220);
    cover.geometry = QRect(0, 0, 1920, 1080);
    const auto coverId = client.create(cover);
    ASSERT_TRUE(becomesListed(ws, coverId, cover.title));
    // (350, 300) is the centre of the target: 200 + 300 / 2 and 200 + 200 / 2. The wait lets the
    // cover be mapped and painted there first.
    ASSERT_TRUE(waitUntil([&] { return client.screenColour(QPoint(350, 300)) != red; }))
        << "the target should be covered on screen";

    const auto picture = ws.captureWindow(targetId);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(300, 200));
    EXPECT_TRUE(solid(*picture, red));

    // The cover's part beyond the screen edge is in its picture too.
    const auto whole = ws.captureWindow(coverId);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), QSize(1920, 1080));
    // The sample points include the far corner (1919, 1079), so the part outside the screen is
    // checked for real content.
    EXPECT_TRUE(solid(*whole, cover.colour));
    ws.keepWindowContents(false);
}

// Without a display, listing and icons give empty results, but capturing throws noDisplay, so a
// caller can tell this from a window that has gone, for which capturing returns nothing.
TEST(X11WindowSystemNoDisplayTest, ListIsEmptyAndCaptureFailsClearly)
{
    for (const QByteArray& display : {QByteArray(""), QByteArray(":4095")}) {
        // Names the display in failure messages from this round of the loop.
        SCOPED_TRACE(display.toStdString());
        X11WindowSystem ws(display);
        ws.keepWindowContents(true);
        EXPECT_FALSE(ws.hasDisplay());
        EXPECT_TRUE(ws.listWindows().empty());
        EXPECT_EQ(ws.windowIcon(1), std::nullopt);
        try {
            ws.captureWindow(1);
            ADD_FAILURE() << "capture without a display must throw";
        } catch (const WindowSystemError& e) {
            EXPECT_EQ(e.code(), WindowSystemError::Code::noDisplay);
        }
    }
}

TEST(X11WindowSystemWithoutWindowManagerTest, ListsNamedMappedWindowsAndCapturesThem)
{
    // Declared before client and ws, so it is destroyed after them and their connections close
    // while the server still runs.
    test::PrivateXServer server(1280, 800);
    ASSERT_TRUE(server.isRunning());
    TestXClient client(server.displayName());
    ASSERT_TRUE(client.isConnected());
    X11WindowSystem ws(server.displayName());
    ws.keepWindowContents(true);

    TestWindow w;
    w.title = "Editor";
    w.instanceName = "editor";
    w.className = "Editor";
    w.serverPainted = false; // drawn once below, never repainted
    w.geometry = QRect(100, 100, 200, 150);
    const auto editor = client.create(w);
    // No window manager intercepts the mapping here, so the window can be filled without first
    // waiting for it to be listed.
    client.fill(editor, QColor(200, 0, 0));

    // Resets every field, so the editor's geometry, class and painting mode do not carry over to
    // the next windows.
    w = {};
    w.title = "Panel";
    w.type = "_NET_WM_WINDOW_TYPE_DOCK";
    const auto panel = client.create(w);
    w.title = "Background";
    w.type = "_NET_WM_WINDOW_TYPE_DESKTOP";
    const auto background = client.create(w);
    w.title = "Splash";
    w.type = "_NET_WM_WINDOW_TYPE_SPLASH";
    const auto splash = client.create(w);

    w = {};
    w.colour = QColor(0, 0, 200);
    w.geometry = QRect(50, 50, 400, 300); // unnamed, covers the editor
    // Mapped but without a title, so it must be missing from the list below.
    const auto unnamed = client.create(w);
    w.title = "Unmapped";
    w.map = false;
    client.create(w);
    w.title = "Override";
    // Mapping is switched on again so that override-redirect is what keeps this titled window out
    // of the list.
    w.map = true;
    w.overrideRedirect = true;
    client.create(w);
    w = {};
    w.title = "Half off screen";
    w.colour = QColor(0, 160, 0);
    // On the 1280x800 screen only the top left 100x100 pixels show: 1280 - 1180 and 800 - 700.
    w.geometry = QRect(1180, 700, 200, 200);
    const auto offscreen = client.create(w);

    std::vector<std::uint32_t> ids;
    std::vector<WindowKind> kinds;
    for (const DesktopWindow& d : ws.listWindows()) {
        ids.push_back(d.id);
        kinds.push_back(d.kind);
    }
    // Comparing vectors also fixes the order, which here is that of creation. The unnamed,
    // unmapped and override-redirect windows must be absent.
    EXPECT_EQ(ids, (std::vector<std::uint32_t> {editor, panel, background, splash, offscreen}));
    // The editor and the last window set no type and count as normal.
    EXPECT_EQ(kinds, (std::vector<WindowKind> {WindowKind::normal, WindowKind::dock, WindowKind::desktop,
                                               WindowKind::other, WindowKind::normal}));
    EXPECT_EQ(findWindow(ws, editor)->appName, "Editor");

    // (150, 150) lies in the editor, which starts at (100, 100), and in the blue 400x300 area from
    // (50, 50) above it.
    ASSERT_EQ(client.screenColour(QPoint(150, 150)), QColor(0, 0, 200)) << "the editor should be covered";
    const auto covered = ws.captureWindow(editor);
    ASSERT_TRUE(covered);
    EXPECT_EQ(covered->size(), QSize(200, 150));
    EXPECT_TRUE(solid(*covered, QColor(200, 0, 0)));

    const auto half = ws.captureWindow(offscreen);
    ASSERT_TRUE(half);
    // The whole window is expected although a quarter of it is on screen; the sampled corner (199,
    // 199) is beyond the edge.
    EXPECT_EQ(half->size(), QSize(200, 200));
    EXPECT_TRUE(solid(*half, QColor(0, 160, 0)));
    (void)unnamed;
}

} // namespace
