#pragma once
#include "core/LifetimeGuard.h"
#include "insight/WindowInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSize>
#include <QString>
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestu {

class SerialWorker;
class WindowSystem;

// Lists the windows worth offering for capture, makes thumbnails for the window picker,
// captures one window as JPEG and saves captures into the running session's "screenshots"
// folder. Lives on the UI thread; the display-server, image and file work runs on a worker
// thread of its own, one request at a time, and every operation is awaited.
//
// While a session folder is set the display server is asked to keep every window's full
// content (see WindowSystem::keepWindowContents), so a covered window still captures whole.
//
// The manager may go away while a call is awaited: the call still ends as it would (a save
// still writes its file) without touching the manager.
class ScreenshotManager {
public:
    using Clock = std::function<QDateTime()>;

    struct WindowsWithThumbnails {
        QList<WindowInfo> windows;                   // as refreshWindows() gives them
        QHash<std::uint32_t, QImage> thumbnails;     // by window id, for the windows that could be captured
    };

    // Over the X display named by $DISPLAY, with the system clock.
    ScreenshotManager();
    // `clock` gives the capture time used in file names (UTC); empty means the system clock.
    explicit ScreenshotManager(std::shared_ptr<WindowSystem> windowSystem, Clock clock = {});
    ~ScreenshotManager();
    ScreenshotManager(const ScreenshotManager&) = delete;
    ScreenshotManager& operator=(const ScreenshotManager&) = delete;

    // The session's "screenshots" folder; nothing means no session.
    void setDirectory(std::optional<QString> folder);
    void resetCount();
    // Files saved by captureAndSave() since the last reset.
    int captureCount() const { return m_captureCount; }

    // The capturable windows, without thumbnails, sorted by application name, then title.
    // Empty without a display. Throws WindowSystemError when the display is lost meanwhile.
    QCoro::Task<QList<WindowInfo>> refreshWindows();
    // The same list and, from the same listing, a thumbnail 160 pixels wide per window that
    // could be captured (a window whose capture fails simply has none).
    QCoro::Task<WindowsWithThumbnails> refreshWindowsWithThumbnails();
    // JPEG bytes of a full-size capture of the window. Throws ScreenshotError(windowNotFound)
    // when the window is not on screen any more, ScreenshotError(compressionFailed), and
    // WindowSystemError (for example noDisplay).
    QCoro::Task<QByteArray> captureWindow(std::uint32_t windowID);
    // Captures the window and writes the JPEG into the screenshots folder as
    // "screenshot-<UTC capture time>.jpg"; returns the file's path. When that name is taken the
    // next free second is used, so the name stays a capture time. Throws
    // ScreenshotError(noSessionDirectory) without a folder, the errors of captureWindow() and
    // FileError.
    QCoro::Task<QString> captureAndSave(std::uint32_t windowID);

    // "screenshot-2025-01-15T14-30-22.jpg" for a capture at 14:30:22.600 UTC on 15 January 2025.
    static QString fileName(const QDateTime& captureTime);
    // 160 pixels wide, the height in proportion (at least 1, fraction dropped).
    static QSize thumbnailSize(int windowWidth, int windowHeight);

private:
    std::shared_ptr<WindowSystem> m_windowSystem;
    Clock m_clock;
    std::optional<QString> m_directory;
    int m_captureCount = 0;
    std::shared_ptr<SerialWorker> m_worker;  // also held by a save while it waits on it
    LifetimeGuard m_lifetime;
};

} // namespace kestu
