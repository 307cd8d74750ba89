#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestu {

class SerialWorker;

// How a loaded speech engine turns one array of samples into text. Each field maps to one
// setting of the engine (see WhisperEngine.cpp for the mapping).
struct SpeechDecodingOptions {
    bool translate = false;                      // false: transcribe in the spoken language
    std::optional<QString> language;             // absent: the engine detects it
    bool detectLanguage = false;                 // detect the language, then transcribe
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f; // 0 turns the fallback off
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;    // seconds; absent: no limit
    std::vector<std::int32_t> promptTokens;      // empty: no prompt
    bool suppressBlank = true;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float noSpeechThreshold = 0.6f;
};

// The engine's own log output: everything from `debug` on, from `info` on, only errors, nothing.
enum class SpeechLogLevel { debug, info, error, none };

// What an engine instance is created from.
struct SpeechEngineConfiguration {
    QString model;                       // model name, e.g. "base" or "small.en"
    std::optional<QString> downloadBase; // the model files live in its "models" folder
    bool download = true;                // fetch a missing model file
    SpeechLogLevel logLevel = SpeechLogLevel::info;
    // Download progress (bytes received, bytes announced or -1), on the calling thread.
    std::function<void(std::int64_t, std::int64_t)> onDownloadProgress;
};

// One loaded speech model. Not safe for concurrent use: run one transcription at a time, on
// a worker thread (the call blocks for as long as decoding takes).
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // The texts of the engine's results (one per decoded input; none for an empty input).
    // Throws SpeechEngineError.
    virtual QStringList transcribe(const std::vector<float>& samples16kMono, const SpeechDecodingOptions& options) = 0;
};

// Creates engine instances: fetches the model file when it is missing, checks it and loads it.
// Blocking work runs on `worker`; the coroutine itself runs on the calling thread, which must
// have an event loop. Throws SpeechEngineError (or FileError when the model folder cannot be
// made).
class SpeechEngineFactory {
public:
    virtual ~SpeechEngineFactory() = default;
    virtual QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration configuration,
                                                                    std::shared_ptr<SerialWorker> worker) = 0;
};

} // namespace kestu
