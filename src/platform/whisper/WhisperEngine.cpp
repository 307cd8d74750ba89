#include "platform/whisper/WhisperEngine.h"

#include "core/LogCategories.h"
#include "platform/whisper/SpeechEngineError.h"

#include <QFile>

#include "whisper.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <string>

namespace kestu {

namespace {

std::atomic<int> g_logThreshold {static_cast<int>(SpeechLogLevel::info)};

int severity(ggml_log_level level)
{
    switch (level) {
    case GGML_LOG_LEVEL_DEBUG: return static_cast<int>(SpeechLogLevel::debug);
    case GGML_LOG_LEVEL_ERROR: return static_cast<int>(SpeechLogLevel::error);
    default: return static_cast<int>(SpeechLogLevel::info);  // info and warnings
    }
}

// One whole line of whisper.cpp or ggml, without its line end. Their chatter (model loading,
// decoding, at info or debug) is a debug line, hidden unless "kestu.speech.debug" is on;
// their warnings and errors stay visible.
void logLine(ggml_log_level level, const std::string& line)
{
    if (line.empty() || severity(level) < g_logThreshold.load())
        return;
    const QString message = QString::fromUtf8(line);
    switch (level) {
    case GGML_LOG_LEVEL_WARN:
    case GGML_LOG_LEVEL_ERROR: qCWarning(lcSpeech).noquote() << message; break;
    default: qCDebug(lcSpeech).noquote() << message; break;
    }
}

// whisper.cpp and ggml write a line in pieces: a piece at a level starts it, CONT pieces go on
// with it, "\n" ends it. Gathered per thread, so that decoding threads do not mix their lines.
void logPiece(ggml_log_level level, const char* text, void*)
{
    thread_local std::string line;
    thread_local ggml_log_level lineLevel = GGML_LOG_LEVEL_INFO;
    if (level != GGML_LOG_LEVEL_CONT) {
        logLine(lineLevel, line);  // a line left without its end
        line.clear();
        lineLevel = level;
    }
    line += text ? text : "";
    for (std::string::size_type end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
        logLine(lineLevel, line.substr(0, end));
        line.erase(0, end + 1);
    }
}

void installLogRouting()
{
    static std::once_flag installed;
    // whisper_log_set hands the callback to ggml as well.
    std::call_once(installed, [] { whisper_log_set(logPiece, nullptr); });
}

} // namespace

void WhisperEngine::routeLog(SpeechLogLevel level)
{
    installLogRouting();
    g_logThreshold.store(static_cast<int>(level));
}

std::shared_ptr<WhisperEngine> WhisperEngine::load(const QString& modelPath, int threadCount)
{
    installLogRouting();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = nullptr;
    try {
        context = whisper_init_from_file_with_params(QFile::encodeName(modelPath).constData(), params);
    } catch (const std::exception& e) {
        throw SpeechEngineError(SpeechEngineError::Code::modelLoadFailed, modelPath + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    if (!context)
        throw SpeechEngineError(SpeechEngineError::Code::modelLoadFailed, modelPath);
    return std::shared_ptr<WhisperEngine>(new WhisperEngine(context, threadCount));
}

WhisperEngine::WhisperEngine(whisper_context* context, int threadCount)
    : m_context(context)
    , m_threadCount(std::max(1, threadCount))
{
}

WhisperEngine::~WhisperEngine()
{
    whisper_free(m_context);
}

// How the decoding options reach whisper.cpp. Options of the manager's table without a field
// here have no whisper.cpp counterpart: whisper.cpp always forces the start-of-transcript,
// language and task tokens (prefill prompt and its cache), falls back 5 times at 0.2 steps up
// to temperature 1.0 (fallback count), stops a window at n_text_ctx/2 - 4 tokens (sample length),
// samples from all tokens at temperature > 0 (top-k), decodes the whole input in 30-second
// windows (window seek, clip timestamps, window clip time, chunking), has no first-token
// log-probability check and no prefix or suppressed-token list. The concurrent worker count is
// the engine's thread count, fixed when it is loaded.
QStringList WhisperEngine::transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options)
{
    // whisper.cpp skips the spectrogram for an empty input and would decode the previous one.
    if (samples.empty())
        return {};
    if (samples.size() > static_cast<std::size_t>(INT_MAX))
        throw SpeechEngineError(SpeechEngineError::Code::transcriptionFailed, QStringLiteral("input too long"));

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = m_threadCount;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.print_special = false;  // special tokens stay out of the text
    p.no_context = true;      // each chunk on its own: no text carried over as a prompt
    p.translate = options.translate;
    // whisper.cpp detects the language first when it is "auto"; its own detect_language flag
    // would stop after the detection without transcribing.
    const std::string language = options.detectLanguage || !options.language ? std::string("auto")
                                                                             : options.language->toStdString();
    p.language = language.c_str();
    p.detect_language = false;
    p.temperature = options.temperature;
    p.temperature_inc = options.temperatureIncrementOnFallback;
    p.no_timestamps = options.withoutTimestamps;
    p.token_timestamps = options.wordTimestamps;
    p.max_initial_ts = options.maxInitialTimestamp.value_or(0.0f);  // 0: no limit
    p.prompt_tokens = options.promptTokens.empty() ? nullptr : options.promptTokens.data();
    p.prompt_n_tokens = static_cast<int>(options.promptTokens.size());
    p.suppress_blank = options.suppressBlank;
    p.suppress_nst = false;
    p.entropy_thold = options.compressionRatioThreshold;  // whisper.cpp's stand-in for the compression ratio
    p.logprob_thold = options.logProbThreshold;
    p.no_speech_thold = options.noSpeechThreshold;
    p.vad = false;

    int rc = 0;
    try {
        rc = whisper_full(m_context, p, samples.data(), static_cast<int>(samples.size()));
    } catch (const std::exception& e) {
        throw SpeechEngineError(SpeechEngineError::Code::transcriptionFailed, QString::fromUtf8(e.what()));
    }
    if (rc != 0)
        throw SpeechEngineError(SpeechEngineError::Code::transcriptionFailed, QStringLiteral("whisper_full returned %1").arg(rc));

    // Segments can split a UTF-8 sequence, so join the bytes before decoding them.
    std::string text;
    const int segments = whisper_full_n_segments(m_context);
    for (int i = 0; i < segments; ++i)
        text += whisper_full_get_segment_text(m_context, i);
    return {QString::fromUtf8(text)};
}

} // namespace kestu
