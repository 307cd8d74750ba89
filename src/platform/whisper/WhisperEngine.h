#pragma once
#include "platform/whisper/SpeechEngine.h"

#include <memory>

struct whisper_context;

namespace kestu {

// A whisper.cpp model loaded for decoding on the CPU. All blocking; use it from one thread at
// a time (the owner's worker thread).
class WhisperEngine final : public SpeechEngine {
public:
    // Loads a model file that WhisperModelFile::validate() accepted; whisper.cpp must never see
    // any other file. Each transcription decodes with `threadCount` threads (at least 1).
    // Throws SpeechEngineError(modelLoadFailed).
    static std::shared_ptr<WhisperEngine> load(const QString& modelPath, int threadCount);

    ~WhisperEngine() override;
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    // One result holding the text of every segment; none for an empty input.
    // Throws SpeechEngineError(transcriptionFailed).
    QStringList transcribe(const std::vector<float>& samples16kMono, const SpeechDecodingOptions& options) override;

    // whisper.cpp's and ggml's log lines go to the "kestu.speech" logging category from the
    // first load or call of this on (process-wide); this keeps those at `level` and above.
    // Their info and debug lines are debug lines there, their warnings and errors warnings.
    static void routeLog(SpeechLogLevel level);

private:
    WhisperEngine(whisper_context* context, int threadCount);

    whisper_context* m_context;
    int m_threadCount;
};

} // namespace kestu
