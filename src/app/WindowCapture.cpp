/*
 * The public calls start coroutines that await the screenshot manager or the worker and then write
 * what came back into the shared AppState. A session can end during an await, so the plain list
 * refresh and the capture take the current run first and test it again before they write; the
 * thumbnail refresh tests only that this object still exists. The refresh loop sleeps and then
 * calls the same list refresh that is offered on demand. A capture goes through a fixed chain:
 * check the selection, save, capture again, resize, queue, and add the transcript line.
 */
#include "app/WindowCapture.h"

#include "app/AppState.h"
#include "app/BedrockImage.h"
#include "app/FailureText.h"
#include "core/LogCategories.h"
#include "core/SerialWorker.h"
#include "insight/ScreenshotManager.h"

#include <QCoro/QCoroTimer>
#include <QHash>

#include <algorithm>

namespace kestu {

namespace {

const QString screenshotMarker = QStringLiteral("[Screenshot captured]");

} // namespace

WindowCapture::WindowCapture(AppState& state, ScreenshotManager& screenshots, SerialWorker& worker,
                             AppDurations durations, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_screenshots(screenshots)
    , m_worker(worker)
    , m_durations(std::move(durations))
{
}

// ---- Window list ------------------------------------------------------------------------------

void WindowCapture::refreshAvailableWindows()
{
    refreshWindowsTask();
}

QCoro::Task<void> WindowCapture::refreshWindowsTask()
{
    // Taken before the await: a listing that outlasts its session run is dropped below and cannot
    // overwrite the list of a later one.
    const AppState::SessionRun run = m_state.currentRun();
    QList<WindowInfo> windows;
    try {
        auto listing = m_screenshots.refreshWindows();
        windows = co_await listing;
    } catch (...) {
        qCWarning(lcApp).noquote() << "the window list could not be read:" << describeFailure(std::current_exception());
        co_return;  // the list stays as it was
    }
    if (!run.isCurrent())
        co_return;
    // Thumbnails already known stay with their windows.
    QHash<std::uint32_t, QImage> known;
    // The state is read after the await, so thumbnails stored while the listing ran are kept too.
    // If window 7 has an image and the new listing holds 7 and 12, 7 gets its image back and 12
    // stays as it was listed.
    for (const WindowInfo& window : m_state.availableWindows())
        if (window.thumbnail)
            known.insert(window.id, *window.thumbnail);
    for (WindowInfo& window : windows) {
        const auto it = known.constFind(window.id);
        if (it != known.cend())
            window.thumbnail = *it;
    }
    // Not moved, because the selection check below still reads the list.
    m_state.setAvailableWindows(windows);
    if (const std::optional<std::uint32_t> selected = m_state.selectedWindowID()) {
        if (std::none_of(windows.cbegin(), windows.cend(), [&](const WindowInfo& w) { return w.id == *selected; }))
            m_state.setSelectedWindowID(std::nullopt);
    }
}

void WindowCapture::refreshWindowsWithThumbnails()
{
    refreshThumbnailsTask();
}

QCoro::Task<void> WindowCapture::refreshThumbnailsTask()
{
    const auto alive = m_lifetime.token();
    m_state.setIsLoadingThumbnails(true);
    // Stays empty when the listing fails: the old list is then left alone, but the loading flag is
    // still cleared at the end.
    std::optional<ScreenshotManager::WindowsWithThumbnails> result;
    try {
        auto listing = m_screenshots.refreshWindowsWithThumbnails();
        result = co_await listing;
    } catch (...) {
        qCWarning(lcApp).noquote() << "the window thumbnails could not be read:"
                                   << describeFailure(std::current_exception());
    }
    if (!alive)
        co_return;
    if (result) {
        QList<WindowInfo> windows = result->windows;
        for (WindowInfo& window : windows) {
            const auto it = result->thumbnails.constFind(window.id);
            // A window without an entry ends up with no thumbnail, even if the old list had one:
            // this path replaces images where refreshWindowsTask() carries them over.
            window.thumbnail = it == result->thumbnails.cend() ? std::nullopt : std::optional<QImage>(*it);
        }
        // The selected window is not touched here, even if it is missing from the new list;
        // captureSelectedWindow() tests the id against the list before it is used.
        m_state.setAvailableWindows(std::move(windows));
    }
    m_state.setIsLoadingThumbnails(false);
}

void WindowCapture::startRefreshLoop()
{
    refreshLoop();
}

QCoro::Task<void> WindowCapture::refreshLoop()
{
    const AppState::SessionRun run = m_state.currentRun();
    for (;;) {
        if (!run.isCurrent() || !m_state.isSessionActive())
            co_return;
        // The sleep comes before the refresh, so the first listing starts one interval after the
        // loop does.
        auto waiting = QCoro::sleepFor(m_durations.windowRefreshInterval);
        co_await waiting;
        // Tested again because the session may have ended during the sleep; the top of the loop
        // then returns. The refresh is not awaited, so a slow listing does not hold up the next
        // sleep.
        if (run.isCurrent() && m_state.isSessionActive())
            refreshAvailableWindows();
    }
}

// ---- Screenshots ------------------------------------------------------------------------------

void WindowCapture::captureSelectedWindow()
{
    const std::optional<std::uint32_t> selected = m_state.selectedWindowID();
    if (!selected) {
        m_state.showErrorCard(QStringLiteral("No window selected"),
                              QStringLiteral("Pick a window from the menu bar first."),
                              AppState::CardOrigin::userAction);
        return;
    }
    const std::uint32_t windowID = *selected;
    // This is the list as last stored, not a fresh one. A window closed since then passes the
    // check, and any failure to capture it is left to captureWindow().
    const QList<WindowInfo>& windows = m_state.availableWindows();
    if (std::none_of(windows.cbegin(), windows.cend(), [windowID](const WindowInfo& w) { return w.id == windowID; })) {
        m_state.showErrorCard(QStringLiteral("Window unavailable"),
                              QStringLiteral("Selected window is no longer available. Refresh the list."),
                              AppState::CardOrigin::userAction);
        // With the selection cleared, another try reports that no window is selected until one is
        // picked again.
        m_state.setSelectedWindowID(std::nullopt);
        return;
    }
    captureWindow(windowID);
}

QCoro::Task<void> WindowCapture::captureWindow(std::uint32_t windowID)
{
    const AppState::SessionRun run = m_state.currentRun();
    // Kept for after the try block, where a failure whose session run has ended is dropped without
    // a log line or a card.
    std::exception_ptr failure;
    try {
        auto saving = m_screenshots.captureAndSave(windowID);
        co_await saving;
        if (!run.isCurrent())
            co_return;
        // Counted as soon as the save has succeeded, so the count stands even if the second
        // capture or the resize fails.
        m_state.setScreenshotCount(m_state.screenshotCount() + 1);

        // A second capture: its bytes are the ones queued and shown.
        auto capturing = m_screenshots.captureWindow(windowID);
        const QByteArray capture = co_await capturing;
        if (!run.isCurrent())
            co_return;
        // The lambda holds its own QByteArray, which shares the bytes instead of duplicating them;
        // the local one is still needed for the transcript line.
        auto scaling = m_worker.run([capture] { return BedrockImage::resizeJPEGForBedrock(capture); });
        const std::optional<QByteArray> scaled = co_await scaling;
        if (!run.isCurrent())
            co_return;

        // Without a resized image the full capture is queued instead. The transcript line gets the
        // full capture in either case.
        queueScreenshot(scaled.value_or(capture));
        m_state.appendTranscriptLine(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                    TranscriptLine::Speaker::local, screenshotMarker, capture,
                                                    std::nullopt));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && run.isCurrent()) {
        const QString description = describeFailure(failure);
        qCWarning(lcApp).noquote() << "the screenshot failed:" << description;
        m_state.showErrorCard(QStringLiteral("Screenshot failed"), description, AppState::CardOrigin::userAction);
    }
}

void WindowCapture::queueScreenshot(QByteArray image)
{
    // Append, limit and card in one step: the queue never holds more than five.
    QList<QByteArray> queue = m_state.pendingScreenshots();
    queue.append(std::move(image));
    // With five already queued, the new image makes six, dropped is 1 and mid(1) keeps the newest
    // five. With two queued, three less five is negative, so nothing is cut and no card is shown.
    const qsizetype dropped = queue.size() - SessionMemory::maxScreenshotsPerCycle;
    if (dropped > 0)
        queue = queue.mid(dropped);
    m_state.setPendingScreenshots(std::move(queue));
    if (dropped > 0)
        m_state.showErrorCard(QStringLiteral("Screenshot limit reached"),
                              QStringLiteral("Only the last ") + QString::number(SessionMemory::maxScreenshotsPerCycle)
                                  + QStringLiteral(" screenshots every ") + QString::number(m_state.triggerIntervalSeconds())
                                  + QStringLiteral(" seconds are sent to the AI. ") + QString::number(dropped)
                                  + QStringLiteral(" older screenshot")
                                  + (dropped == 1 ? QStringLiteral(" was") : QStringLiteral("s were"))
                                  + QStringLiteral(" dropped. Space out your captures for best results."),
                              AppState::CardOrigin::userAction);
}

} // namespace kestu
