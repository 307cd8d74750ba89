/*
 * Looks at a widget from outside its own class: through the X server, through accessibility and
 * through its rendered pixels. The X helpers share Qt's xcb connection and turn raw replies into
 * Qt values for windowManagerHints(), on which expectFixedSizeDialog() builds; frames and managed
 * windows come from testDisplay() instead. The window manager acts in its own time, so the expect
 * functions poll with waitUntil() before they judge. Linking this in also registers a listener
 * that clears HOME before each test.
 */
#include "menubar/MenubarTestSupport.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kestu::test {

namespace {

// Every case starts as in a process of its own, also when the program runs all its cases in one
// (started by hand, or with --gtest_repeat): HOME empty as the test main made it, and the
// application's settings read afresh from there. The cases change settings, make folders in
// HOME and put files where the settings or the autostart entry would go.
class FreshHomePerCase : public ::testing::EmptyTestEventListener {
    // GoogleTest calls this before it constructs the fixture, so constructors and SetUp() already
    // find the empty HOME.
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // NoDotAndDotDot is vital: with hidden entries listed, ".." would otherwise reach the loop
        // and its whole tree would be removed.
        const QFileInfoList entries = QDir::home().entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                 | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            // isDir() follows symbolic links, so a link to a folder is removed as a file; the
            // folder it points to keeps its contents.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        // Has to come after the removal, or the reload would pick up the previous case's settings
        // file.
        UserDefaults::standard().reload();
    }
};

// Exists for its initialiser, which runs before the tests start. GoogleTest owns an appended
// listener and deletes it.
const bool freshHomePerCase = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerCase);
    return true;
}();

} // namespace

AccessibleReading readAccessible(QWidget* widget)
{
    AccessibleReading reading;
    // Qt's accessibility cache owns the interface, so it is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible)
        return reading;
    reading.role = int(accessible->role());
    reading.name = accessible->text(QAccessible::Name);
    if (QAccessibleTextInterface* text = accessible->textInterface())
        reading.text = text->text(0, text->characterCount());
    return reading;
}

// The limit `ms` applies to the start and then again to the run, so a call may take about twice as
// long. After a timeout the output stays empty, even if the program had written some.
ProgramRun runProgram(const QString& program, const QStringList& arguments, int ms)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(ms))
        return run;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, ms)) {
        process.kill();
        // Collects the killed process before `process` is destroyed.
        process.waitForFinished();
        return run;
    }
    run.output = process.readAll();
    // A crash also gives -1, but keeps the output written up to then.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

namespace {

// Null when Qt runs on a platform other than X11. The connection belongs to Qt and must not be
// closed.
xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 lets the server create an unknown atom, so NONE means that the request failed. xcb
    // replies are allocated with malloc, hence std::free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property of a window; empty when the window has none, or is gone.
QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    // A window that is gone yields an error instead of a reply, and the caller has to free it.
    xcb_generic_error_t* error = nullptr;
    // The length counts 32-bit units: 65536 of them, so a value is cut at 262144 bytes. A property
    // of another type than `type` comes back with no value.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 16), &error), &std::free);
    std::free(error);
    if (!reply)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QString atomName(xcb_connection_t* c, xcb_atom_t atom)
{
    std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr), &std::free);
    // The name in the reply has no terminating zero, so its length must be passed.
    return reply ? QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                 : QString();
}

// The 32-bit items of a property.
std::vector<std::uint32_t> items(const QByteArray& value)
{
    // Bytes short of a whole item are dropped: 10 bytes give 2 items.
    std::vector<std::uint32_t> list(std::size_t(value.size()) / 4);
    std::memcpy(list.data(), value.constData(), list.size() * 4);
    return list;
}

} // namespace

