/*
 * Turns audio samples into text with a speech engine that is loaded on first use and kept until
 * the model changes or it is unloaded. A transcription first makes sure an engine is there, then
 * decodes on the worker that was also handed to the factory and that clears the model cache. A
 * failed load is tried once more after that cache is removed. Since the manager can be destroyed
 * during an await, its coroutines check a lifetime token before using members again and keep
 * shared ownership of what the worker needs.
 */
#include "audio/TranscriptionManager.h"

#include "audio/TranscriptionError.h"
#include "platform/whisper/WhisperEngineFactory.h"
#include "core/SerialWorker.h"

#include <QDir>

#include <exception>

namespace kestu {

TranscriptionManager::TranscriptionManager(std::optional<QString> downloadBase,
                                           std::shared_ptr<SpeechEngineFactory> engineFactory)
    : m_downloadBase(std::move(downloadBase))
    , m_engineFactory(engineFactory ? std::move(engineFactory) : std::make_shared<WhisperEngineFactory>())
    , m_worker(std::make_shared<SerialWorker>(QStringLiteral("speech")))
{
}

TranscriptionManager::~TranscriptionManager() = default;

const QSet<QString>& TranscriptionManager::validModels()
{
    static const QSet<QString> models {
        QStringLiteral("tiny"), QStringLiteral("tiny.en"), QStringLiteral("base"), QStringLiteral("base.en"),
        QStringLiteral("small"), QStringLiteral("small.en"), QStringLiteral("medium"), QStringLiteral("medium.en"),
        QStringLiteral("large-v2"), QStringLiteral("large-v3"), QStringLiteral("large-v3-turbo"),
    };
    return models;
}

void TranscriptionManager::setModel(const QString& name)
{
    // An unlisted name selects "base". The engine is dropped only when the resulting name differs,
    // so choosing the current model again costs no reload.
    const QString model = validModels().contains(name) ? name : QStringLiteral("base");
    if (model != m_modelName)
        m_engine.reset();
    m_modelName = model;
}

void TranscriptionManager::setLanguage(const QString& code)
{
    m_languageCode = code;
}

QCoro::Task<void> TranscriptionManager::preload()
{
    auto loading = ensureLoaded();
    co_await loading;
}

void TranscriptionManager::unload()
{
    if (!m_engine)
        return;
    m_engine.reset();
    m_isLoading = false;
}

QCoro::Task<void> TranscriptionManager::ensureLoaded()
{
    // Returns without waiting when another load is under way, so coming back from here does not
    // prove that an engine exists; transcribe() checks for one itself.
    if (m_engine || m_isLoading)
        co_return;
    const auto alive = m_lifetime.token();
    m_isLoading = true;

    for (int attempt = 1;; ++attempt) {
        // The exception is carried out of the handler because co_await is not allowed inside a
        // catch block, and the purge below has to be awaited.
        std::exception_ptr error;
        try {
            auto loading = loadEngine();
            co_await loading;
        } catch (...) {
            error = std::current_exception();
        }
        // Once the manager is gone, even a load error is dropped, as no member may be touched any
        // more.
        if (!error || !alive)
            co_return;
        if (attempt == 2) {
            // Only the second error is reported.
            m_isLoading = false;
            std::rethrow_exception(error);
        }
        // The model files may be damaged or half there: start again from an empty cache.
        auto purging = purgeModelCache();
        co_await purging;
        if (!alive)
            co_return;
    }
}

QCoro::Task<void> TranscriptionManager::loadEngine()
{
    SpeechEngineConfiguration configuration;
    configuration.model = m_modelName;
    configuration.downloadBase = m_downloadBase;
    configuration.download = true;
    configuration.logLevel = SpeechLogLevel::info;
    configuration.onDownloadProgress = onDownloadProgress;

    const auto alive = m_lifetime.token();
    // Held by this coroutine, so that both outlive the manager if it goes away meanwhile.
    const auto factory = m_engineFactory;
    const auto worker = m_worker;
    auto creation = factory->createEngine(std::move(configuration), worker);
    std::shared_ptr<SpeechEngine> engine = co_await creation;
    if (!alive)
        co_return;
    // Success clears the loading flag here; after a failure it stays set through the purge and the
    // second attempt, which keeps other callers from starting a parallel load.
    m_engine = std::move(engine);
    m_isLoading = false;
}

QCoro::Task<void> TranscriptionManager::purgeModelCache()
{
    // With no download base nothing is deleted, but the second load attempt still takes place.
    if (!m_downloadBase)
        co_return;
    // Model files run to gigabytes; removing them is left to the worker.
    const auto worker = m_worker;
    const QString folder = QDir(*m_downloadBase).filePath(QStringLiteral("models"));
    auto removing = worker->run([folder] {
        QDir models(folder);
        if (models.exists())
            models.removeRecursively();  // what cannot be removed stays; the next load will tell
    });
    co_await removing;
}

SpeechDecodingOptions TranscriptionManager::decodingOptions() const
{
    // "auto" leaves the language unset and turns detection on; "de" would be passed on as the
    // language with detection off.
    const bool detect = m_languageCode == QLatin1String("auto");
    SpeechDecodingOptions options;
    options.translate = false;
    options.language = detect ? std::nullopt : std::optional<QString>(m_languageCode);
    options.detectLanguage = detect;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.withoutTimestamps = false;
    options.wordTimestamps = false;
    options.maxInitialTimestamp = std::nullopt;
    options.promptTokens = {};
    options.suppressBlank = false;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.noSpeechThreshold = 0.6f;
    return options;
}

QCoro::Task<QString> TranscriptionManager::transcribe(std::vector<float> audioSamples)
{
    const auto alive = m_lifetime.token();
    auto loading = ensureLoaded();
    co_await loading;
    // The token is tested first, so m_engine is not read from a destroyed manager.
    if (!alive || !m_engine)
        throw TranscriptionError(TranscriptionError::Code::modelNotLoaded);

    // The job shares ownership of the engine, so setModel() or unload() can drop the member while
    // decoding continues.
    const auto engine = m_engine;
    const auto worker = m_worker;
    const SpeechDecodingOptions options = decodingOptions();
    auto job = [engine, options, samples = std::move(audioSamples)] { return engine->transcribe(samples, options); };
    auto decoding = worker->run(std::move(job));
    const QStringList results = co_await decoding;

    // Only the first result is used; no results give an empty string.
    QString text = results.isEmpty() ? QString() : results.first();
    text = text.trimmed();
    // Removing the marker can expose new outer spaces, hence the second trim: "Hi [BLANK_AUDIO]"
    // becomes "Hi " and then "Hi".
    text.remove(QStringLiteral("[BLANK_AUDIO]"));
    co_return text.trimmed();
}

} // namespace kestu
