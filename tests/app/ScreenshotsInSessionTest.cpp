// Window lists and screenshots of a running session, with windows of another X client on the
// test process's display: what is queued for the model, marked in the transcript and saved.
#include "LiveFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestXDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QTest>

using namespace kestu;
using namespace kestu::test;

namespace {

class ScreenshotsInSessionTest : public LiveSessionFixture {
protected:
    void SetUp() override
    {
        KESTU_REQUIRE_X_DISPLAY();
        ASSERT_NO_FATAL_FAILURE(LiveSessionFixture::SetUp());
        ASSERT_TRUE(client.isConnected());
    }

    // A session whose cycles come every `interval` seconds of 300 ms, whose transcription adds no
    // lines of its own, and whose window-list loop turns every `refresh`.
    AppState& startSession(int interval = 60, std::chrono::milliseconds refresh = std::chrono::milliseconds(300))
    {
        defaults->set(SettingsStore::Key::triggerIntervalSeconds, interval);
        AppStateConfig c = sessionConfig();
        c.durations.transcriptionCheckInterval = std::chrono::hours(1);
        c.durations.triggerSecond = std::chrono::milliseconds(300);
        c.durations.windowRefreshInterval = refresh;
        AppState& s = make(std::move(c));
        start();
        EXPECT_TRUE(s.isSessionActive());
        return s;
    }

    std::uint32_t window(QSize size, QColor colour)
    {
        const std::uint32_t id =
            client.create({.title = QStringLiteral("Window %1").arg(++made), .geometry = QRect(QPoint(40, 40), size),
                           .colour = colour});
        client.sync();
        return id;
    }

    static bool listed(const AppState& s, std::uint32_t id)
    {
        return std::any_of(s.availableWindows().cbegin(), s.availableWindows().cend(),
                           [id](const WindowInfo& w) { return w.id == id; });
    }
    static std::optional<WindowInfo> find(const AppState& s, std::uint32_t id)
    {
        for (const WindowInfo& w : s.availableWindows())
            if (w.id == id)
                return w;
        return std::nullopt;
    }
    // Refreshes every 200 ms until the window is listed (the window manager takes it on in its
    // own time).
    bool waitListed(AppState& s, std::uint32_t id)
    {
        QDeadlineTimer refreshAgain; // expired: at once
        return waitUntil([&] {
            if (listed(s, id))
                return true;
            if (refreshAgain.hasExpired()) {
                s.refreshAvailableWindows();
                refreshAgain.setRemainingTime(200);
            }
            return false;
        });
    }

    // Captures the window and waits for its marker line.
    bool capture(AppState& s, std::uint32_t id)
    {
        const qsizetype lines = s.transcriptLines().size();
        s.setSelectedWindowID(id);
        s.captureScreenshot();
        return waitUntil([&] { return s.transcriptLines().size() > lines; });
    }

    QString screenshotsFolder(const AppState& s) const
    {
        return QDir(s.currentSessionDir()->toLocalFile()).filePath(QStringLiteral("screenshots"));
    }

