#pragma once
#include "core/LifetimeGuard.h"
#include "platform/whisper/SpeechEngine.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestu {

class SerialWorker;

// Turns chunks of 16 kHz mono samples into text with one on-device speech engine instance.
// The application keeps one manager per audio source, so the sources are transcribed in
// parallel, each with its own engine and its own worker thread.
//
// Every operation is called and awaited on the UI thread; the manager's state is touched only
// there. Loading and decoding run on the manager's worker thread. While an operation waits
// the manager takes further requests: a transcription that arrives during a load fails at once
// with TranscriptionError::modelNotLoaded instead of waiting for the load. The manager may go
// away while a request is awaited: the request then ends without touching it, and its worker
// thread ends once the job in hand is done, without anyone waiting for it.
class TranscriptionManager {
public:
    // `downloadBase`: the folder whose "models" folder holds the model files (the engine's
    // default location when absent). `engineFactory`: where engines come from; whisper.cpp
    // when not given.
    explicit TranscriptionManager(std::optional<QString> downloadBase,
                                  std::shared_ptr<SpeechEngineFactory> engineFactory = {});
    ~TranscriptionManager();

    TranscriptionManager(const TranscriptionManager&) = delete;
    TranscriptionManager& operator=(const TranscriptionManager&) = delete;

    // A name outside the accepted list becomes "base"; a different name drops the engine.
    void setModel(const QString& name);
    // Stored unchanged; "auto" asks for language detection.
    void setLanguage(const QString& code);

    // Loads the engine unless it is loaded or being loaded. A failed load is retried once
    // after deleting the model cache; the second failure is thrown.
    QCoro::Task<void> preload();
    // Drops a loaded engine.
    void unload();

    // The text of one chunk, trimmed and without "[BLANK_AUDIO]" markers; may be empty.
    // Throws the load error, TranscriptionError(modelNotLoaded) or SpeechEngineError.
    QCoro::Task<QString> transcribe(std::vector<float> audioSamples);

    // Model download progress (bytes received, bytes announced or -1), on the UI thread.
    std::function<void(std::int64_t, std::int64_t)> onDownloadProgress;

private:
    QCoro::Task<void> ensureLoaded();
    QCoro::Task<void> loadEngine();
    QCoro::Task<void> purgeModelCache();
    SpeechDecodingOptions decodingOptions() const;

    static const QSet<QString>& validModels();

    std::shared_ptr<SpeechEngine> m_engine;
    bool m_isLoading = false;
    QString m_modelName = QStringLiteral("base");
    QString m_languageCode = QStringLiteral("en");
    std::optional<QString> m_downloadBase;

    std::shared_ptr<SpeechEngineFactory> m_engineFactory;
    std::shared_ptr<SerialWorker> m_worker;  // also held by each request while it waits on it
    LifetimeGuard m_lifetime;
};

} // namespace kestu
