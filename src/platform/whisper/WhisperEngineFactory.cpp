/*
 * Maps a configuration's model name to a file, fetches that file when it is absent, then checks
 * and loads it as one job on the caller's worker. The folder address and thread count come from
 * settings fixed at construction, while the model, folder and log level come with each request.
 * The order matters: the name is checked before it becomes part of a path or an address, and
 * loading starts only after the download has been awaited.
 */
#include "platform/whisper/WhisperEngineFactory.h"

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "platform/whisper/DecodingThreads.h"
#include "platform/whisper/ModelDownloader.h"
#include "platform/whisper/SpeechEngineError.h"
#include "platform/whisper/WhisperEngine.h"
#include "platform/whisper/WhisperModelFile.h"
#include "core/SerialWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace kestu {

namespace {

// QUrl stores the scheme in lower case, so "HTTPS" passes too. The host test turns away addresses
// that parse but name no server.
bool isUsableBaseUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

QUrl fileUrl(const QUrl& base, const QString& fileName)
{
    QUrl url = base;
    QString path = url.path();
    // Without the slash, a base path "/main" and "ggml-tiny.bin" would join to
    // "/mainggml-tiny.bin". Only the path is replaced, so the other parts of the base address
    // stay.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + fileName);
    return url;
}

} // namespace

WhisperEngineFactory::Settings WhisperEngineFactory::Settings::fromEnvironment(int enginesAtOnce)
{
    Settings settings;
    // Qt counts the processors of the calling thread's affinity mask (as taskset sets it).
    settings.threadCount = DecodingThreads::perEngine(QThread::idealThreadCount(), enginesAtOnce);
    settings.modelBaseUrl = QUrl(QString::fromLatin1(defaultModelBaseUrl));
    // A variable holding only spaces counts as unset and gives no warning.
    const QString custom = qEnvironmentVariable(modelBaseUrlVariable).trimmed();
    if (!custom.isEmpty()) {
        // Strict parsing makes a malformed address invalid instead of correcting it, so it ends in
        // the warning and the default set above stays.
        const QUrl url(custom, QUrl::StrictMode);
        if (isUsableBaseUrl(url))
            settings.modelBaseUrl = url;
        else
            qCWarning(lcSpeech) << modelBaseUrlVariable << "is not an http(s) address; using the default model address";
    }
    return settings;
}

WhisperEngineFactory::WhisperEngineFactory(Settings settings)
    : m_settings(std::move(settings))
{
}

QString WhisperEngineFactory::modelsFolder(const std::optional<QString>& downloadBase)
{
    return downloadBase ? QDir(*downloadBase).filePath(QStringLiteral("models")) : AppPaths::modelsFolder();
}

QString WhisperEngineFactory::modelFileName(const QString& model)
{
    // Model names become a file name and the last part of an address: letters, digits, ".",
    // "-" and "_" only, not starting with a dot.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    if (!pattern.match(model).hasMatch())
        return {};
    // "base.en" gives "ggml-base.en.bin"; "../x" gives an empty string, which createEngine()
    // reports as unknownModel.
    return QStringLiteral("ggml-%1.bin").arg(model);
}

QCoro::Task<std::shared_ptr<SpeechEngine>> WhisperEngineFactory::createEngine(SpeechEngineConfiguration configuration,
                                                                               std::shared_ptr<SerialWorker> worker)
{
    auto self = shared_from_this();  // the download below uses this object's network manager
    // The threshold is shared by the whole process, so the latest creation sets it for engines
    // that already exist as well.
    WhisperEngine::routeLog(configuration.logLevel);

    const QString fileName = modelFileName(configuration.model);
    if (fileName.isEmpty())
        throw SpeechEngineError(SpeechEngineError::Code::unknownModel, configuration.model);
    const QString folder = modelsFolder(configuration.downloadBase);
    FileIO::makeFolders(folder);
    const QString path = QDir(folder).filePath(fileName);

    // Only presence is tested here. A file already on disk is not fetched again, and its content
    // is judged by the job below.
    if (!QFileInfo::exists(path)) {
        if (!configuration.download)
            throw SpeechEngineError(SpeechEngineError::Code::modelLoadFailed, path + QStringLiteral(": missing"));
        // The downloader lives in the coroutine's frame across the co_await, and the by-value
        // `worker` parameter keeps the worker it refers to alive.
        ModelDownloader downloader(m_network, *worker);
        auto download = downloader.download(fileUrl(m_settings.modelBaseUrl, fileName), path, configuration.onDownloadProgress);
        co_await download;
    }

    const int threads = m_settings.threadCount;
    // The job holds copies and no pointer to the factory. A throw from validate() skips load(),
    // which must get only accepted files.
    auto job = [path, threads]() -> std::shared_ptr<SpeechEngine> {
        WhisperModelFile::validate(path);
        return WhisperEngine::load(path, threads);
    };
    auto loading = worker->run(std::move(job));
    std::shared_ptr<SpeechEngine> engine = co_await loading;
    co_return engine;
}

} // namespace kestu