WindowManagerHints windowManagerHints(const QWidget* window)
{
    WindowManagerHints hints;
    xcb_connection_t* c = qtConnection();
    if (!c)
        return hints;
    // winId() creates the native window if the widget has none yet.
    const auto id = xcb_window_t(window->winId());
    const auto atomNames = [&](const char* name) {
        QStringList names;
        for (const std::uint32_t a : items(property(c, id, atom(c, name), XCB_ATOM_ATOM)))
            names << atomName(c, a);
        return names;
    };
    hints.types = atomNames("_NET_WM_WINDOW_TYPE");
    hints.allowedActions = atomNames("_NET_WM_ALLOWED_ACTIONS");
    // flags, x, y, width, height, minimum width and height, maximum width and height, ...
    const std::vector<std::uint32_t> normal =
        items(property(c, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS));
    // Bits of the flags item: 48 gives both sizes, 16 only the minimum. The size items are present
    // either way, so they count only when their bit is set.
    enum : std::uint32_t { givesMinimumSize = 16, givesMaximumSize = 32 };
    // The maximum height is item 8, so nine items are needed.
    if (normal.size() >= 9) {
        if (normal[0] & givesMinimumSize)
            hints.minimumSize = QSize(int(normal[5]), int(normal[6]));
        if (normal[0] & givesMaximumSize)
            hints.maximumSize = QSize(int(normal[7]), int(normal[8]));
    }
    // flags (1: functions given, 2: decorations given), functions, decorations, ...
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    // This property's type is the same atom as its name.
    const std::vector<std::uint32_t> mwm = items(property(c, id, motif, motif));
    if (mwm.size() >= 3) {
        // Flags of 2 leave the functions at 0 whatever item 1 holds; a result of 0 therefore means
        // either "not given" or "none".
        hints.motifFunctions = (mwm[0] & 1) ? mwm[1] : 0;
        hints.motifDecorations = (mwm[0] & 2) ? mwm[2] : 0;
    }
    return hints;
}

// A failed ASSERT leaves only this function; the calling test carries on.
void expectFixedSizeDialog(const QWidget* window, QSize size)
{
    // The window manager sets the actions once it manages the window.
    ASSERT_TRUE(waitUntil([&] { return !windowManagerHints(window).allowedActions.isEmpty(); }));
    const WindowManagerHints hints = windowManagerHints(window);
    ASSERT_FALSE(hints.types.isEmpty());
    EXPECT_EQ(hints.types.first(), "_NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_EQ(hints.minimumSize, size);
    EXPECT_EQ(hints.maximumSize, size);
    // Moved and closed only: neither resized (2), minimised (8) nor maximised (16).
    enum : std::uint32_t { move = 4, close = 32 };
    // Compared exactly, so the value must be 36 with no further bit.
    EXPECT_EQ(hints.motifFunctions, move | close);
    enum : std::uint32_t { resizeHandles = 4, title = 8, minimiseButton = 32, maximiseButton = 64 };
    EXPECT_TRUE(hints.motifDecorations & title);
    // Other decoration bits are free: 10 passes, as it holds the title (8) and none of these
    // three.
    EXPECT_EQ(hints.motifDecorations & (resizeHandles | minimiseButton | maximiseButton), 0u);
    for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        EXPECT_FALSE(hints.allowedActions.contains(QLatin1String(action))) << action;
}

QRect xGeometry(const QWidget* window)
{
    return testDisplay().frame(std::uint32_t(window->winId()));
}

QRect expectCentred(const QWidget* window, QSize size)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On a 1920x1080 area the centre is (959, 539). A 300x200 window at (810, 452) has its centre
    // at (959, 551), so it is off by (0, 12) and passes.
    const auto offCentre = [&](const QRect& placed) { return placed.center() - screen.center(); };
    QRect placed;
    // The result is ignored on purpose: after a timeout `placed` holds the last reading, and the
    // checks below report what is wrong with it.
    waitUntil([&] {
        placed = xGeometry(window);
        return placed.size() == size && std::abs(offCentre(placed).x()) <= 2 && std::abs(offCentre(placed).y()) <= 30;
    });
    EXPECT_EQ(placed.size(), size);
    EXPECT_LE(std::abs(offCentre(placed).x()), 2) << "at " << placed.x() << "," << placed.y();
    EXPECT_LE(std::abs(offCentre(placed).y()), 30) << "at " << placed.x() << "," << placed.y();
    return placed;
}

int managedWindowsTitled(const QString& title)
{
    const QList<ManagedWindow> windows = testDisplay().managedWindows();
    return int(std::count_if(windows.cbegin(), windows.cend(),
                             [&](const ManagedWindow& w) { return w.title == title; }));
}

QColor inkColour(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background = image.pixelColor(0, 0);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                + std::abs(c.blue() - background.blue());
            // The distance sums three channels, from 0 to 765. On white, a grey of 230 differs by
            // 75 and is skipped as a faint edge; a grey of 200 differs by 165 and counts.
            if (distance < 90)
                continue;
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    // Without a single differing pixel the colour is invalid, which also avoids dividing by zero.
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

} // namespace kestu::test
