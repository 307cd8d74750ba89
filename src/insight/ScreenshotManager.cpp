#include "insight/ScreenshotManager.h"

#include "insight/ScreenshotError.h"
#include "core/FileError.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "core/SerialWorker.h"
#include "platform/x11/WindowSystem.h"
#include "platform/x11/WindowSystemError.h"
#include "platform/x11/X11WindowSystem.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <mutex>

namespace kestu {

namespace {

constexpr int kMinimumSide = 100;     // smaller windows are not offered
constexpr int kThumbnailWidth = 160;
constexpr int kJpegQuality = 70;
constexpr int kMaxNameAttempts = 3600; // seconds searched for a free file name
const QString kOwnAppName = QStringLiteral("Kestu");
const QString kUnknownApp = QStringLiteral("Unknown");

// Ascending by Unicode code points after canonical composition: UTF-8 bytes of the composed
// text compare in exactly that order.
QByteArray sortKey(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C).toUtf8();
}

// Which windows to offer and how to name them. The display server's window types stand in
// for window levels (only ordinary windows and dialogs count), and docks and the desktop
// window are the desktop's own user interface, never offered.
QList<WindowInfo> filterWindows(const std::vector<DesktopWindow>& content, WindowSystem& windowSystem)
{
    struct Entry {
        WindowInfo info;
        QByteArray appKey;
        QByteArray titleKey;
    };
    std::vector<Entry> entries;
    for (const DesktopWindow& window : content) {
        if (window.kind != WindowKind::normal && window.kind != WindowKind::dialog)
            continue;
        if (window.width < kMinimumSide || window.height < kMinimumSide)
            continue;
        if (window.kind == WindowKind::dock || window.kind == WindowKind::desktop)
            continue;
        if (window.ownedByThisProcess)
            continue;
        if (window.appName == kOwnAppName)
            continue;
        WindowInfo info;
        info.id = window.id;
        info.title = window.title;
        if (info.title.isEmpty()) {
            if (window.appName.isEmpty())
                continue;
            info.title = window.appName;
        }
        info.appIcon = windowSystem.windowIcon(window.id);
        info.appName = window.appName.isEmpty() ? kUnknownApp : window.appName;
        entries.push_back({info, sortKey(info.appName), sortKey(info.title)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.appKey != b.appKey)
            return a.appKey < b.appKey;
        return a.titleKey < b.titleKey;
    });
    QList<WindowInfo> windows;
    windows.reserve(qsizetype(entries.size()));
    for (Entry& entry : entries)
        windows.append(std::move(entry.info));
    return windows;
}

// Captures run one after the other on the calling thread (the window system's thread); the
// scaling of each capture runs on a small pool meanwhile. At most a few captures wait for
// scaling at a time, so memory stays bounded however many windows there are.
QHash<std::uint32_t, QImage> captureThumbnails(const QList<WindowInfo>& windows,
                                               const std::vector<DesktopWindow>& content,
                                               WindowSystem& windowSystem)
{
    QHash<std::uint32_t, const DesktopWindow*> byId;
    for (const DesktopWindow& window : content)
        byId.insert(window.id, &window);

    QThreadPool scalers;
    scalers.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    QSemaphore waiting(scalers.maxThreadCount() * 2);
    std::mutex mutex;
    QHash<std::uint32_t, QImage> thumbnails;
    for (const WindowInfo& info : windows) {
        const DesktopWindow* window = byId.value(info.id);
        if (!window)
            continue;
        std::optional<QImage> image;
        try {
            image = windowSystem.captureWindow(info.id);
        } catch (const std::exception& error) {
            // A window that cannot be captured stays listed, without a thumbnail.
            qCDebug(lcDesktop).noquote().nospace() << "no thumbnail for window " << info.id << ": " << error.what();
        }
        if (!image || image->isNull())
            continue;
        const QSize size = ScreenshotManager::thumbnailSize(window->width, window->height);
        waiting.acquire();
        scalers.start([&, id = info.id, picture = std::move(*image), size] {
            const QImage thumbnail = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            {
                const std::lock_guard lock(mutex);
                thumbnails.insert(id, thumbnail);
            }
            waiting.release();
        });
    }
    scalers.waitForDone();
    return thumbnails;
}

QByteArray encodeJpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image))
        return {};
    return bytes;
}

// Creates folder/"screenshot-<time>.jpg", or the first later second whose name is free, and
// writes the bytes into it. Never replaces an existing file.
QString writeUnderFreeName(const QString& folder, const QDateTime& time, const QByteArray& bytes)
{
    FileIO::makeFolders(folder);
    for (int second = 0; second < kMaxNameAttempts; ++second) {
        const QString path = QDir(folder).filePath(ScreenshotManager::fileName(time.addSecs(second)));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QFileInfo info(path);
            if (info.exists() || info.isSymLink())
                continue; // taken
            throw FileError(FileError::Code::cannotWrite, path, file.errorString());
        }
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString message = file.errorString();
            file.close();
            file.remove();
            throw FileError(FileError::Code::cannotWrite, path, message);
        }
        file.close();
        return path;
    }
    throw FileError(FileError::Code::cannotWrite, folder, QStringLiteral("no free screenshot file name"));
}

} // namespace

