/*
 * Each turn takes a chunk from the source's buffer if one is ready, awaits its transcription,
 * delivers the text or the failure, and then waits out the interval. start() shares one
 * cancellation object between m_loops and the coroutine, so cancel() can clear the list while a
 * suspended loop still holds its own reference. After a transcription the lifetime token is tested
 * before any member is touched, and the session run taken at the start is tested before anything
 * reaches the state.
 */
#include "app/TranscriptionLoop.h"

#include "app/AppState.h"
#include "app/FailureText.h"
#include "audio/AudioBufferManager.h"
#include "audio/TranscriptionManager.h"
#include "core/Error.h"
#include "core/LogCategories.h"
#include "core/LoopCancellation.h"
#include "platform/whisper/SpeechEngineError.h"

#include <QUuid>

namespace kestu {

TranscriptionLoop::TranscriptionLoop(AppState& state, Source source, AppDurations::ms interval, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_source(std::move(source))
    , m_interval(interval)
{
}

TranscriptionLoop::~TranscriptionLoop()
{
    // Loops still suspended see the lifetime guard and end without touching this object.
    cancel();
}

void TranscriptionLoop::start()
{
    auto cancellation = std::make_shared<LoopCancellation>();
    m_loops.append(cancellation);
    run(cancellation);
}

void TranscriptionLoop::cancel()
{
    for (const auto& loop : std::as_const(m_loops))
        loop->cancel();
    m_loops.clear();
}

bool TranscriptionLoop::isModelCorruptionError(const std::exception& error)
{
    if (const auto* speech = dynamic_cast<const SpeechEngineError*>(&error);
        speech && speech->code() == SpeechEngineError::Code::modelDamaged)
        return true;
    // Any other error is judged by its text, lower-cased first, so "Tokenizer not found" matches
    // "tokenizer".
    const auto* described = dynamic_cast<const Error*>(&error);
    const QString text = (described ? described->description() : QString::fromUtf8(error.what())).toLower();
    return text.contains(QLatin1String("tokenizer")) || text.contains(QLatin1String(".incomplete"))
        || text.contains(QLatin1String("configuration file missing"));
}

QCoro::Task<void> TranscriptionLoop::run(std::shared_ptr<LoopCancellation> cancellation)
{
    const auto alive = m_lifetime.token();
    const AppState::SessionRun run = m_state.currentRun();
    ++m_running;

    // Cancellation is tested only between turns: a loop cancelled during a transcription still
    // delivers that result if its run is current, and leaves when it gets back here.
    while (!cancellation->isCancelled()) {
        if (std::optional<std::vector<float>> chunk = m_source.buffer.consumeBuffer()) {
            QString text;
            // The exception is kept instead of handled in the catch, so the two checks below cover
            // success and failure alike.
            std::exception_ptr failure;
            try {
                auto transcription = m_source.transcriber.transcribe(std::move(*chunk));
                text = co_await transcription;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!alive)
                co_return;
            if (run.isCurrent()) {
                if (failure)
                    reportFailure(failure);
                else if (!text.isEmpty())
                    m_state.appendTranscriptLine(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                                m_source.speaker, text, std::nullopt, std::nullopt));
            }
        }
        auto wait = cancellation->wait(m_interval);
        co_await wait;
        if (!alive)
            co_return;
    }
    // The early returns skip this because the counter is gone with the object.
    --m_running;
}

void TranscriptionLoop::reportFailure(const std::exception_ptr& failure)
{
    // An exception not derived from std::exception leaves this false and ends as an error card.
    bool corrupted = false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        corrupted = isModelCorruptionError(error);
    } catch (...) {
    }
    const QString description = describeFailure(failure);
    qCWarning(lcSpeech).noquote() << m_source.errorLabel << "failed:" << description;
    if (corrupted)
        Q_EMIT modelCorrupted();
    else
        m_state.showErrorCard(m_source.errorLabel + QStringLiteral(" error"), description);
}

} // namespace kestu
