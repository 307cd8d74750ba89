// The screenshot manager's own rules (which windows, their names and order, thumbnail sizes,
// errors, file names) over a fake display server.
#include "insight/ScreenshotError.h"
#include "insight/ScreenshotManager.h"
#include "core/FileError.h"
#include "platform/x11/WindowSystem.h"
#include "platform/x11/WindowSystemError.h"
#include "support/AwaitTask.h"
#include "support/LogLines.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>

using namespace kestu;
using kestu::test::awaitTask;

namespace {

// An in-memory display server. Tests fill its public fields directly, and the manager reads them
// through the WindowSystem interface. A window in the list and its picture are separate entries,
// which lets a test list a window that cannot be captured.
class FakeWindowSystem : public WindowSystem {
public:
    bool hasDisplay() override { return display; }
    // Without a display the list is empty and nothing is thrown, unlike captureWindow, which
    // raises noDisplay in the same state.
    std::vector<DesktopWindow> listWindows() override { return display ? windows : std::vector<DesktopWindow> {}; }
    std::optional<QImage> windowIcon(std::uint32_t id) override
    {
        auto it = icons.find(id);
        return it == icons.end() ? std::nullopt : std::optional<QImage>(it->second);
    }
    std::optional<QImage> captureWindow(std::uint32_t id) override
    {
        // A default-constructed future is not valid, so captures run straight through unless a
        // test sets one. The limit of ten seconds keeps a promise that is not fulfilled from
        // hanging the run.
        if (hold.valid())
            hold.wait_for(std::chrono::seconds(10));
        // Counted before the failure checks, so the number covers attempts and not just successes.
        ++captures;
        if (!display)
            throw WindowSystemError(WindowSystemError::Code::noDisplay);
        if (failing.contains(id))
            throw WindowSystemError(WindowSystemError::Code::captureFailed);
        // A missing entry means the window is gone. A null image stored under the id still counts
        // as a result, which is how a test produces a picture that cannot be encoded.
        auto it = pictures.find(id);
        return it == pictures.end() ? std::nullopt : std::optional<QImage>(it->second);
    }
    void keepWindowContents(bool keep) override { kept = keep; }

    // The returned reference lets a test adjust the new window at once. It must not be kept, since
    // the next add may move the vector's contents.
    DesktopWindow& add(std::uint32_t id, QString title, QString app, int w = 400, int h = 300,
                       WindowKind kind = WindowKind::normal)
    {
        windows.push_back({id, std::move(title), std::move(app), kind, false, w, h});
        return windows.back();
    }
    // One flat colour makes the picture recognisable after scaling and JPEG compression. The size
    // is given apart from the one in add, so the two have to be kept equal by hand.
    void paint(std::uint32_t id, int w, int h, QColor colour)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        pictures[id] = image;
    }

    bool display = true;
    std::vector<DesktopWindow> windows;
    std::map<std::uint32_t, QImage> pictures;
    std::map<std::uint32_t, QImage> icons;
    // Ids whose capture throws, as opposed to ids without a picture, which give an empty result.
    QSet<std::uint32_t> failing;
    int captures = 0;
    // The last value the manager passed to keepWindowContents.
    bool kept = false;
    std::shared_future<void> hold;  // when set, captures wait for it
};

// The text fields of a window with a printer of their own, so a failed comparison shows readable
// rows.
struct Listed {
    std::uint32_t id;
    QString title;
    QString appName;
    bool operator==(const Listed&) const = default;
};