ScreenshotManager::ScreenshotManager()
    : ScreenshotManager(std::make_shared<X11WindowSystem>())
{
}

ScreenshotManager::ScreenshotManager(std::shared_ptr<WindowSystem> windowSystem, Clock clock)
    : m_windowSystem(std::move(windowSystem))
    , m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTimeUtc))
    , m_worker(std::make_shared<SerialWorker>(QStringLiteral("kestu-screenshots")))
{
}

ScreenshotManager::~ScreenshotManager()
{
    // Not awaited: the worker runs it after the jobs before it, and ends once a save still
    // awaited (which holds it too) is done.
    if (m_directory)
        m_worker->run([ws = m_windowSystem] { ws->keepWindowContents(false); });
}

void ScreenshotManager::setDirectory(std::optional<QString> folder)
{
    const bool wasSet = m_directory.has_value();
    m_directory = std::move(folder);
    if (wasSet != m_directory.has_value()) {
        const bool keep = m_directory.has_value();
        m_worker->run([ws = m_windowSystem, keep] { ws->keepWindowContents(keep); });  // in order, not awaited
    }
}

void ScreenshotManager::resetCount()
{
    m_captureCount = 0;
}

QCoro::Task<QList<WindowInfo>> ScreenshotManager::refreshWindows()
{
    std::shared_ptr<WindowSystem> ws = m_windowSystem;
    auto listing = m_worker->run([ws] { return filterWindows(ws->listWindows(), *ws); });
    co_return co_await listing;
}

QCoro::Task<ScreenshotManager::WindowsWithThumbnails> ScreenshotManager::refreshWindowsWithThumbnails()
{
    std::shared_ptr<WindowSystem> ws = m_windowSystem;
    auto listing = m_worker->run([ws] {
        const std::vector<DesktopWindow> content = ws->listWindows();
        WindowsWithThumbnails result;
        result.windows = filterWindows(content, *ws);
        result.thumbnails = captureThumbnails(result.windows, content, *ws);
        return result;
    });
    co_return co_await listing;
}

QCoro::Task<QByteArray> ScreenshotManager::captureWindow(std::uint32_t windowID)
{
    std::shared_ptr<WindowSystem> ws = m_windowSystem;
    auto capture = m_worker->run([ws, windowID] {
        if (!ws->hasDisplay())
            throw WindowSystemError(WindowSystemError::Code::noDisplay);
        const std::vector<DesktopWindow> content = ws->listWindows();
        const bool listed = std::any_of(content.begin(), content.end(),
                                        [windowID](const DesktopWindow& w) { return w.id == windowID; });
        if (!listed)
            throw ScreenshotError(ScreenshotError::Code::windowNotFound, QString::number(windowID));
        const std::optional<QImage> image = ws->captureWindow(windowID);
        if (!image)
            throw ScreenshotError(ScreenshotError::Code::windowNotFound, QString::number(windowID));
        QByteArray jpeg = encodeJpeg(*image);
        if (jpeg.isEmpty())
            throw ScreenshotError(ScreenshotError::Code::compressionFailed);
        return jpeg;
    });
    co_return co_await capture;
}

QCoro::Task<QString> ScreenshotManager::captureAndSave(std::uint32_t windowID)
{
    if (!m_directory)
        throw ScreenshotError(ScreenshotError::Code::noSessionDirectory);
    const auto alive = m_lifetime.token();
    // The folder of the session the capture was asked in, even if it ends meanwhile; the save
    // is finished even if this manager goes away meanwhile.
    const QString folder = *m_directory;
    const Clock clock = m_clock;
    const std::shared_ptr<SerialWorker> worker = m_worker;
    QCoro::Task<QByteArray> capture = captureWindow(windowID);
    const QByteArray jpeg = co_await capture;
    const QDateTime capturedAt = clock();
    auto written = worker->run([folder, capturedAt, jpeg] { return writeUnderFreeName(folder, capturedAt, jpeg); });
    const QString path = co_await written;
    if (alive)
        ++m_captureCount;
    co_return path;
}

QString ScreenshotManager::fileName(const QDateTime& captureTime)
{
    return QStringLiteral("screenshot-") + captureTime.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"))
        + QStringLiteral(".jpg");
}

QSize ScreenshotManager::thumbnailSize(int windowWidth, int windowHeight)
{
    if (windowWidth <= 0 || windowHeight <= 0)
        return QSize(kThumbnailWidth, 1);
    const double height = double(windowHeight) / double(windowWidth) * double(kThumbnailWidth);
    return QSize(kThumbnailWidth, std::max(1, int(height)));
}

} // namespace kestu