    TestXClient client {qgetenv("DISPLAY")};
    int made = 0;
};

TEST_F(ScreenshotsInSessionTest, CapturesAreScaledQueuedMarkedSavedAndSentWithTheNextCycle)
{
    AppState& s = startSession(20);
    const std::uint32_t large = window({1500, 1000}, Qt::blue);
    const std::uint32_t exact = window({1092, 800}, Qt::darkGreen);
    ASSERT_TRUE(waitListed(s, large));
    ASSERT_TRUE(waitListed(s, exact));

    ASSERT_TRUE(capture(s, large));
    ASSERT_EQ(s.pendingScreenshots().size(), 1);
    EXPECT_EQ(QImage::fromData(s.pendingScreenshots().at(0)).size(), QSize(1092, 728));
    const TranscriptLine marker = s.transcriptLines().last();
    EXPECT_EQ(marker.speaker, TranscriptLine::Speaker::local);
    EXPECT_EQ(marker.text, "[Screenshot captured]");
    ASSERT_TRUE(marker.screenshotData.has_value());
    EXPECT_EQ(QImage::fromData(*marker.screenshotData).size(), QSize(1500, 1000)) << "the marker keeps the full size";
    EXPECT_EQ(s.screenshotCount(), 1);
    EXPECT_EQ(QDir(screenshotsFolder(s)).entryList({QStringLiteral("screenshot-*.jpg")}).size(), 1);

    ASSERT_TRUE(capture(s, exact));
    ASSERT_EQ(s.pendingScreenshots().size(), 2);
    EXPECT_EQ(s.pendingScreenshots().at(1), *s.transcriptLines().last().screenshotData) << "queued as captured";
    EXPECT_TRUE(s.activeCards().isEmpty());

    // The next cycle sends both (no new text needed) and empties the queue.
    const QList<QByteArray> queued = s.pendingScreenshots();
    ASSERT_TRUE(waitUntil([&] { return !requestsOf("detection").isEmpty(); }));
    EXPECT_EQ(images(requestsOf("detection").first()), queued);
    EXPECT_TRUE(s.pendingScreenshots().isEmpty());
}

TEST_F(ScreenshotsInSessionTest, TheSixthCaptureDropsTheOldestWithTheLimitCard)
{
    AppState& s = startSession();
    const std::uint32_t id = window({320, 240}, Qt::red);
    ASSERT_TRUE(waitListed(s, id));
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(capture(s, id)) << i;

    EXPECT_EQ(s.pendingScreenshots().size(), 5);
    ASSERT_EQ(s.activeCards().size(), 1);
    EXPECT_EQ(s.activeCards().first().title, "Screenshot limit reached");
    EXPECT_EQ(s.activeCards().first().body,
              "Only the last 5 screenshots every 60 seconds are sent to the AI. 1 older screenshot was dropped. "
              "Space out your captures for best results.");
    EXPECT_EQ(s.screenshotCount(), 6);
}

// A capture that cannot be made reports it and queues nothing: the window went away or was
// minimised after the list was made (and before a refresh could drop it), or no session runs
// (nowhere to save).
TEST_F(ScreenshotsInSessionTest, AFailedCaptureQueuesNothing)
{
    const struct {
        const char* name;
        bool session;
        void (TestXClient::*change)(std::uint32_t);
        const char* body;
    } cases[] = {
        {"closed", true, &TestXClient::destroy, "Selected window is no longer available"},
        {"minimised", true, &TestXClient::minimise, "Selected window is no longer available"},
        {"no session", false, nullptr, "No active session \u2014 start a session first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = c.session ? startSession(60, std::chrono::hours(1)) : make(sessionConfig());
        const std::uint32_t id = window({300, 200}, Qt::yellow);
        ASSERT_TRUE(waitListed(s, id));
        if (c.change) {
            // Off the screen as X has it (the window manager minimises in its own time); the
            // session's list, not refreshed, still has it.
            (client.*c.change)(id);
            ASSERT_TRUE(waitUntil([&] {
                const QList<ManagedWindow> windows = client.managedWindows();
                return std::none_of(windows.cbegin(), windows.cend(),
                                    [&](const ManagedWindow& w) { return w.id == id && w.viewable; });
            }));
            ASSERT_TRUE(listed(s, id));
        }
        const qsizetype lines = s.transcriptLines().size();
        s.setSelectedWindowID(id);
        s.captureScreenshot();
        ASSERT_TRUE(waitUntil([&] { return !s.activeCards().isEmpty(); }));
        EXPECT_EQ(s.activeCards().last().title, "Screenshot failed");
        EXPECT_EQ(s.activeCards().last().body, c.body);
        EXPECT_TRUE(s.pendingScreenshots().isEmpty());
        EXPECT_EQ(s.transcriptLines().size(), lines);
        if (c.session)
            s.stopSession();
    }
}

TEST_F(ScreenshotsInSessionTest, RefreshesKeepThumbnailsAndTheListLoopEndsWithTheSession)
{
    AppState& s = startSession();
    const std::uint32_t first = window({400, 300}, Qt::magenta);
    ASSERT_TRUE(waitListed(s, first));
    s.refreshWindowsWithThumbnails();
    ASSERT_TRUE(waitUntil([&] { auto w = find(s, first); return w && w->thumbnail; }));
    EXPECT_FALSE(s.isLoadingThumbnails());

    // The loop lists a new window by itself; the known thumbnail stays, the new one has none.
    const std::uint32_t second = window({400, 300}, Qt::cyan);
    ASSERT_TRUE(waitUntil([&] { return listed(s, second); }));
    EXPECT_TRUE(find(s, first)->thumbnail.has_value());
    EXPECT_FALSE(find(s, second)->thumbnail.has_value());

    // A selected window that went away is dropped from the selection by the next refresh.
    s.setSelectedWindowID(second);
    client.destroy(second);
    client.sync();
    ASSERT_TRUE(waitUntil([&] { return !s.selectedWindowID(); }));

    s.stopSession();
    QTest::qWait(400);  // a refresh under way may still land
    const std::uint32_t later = window({400, 300}, Qt::gray);
    QTest::qWait(1200);
    EXPECT_FALSE(listed(s, later)) << "the loop ended with the session";
}

} // namespace
