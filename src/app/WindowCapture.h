#pragma once
#include "app/AppDurations.h"
#include "core/LifetimeGuard.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <cstdint>

namespace kestu {

class AppState;
class ScreenshotManager;
class SerialWorker;

// The capturable windows and the screenshots of a session: the window list (refreshed on demand,
// with thumbnails for the picker, and every windowRefreshInterval during a session), and the
// capture of the selected window, saved in the session's folder, queued for the next detection
// cycle (at most five, the oldest dropped) and marked by a transcript line. Lives on the UI thread.
class WindowCapture : public QObject {
    Q_OBJECT
public:
    WindowCapture(AppState& state, ScreenshotManager& screenshots, SerialWorker& worker, AppDurations durations,
                  QObject* parent = nullptr);

    // Lists the windows again, keeping the thumbnails already known; a selected window that is
    // gone is unselected.
    void refreshAvailableWindows();
    // Lists the windows with fresh thumbnails (the picker).
    void refreshWindowsWithThumbnails();
    // Refreshes the list every windowRefreshInterval while the current session run goes on.
    void startRefreshLoop();
    // Checks the window selection, then captures that window.
    void captureSelectedWindow();

private:
    QCoro::Task<void> refreshWindowsTask();
    QCoro::Task<void> refreshThumbnailsTask();
    QCoro::Task<void> refreshLoop();
    QCoro::Task<void> captureWindow(std::uint32_t windowID);
    // Queues one image for the next cycle, dropping the oldest beyond the limit with a card.
    void queueScreenshot(QByteArray image);

    AppState& m_state;
    ScreenshotManager& m_screenshots;
    SerialWorker& m_worker;
    AppDurations m_durations;
    LifetimeGuard m_lifetime;  // last: destroyed first
};

} // namespace kestu