std::vector<Listed> summary(const QList<WindowInfo>& windows)
{
    std::vector<Listed> out;
    for (const WindowInfo& w : windows)
        out.push_back({w.id, w.title, w.appName});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Listed.
void PrintTo(const Listed& l, std::ostream* os)
{
    *os << l.id << " '" << l.title.toStdString() << "' '" << l.appName.toStdString() << "'";
}

// The middle pixel is far from the edges, where scaling and compression could blend colours.
QColor centreColour(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Compares channel by channel, because JPEG does not keep exact values: against 200, a red of 212
// still passes and 213 does not. Alpha is ignored.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class ScreenshotManagerTest : public ::testing::Test {
protected:
    // Declared before the manager because members are initialised in this order, and the manager
    // receives the pointer in its constructor.
    std::shared_ptr<FakeWindowSystem> fake = std::make_shared<FakeWindowSystem>();
    // The 600 milliseconds show whether file names cut the fraction off (22) or round it up (23).
    QDateTime now = QDateTime(QDate(2025, 1, 15), QTime(14, 30, 22, 600), Qt::UTC);
    // The clock reads the member each time it is called, so a test can move time by assigning to
    // now.
    ScreenshotManager manager {fake, [this] { return now; }};
};

TEST_F(ScreenshotManagerTest, OffersOnlyOrdinaryWindowsOfOtherApplications)
{
    // 100 by 100 is the smallest size offered; the next two windows miss it by one pixel in one
    // direction each.
    fake->add(1, "Exactly 100", "Viewer", 100, 100);
    fake->add(2, "Too narrow", "Viewer", 99, 400);
    fake->add(3, "Too low", "Viewer", 400, 99);
    fake->add(4, "Panel", "Panel", 1920, 40, WindowKind::dock);
    // Large enough to be offered, so here it is the kind that excludes the window. The panel above
    // would fail on its height of 40 as well.
    fake->add(5, "Desktop", "Files", 1920, 1080, WindowKind::desktop);
    fake->add(6, "Palette", "Paint", 300, 300, WindowKind::other);
    fake->add(7, "Save As", "Paint", 300, 300, WindowKind::dialog);
    // Excluded by ownership although its application name is a different one; the next window is
    // excluded by the name although it is not marked as owned.
    fake->add(8, "Our panel", "SomethingElse").ownedByThisProcess = true;
    fake->add(9, "Another Kestu", "Kestu");
    fake->add(10, "", "Preview");  // untitled: named after its application
    fake->add(11, "", "");         // untitled and no application: left out
    fake->add(12, "Orphan", "");   // titled, no application: "Unknown"

    const auto listed = summary(awaitTask(manager.refreshWindows()));

    // Sorting uses the names after substitution, which puts "Unknown" between "Preview" and
    // "Viewer".
    const std::vector<Listed> expected = {
        {7, "Save As", "Paint"},
        {10, "Preview", "Preview"},
        {12, "Orphan", "Unknown"},
        {1, "Exactly 100", "Viewer"},
    };
    EXPECT_EQ(listed, expected);
}

TEST_F(ScreenshotManagerTest, SortsByApplicationThenTitleInCodePointOrder)
{
    fake->add(1, "Meeting", "iTerm");
    fake->add(2, "Call", "Zoom");
    fake->add(3, "b", "Notes");
    fake->add(4, "a", "Notes");
    fake->add(5, QString::fromUtf8("\u00C9t\u00E9"), "Notes");   // composed É
    // Compared as written, this title would start with a plain "E" (0x45) and come before "a".
    // After composition it starts with U+00C9 like window 5 and follows "b".
    fake->add(6, QString::fromUtf8("E\u0301t\u00E9"), "Notes");  // the same text decomposed
    fake->add(7, "same", "Dup");
    fake->add(8, "same", "Dup");

    // Ids are collected instead of titles, because windows 7 and 8 look alike and just their ids
    // show that the sort is stable.
    std::vector<std::uint32_t> order;
    for (const WindowInfo& w : awaitTask(manager.refreshWindows()))
        order.push_back(w.id);

    // Upper case sorts before lower case ("Zoom" before "iTerm"); equal texts (also after
    // composition) keep the listing's order.
    EXPECT_EQ(order, (std::vector<std::uint32_t> {7, 8, 4, 3, 5, 6, 2, 1}));
}

TEST_F(ScreenshotManagerTest, IconsComeWithTheListAndThumbnailsOnlyWhenAsked)
{
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    fake->add(1, "With icon", "App");
    fake->icons[1] = icon;
    // A picture is available, so the missing thumbnail below is the manager's choice and not a
    // failed capture.
    fake->paint(1, 400, 300, Qt::red);

    const QList<WindowInfo> plain = awaitTask(manager.refreshWindows());
    ASSERT_EQ(plain.size(), 1);
    ASSERT_TRUE(plain[0].appIcon.has_value());
    EXPECT_EQ(plain[0].appIcon->pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_FALSE(plain[0].thumbnail.has_value());
    // Capturing every window is extra work, so the plain listing must not even attempt it.
    EXPECT_EQ(fake->captures, 0);
}

TEST_F(ScreenshotManagerTest, ThumbnailsAre160WideInProportionAndFailuresOnlyLoseTheirs)
{
    struct Case {
        std::uint32_t id;
        int w, h;
        QSize thumbnail;
    };
    // The height is the window's height times 160 divided by its width: 750 * 160 / 1000 = 120,
    // and 100 * 160 / 2000 = 8. The last row shows that small windows are enlarged to the same
    // width.
    const std::vector<Case> cases = {
        {1, 1000, 750, {160, 120}},
        {2, 1920, 1080, {160, 90}},
        {3, 2000, 100, {160, 8}},
        {4, 100, 100, {160, 160}},
    };
    for (const Case& c : cases) {
        fake->add(c.id, QStringLiteral("Window %1").arg(c.id), "App", c.w, c.h);
        fake->paint(c.id, c.w, c.h, Qt::darkGreen);
    }
    fake->add(5, "Cannot capture", "App");
    fake->failing.insert(5);
    fake->add(6, "Gone meanwhile", "App"); // listed, but the capture finds nothing

    // A window without a thumbnail is named in a debug line.
    QLoggingCategory::setFilterRules(QStringLiteral("kestu.desktop.debug=true"));
    // Has to exist before the refresh to collect the lines it writes.
    const test::LogLines log;
    const auto result = awaitTask(manager.refreshWindowsWithThumbnails());
    // Filter rules apply to the whole process, so they are reset before the checks and debug
    // output does not carry over into other tests.
    QLoggingCategory::setFilterRules({});
    // Window 5 alone is named. Window 6 also ends up without a thumbnail, but its capture gave
    // nothing instead of throwing, and that is not logged.
    EXPECT_EQ(log.startingWith(QStringLiteral("no thumbnail for window ")),
              QStringList({QStringLiteral("no thumbnail for window 5: ")
                           + QString::fromUtf8(WindowSystemError(WindowSystemError::Code::captureFailed).what())}));

    // Losing a thumbnail does not remove the window: all six stay listed and four have a picture.
    EXPECT_EQ(result.windows.size(), 6);
    EXPECT_EQ(result.thumbnails.size(), 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(result.thumbnails.contains(c.id));
        const QImage thumbnail = result.thumbnails.value(c.id);
        EXPECT_EQ(thumbnail.size(), c.thumbnail);
        EXPECT_TRUE(near(centreColour(thumbnail), Qt::darkGreen));
    }
    EXPECT_EQ(ScreenshotManager::thumbnailSize(1000, 750), QSize(160, 120));
    // In proportion the height would be 1 * 160 / 2000 = 0.08, so it is raised to one pixel to
    // avoid an empty image.
    EXPECT_EQ(ScreenshotManager::thumbnailSize(2000, 1), QSize(160, 1));
}

TEST_F(ScreenshotManagerTest, CaptureGivesJpegThatDecodesToTheWindow)
{
    fake->add(1, "Slides", "Present", 640, 480);
    fake->paint(1, 640, 480, QColor(200, 40, 40));

    const QByteArray jpeg = awaitTask(manager.captureWindow(1));

    // A JPEG stream opens with the start-of-image marker FF D8, followed by the FF of the next
    // marker.
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(jpeg, "JPEG"));
    // A capture keeps the window's full size; scaling is for thumbnails.
    EXPECT_EQ(decoded.size(), QSize(640, 480));
    EXPECT_TRUE(near(centreColour(decoded), QColor(200, 40, 40)));
}

TEST_F(ScreenshotManagerTest, CaptureFailuresAreTyped)
{
    fake->add(1, "Listed, nothing captured", "App");
    fake->add(2, "Picture cannot be encoded", "App");
    // Stored as a null image, so the capture itself succeeds and the failure comes in the encoding
    // step.
    fake->pictures[2] = QImage();
    fake->add(3, "Tiny but on screen", "App", 20, 20); // not offered, still capturable
    fake->paint(3, 20, 20, Qt::yellow);

    // An empty result means the capture succeeded. Exceptions of another type are not caught here
    // and fail the test.
    auto codeOf = [&](std::uint32_t id) -> std::optional<ScreenshotError::Code> {
        try {
            awaitTask(manager.captureWindow(id));
        } catch (const ScreenshotError& e) {
            return e.code();
        }
        return std::nullopt;
    };
    // An id that was not listed and a listed window whose capture finds nothing give the same
    // code, so callers cannot tell the two apart.
    EXPECT_EQ(codeOf(99), ScreenshotError::Code::windowNotFound);
    EXPECT_EQ(codeOf(1), ScreenshotError::Code::windowNotFound);
    EXPECT_EQ(codeOf(2), ScreenshotError::Code::compressionFailed);
    EXPECT_EQ(codeOf(3), std::nullopt);

    try {
        awaitTask(manager.captureWindow(99));
        FAIL();
    } catch (const ScreenshotError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Selected window is no longer available"));
    }

    // Switched off last, because every capture from here on fails for this reason.
    fake->display = false;
    try {
        awaitTask(manager.captureWindow(1));
        FAIL() << "a capture without a display must fail";
    } catch (const WindowSystemError& e) {
        // The display server's own error reaches the caller unchanged and is not turned into a
        // ScreenshotError, so callers have to handle both types.
        EXPECT_EQ(e.code(), WindowSystemError::Code::noDisplay);
        EXPECT_FALSE(e.description().isEmpty());
    }
    EXPECT_TRUE(awaitTask(manager.refreshWindows()).isEmpty());
}

TEST_F(ScreenshotManagerTest, SavingNeedsASessionFolder)
{
    fake->add(1, "Slides", "Present");
    fake->paint(1, 400, 300, Qt::red);

    try {
        awaitTask(manager.captureAndSave(1));
        FAIL() << "saving without a session folder must fail";
    } catch (const ScreenshotError& e) {
        EXPECT_EQ(e.code(), ScreenshotError::Code::noSessionDirectory);
        EXPECT_EQ(e.description(), QString::fromUtf8("No active session \u2014 start a session first"));
    }
    EXPECT_EQ(manager.captureCount(), 0);
    // The folder is checked before the window is captured, so no attempt reaches the display
    // server.
    EXPECT_EQ(fake->captures, 0);
}

TEST_F(ScreenshotManagerTest, SavesUnderTheCaptureSecondAndNeverOverwrites)
{
    QTemporaryDir session;
    const QString folder = session.filePath("2025-01-15T14-00-00/screenshots"); // not there yet
    fake->add(1, "Slides", "Present", 320, 240);
    fake->paint(1, 320, 240, Qt::blue);
    // Has to come before captureAndSave, which refuses to work without a folder. The folder does
    // not exist yet and is created, parents included, by the save.
    manager.setDirectory(folder);

    const QString first = awaitTask(manager.captureAndSave(1));
    EXPECT_EQ(first, QDir(folder).filePath("screenshot-2025-01-15T14-30-22.jpg"));

    // Same second again: the next free second. A file someone else left at 14-30-24 is kept.
    ASSERT_TRUE(test::writeFile(QDir(folder).filePath("screenshot-2025-01-15T14-30-24.jpg"), "keep"));
    // 22.600 plus 0.300 is 22.900, still within second 22.
    now = now.addMSecs(300);
    // Second 22 is taken, so this save gets 23. The next one finds 22, 23 and the foreign file at
    // 24 in the way and gets 25, although the clock has not moved.
    const QString second = awaitTask(manager.captureAndSave(1));
    const QString third = awaitTask(manager.captureAndSave(1));
    EXPECT_EQ(QFileInfo(second).fileName(), "screenshot-2025-01-15T14-30-23.jpg");
    EXPECT_EQ(QFileInfo(third).fileName(), "screenshot-2025-01-15T14-30-25.jpg");
    EXPECT_EQ(test::readFile(QDir(folder).filePath("screenshot-2025-01-15T14-30-24.jpg")), "keep");
    // Counts the manager's own saves; the foreign file in the same folder does not add to it.
    EXPECT_EQ(manager.captureCount(), 3);

    for (const QString& path : {first, second, third}) {
        QImage decoded(path, "JPEG");
        EXPECT_EQ(decoded.size(), QSize(320, 240)) << path.toStdString();
    }

    manager.resetCount();
    EXPECT_EQ(manager.captureCount(), 0);
}

TEST_F(ScreenshotManagerTest, ASaveAwaitedWhenTheManagerGoesStillWritesItsFile)
{
    QTemporaryDir session;
    const QString folder = session.filePath("screenshots");
    fake->add(1, "Slides", "Present", 320, 240);
    fake->paint(1, 320, 240, Qt::blue);
    std::promise<void> release;
    // Set before the save starts, so its capture is certain to stop at the wait.
    fake->hold = release.get_future().share();
    // A manager separate from the fixture's, so it can be destroyed in the middle of the test.
    // Both share the fake, which outlives them.
    auto owner = std::make_unique<ScreenshotManager>(fake, [this] { return now; });
    owner->setDirectory(folder);
    const auto saved = test::startTask(owner->captureAndSave(1));
    owner.reset();  // does not wait for the capture in hand
    // The capture cannot have finished, because the promise it waits for is fulfilled on the next
    // line.
    EXPECT_FALSE(saved->done);
    release.set_value();

    ASSERT_TRUE(test::waitUntil([&] { return saved->done; }));
    ASSERT_FALSE(saved->error);
    EXPECT_EQ(*saved->value, QDir(folder).filePath("screenshot-2025-01-15T14-30-22.jpg"));
    EXPECT_EQ(QImage(*saved->value, "JPEG").size(), QSize(320, 240));
    EXPECT_FALSE(fake->kept);  // the manager's end still let the display server go
}

TEST_F(ScreenshotManagerTest, FailedWriteIsNotCounted)
{
    QTemporaryDir session;
    const QString blocker = session.filePath("screenshots");
    // A plain file at the folder's path makes creating the folder fail, after the capture itself
    // has worked.
    ASSERT_TRUE(test::writeFile(blocker, "a file where the folder should be"));
    fake->add(1, "Slides", "Present");
    fake->paint(1, 400, 300, Qt::red);
    manager.setDirectory(blocker);

    EXPECT_THROW(awaitTask(manager.captureAndSave(1)), FileError);
    // The count rises after a successful write and not when the picture is taken.
    EXPECT_EQ(manager.captureCount(), 0);
}

TEST_F(ScreenshotManagerTest, FileNameCarriesTheUtcSecond)
{
    EXPECT_EQ(ScreenshotManager::fileName(now), "screenshot-2025-01-15T14-30-22.jpg");
    // Another zone is written as UTC.
    const QDateTime berlin(QDate(2025, 1, 15), QTime(15, 30, 22), QTimeZone(3600));
    // 15:30:22 at an offset of 3600 seconds is 14:30:22 in UTC, the same name as above.
    EXPECT_EQ(ScreenshotManager::fileName(berlin), "screenshot-2025-01-15T14-30-22.jpg");
}

TEST_F(ScreenshotManagerTest, KeepsWindowContentsOnlyWhileASessionFolderIsSet)
{
    auto settle = [&] { awaitTask(manager.refreshWindows()); }; // runs after queued work
    // The change reaches the display server through queued work, so each check has to follow a
    // settle.
    manager.setDirectory(QStringLiteral("/tmp/somewhere"));
    settle();
    EXPECT_TRUE(fake->kept);
    manager.setDirectory(std::nullopt);
    settle();
    EXPECT_FALSE(fake->kept);
}

TEST(WindowInfoTest, IdentityIgnoresIconAndThumbnail)
{
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const WindowInfo plain {7, "Title", "App", std::nullopt, std::nullopt};
    // Returns a changed copy, so plain remains without a thumbnail for the comparison.
    const WindowInfo rich = plain.withThumbnail(picture);
    ASSERT_TRUE(rich.thumbnail.has_value());
    EXPECT_EQ(rich, plain);
    // Values that compare equal must hash equal, or sets and maps keyed by windows would miss
    // entries.
    EXPECT_EQ(qHash(rich), qHash(plain));
    EXPECT_FALSE(rich.withThumbnail(std::nullopt).thumbnail.has_value());

    // Each of these differs from plain in one field, which shows that id, title and application
    // name all count towards identity.
    for (const WindowInfo& other : {WindowInfo {8, "Title", "App", {}, {}}, WindowInfo {7, "Other", "App", {}, {}},
                                    WindowInfo {7, "Title", "Other", {}, {}}})
        EXPECT_NE(other, plain);
}

} // namespace
