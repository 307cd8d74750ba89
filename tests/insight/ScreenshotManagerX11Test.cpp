// The screenshot manager over the real X layer, in the test process's X server with openbox:
// what the window picker would show, thumbnails, and saved captures.
#include "insight/ScreenshotError.h"
#include "insight/ScreenshotManager.h"
#include "platform/x11/X11WindowSystem.h"
#include "support/AwaitTask.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestu;
using kestu::test::awaitTask;
using kestu::test::TestWindow;
using kestu::test::TestXClient;
using kestu::test::waitForExposed;
using kestu::test::waitUntil;

namespace {

bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class ScreenshotManagerX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(client.isConnected());
    }

    // Id and title of the windows offered among those this test made, in the offered order.
    // (Other programs' windows on the display are no business of the test. Titles too: a
    // window id of a client that just went away may be handed to a new client while the
    // window manager still lists it.)
    std::vector<std::pair<std::uint32_t, QString>> offered()
    {
        std::vector<std::pair<std::uint32_t, QString>> out;
        for (const WindowInfo& w : awaitTask(manager.refreshWindows()))
            if (made.contains(w.id))
                out.emplace_back(w.id, w.title);
        return out;
    }

    std::uint32_t create(const TestWindow& w)
    {
        const std::uint32_t id = client.create(w);
        made.insert(id);
        return id;
    }

    QSet<std::uint32_t> made;

    TestXClient client {qgetenv("DISPLAY")};
    std::shared_ptr<X11WindowSystem> windowSystem = std::make_shared<X11WindowSystem>();
    ScreenshotManager manager {windowSystem};
};

TEST_F(ScreenshotManagerX11Test, PickerListsOtherApplicationsWithThumbnails)
{
    // One of our own windows: never offered.
    QWidget own;
    own.setWindowTitle("Transcript");
    own.resize(300, 200);
    own.show();
    ASSERT_TRUE(waitForExposed(&own));

    TestWindow w;
    w.title = "Budget 2025";
    w.instanceName = "sheets";
    w.className = "Sheets";
    w.colour = QColor(210, 40, 40);
    w.geometry = QRect(40, 40, 640, 480);
    const auto budget = create(w);
    w.title = "Agenda";
    w.instanceName = "notes";
    w.className = "Notes";
    w.colour = QColor(40, 170, 40);
    w.geometry = QRect(700, 40, 400, 300);
    const auto agenda = create(w);
    w = {};
    w.title = "Task bar";
    w.className = "Panel";
    w.type = "_NET_WM_WINDOW_TYPE_DOCK";
    w.geometry = QRect(0, 1040, 1920, 40);
    create(w);
    w = {};
    w.title = "Tiny";
    w.className = "Tiny";
    w.geometry = QRect(1200, 40, 80, 80);
    create(w);

    // "Notes" before "Sheets".
    const std::vector<std::pair<std::uint32_t, QString>> expected = {{agenda, "Agenda"}, {budget, "Budget 2025"}};
    ASSERT_TRUE(waitUntil([&] { return offered() == expected; }));
    // Our own window is on screen, only left out.
    const auto own_id = std::uint32_t(own.winId());
    made.insert(own_id);
    EXPECT_EQ(offered(), expected);
    const auto raw = windowSystem->listWindows();
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [&](const DesktopWindow& d) {
        return d.id == own_id && d.ownedByThisProcess;
    }));

    const auto result = awaitTask(manager.refreshWindowsWithThumbnails());
    QList<WindowInfo> ours;
    for (const WindowInfo& info : result.windows)
        if (made.contains(info.id))
            ours.append(info);
    ASSERT_EQ(ours.size(), 2);
    EXPECT_EQ(ours[0].title, "Agenda");
    EXPECT_EQ(ours[0].appName, "Notes");
    EXPECT_EQ(ours[1].title, "Budget 2025");
    EXPECT_FALSE(ours[0].thumbnail.has_value()); // thumbnails come in the table
    ASSERT_TRUE(result.thumbnails.contains(agenda));
    ASSERT_TRUE(result.thumbnails.contains(budget));
    EXPECT_EQ(result.thumbnails.value(agenda).size(), QSize(160, 120));
    EXPECT_EQ(result.thumbnails.value(budget).size(), QSize(160, 120));
    EXPECT_TRUE(near(centre(result.thumbnails.value(agenda)), QColor(40, 170, 40)));
    EXPECT_TRUE(near(centre(result.thumbnails.value(budget)), QColor(210, 40, 40)));
}

TEST_F(ScreenshotManagerX11Test, SavesCoveredWindowWholeAndFailsCleanlyOnceClosed)
{
    QTemporaryDir session;
    const QString folder = session.filePath("screenshots");
    manager.setDirectory(folder); // from here on the server keeps every window's content

    // Drawn once by its client, never repainted (as an application that is busy or stopped).
    TestWindow w;
    w.title = "Shared slides";
    w.className = "Slides";
    w.serverPainted = false;
    w.geometry = QRect(300, 300, 500, 400);
    const auto slides = create(w);
    ASSERT_TRUE(waitUntil([&] {
        const auto now = offered();
        return std::find(now.begin(), now.end(), std::pair<std::uint32_t, QString>(slides, w.title)) != now.end();
    }));
    client.fill(slides, QColor(200, 30, 30));
    w.serverPainted = true;
    w.title = "Video call";
    w.className = "Call";
    w.colour = QColor(30, 30, 200);
    w.geometry = QRect(0, 0, 1900, 1000);
    const auto call = create(w);
    const std::vector<std::pair<std::uint32_t, QString>> expected = {{call, "Video call"}, {slides, "Shared slides"}};
    ASSERT_TRUE(waitUntil([&] { return offered() == expected; }));
    ASSERT_TRUE(waitUntil([&] { return client.screenColour(QPoint(550, 500)) != QColor(200, 30, 30); }))
        << "the slides should be covered on screen";

    const QString path = awaitTask(manager.captureAndSave(slides));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^screenshot-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.jpg$")
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString();
    const QImage saved(path, "JPEG");
    EXPECT_EQ(saved.size(), QSize(500, 400));
    EXPECT_TRUE(near(centre(saved), QColor(200, 30, 30)));
    EXPECT_TRUE(near(saved.pixelColor(5, 5), QColor(200, 30, 30)));
    EXPECT_EQ(manager.captureCount(), 1);

    client.destroy(slides);
    try {
        awaitTask(manager.captureAndSave(slides));
        FAIL() << "a closed window must not be captured";
    } catch (const ScreenshotError& e) {
        EXPECT_EQ(e.code(), ScreenshotError::Code::windowNotFound);
    }
    EXPECT_EQ(manager.captureCount(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

} // namespace
