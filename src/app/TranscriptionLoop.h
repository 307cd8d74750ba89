#pragma once
#include "app/AppDurations.h"
#include "core/LifetimeGuard.h"
#include "model/TranscriptLine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

namespace kestu {

class AppState;
class AudioBufferManager;
class LoopCancellation;
class TranscriptionManager;

// The transcription of one source during a session (system audio or the microphone: one object
// each). At every turn the samples the source's buffer gathered since the last one (with the
// overlap the buffer keeps) go to the source's own speech manager, and a non-empty text becomes a
// transcript line of the source's speaker. A result reaches the session it was heard in, also
// just after its stop, and never a session started since. A failed transcription becomes an
// error card; one that found the model files damaged is reported by modelCorrupted(), for the
// session to end.
//
// Lives on the UI thread; the transcription itself runs on the speech manager's worker.
class TranscriptionLoop : public QObject {
    Q_OBJECT
public:
    struct Source {
        AudioBufferManager& buffer;
        TranscriptionManager& transcriber;
        TranscriptLine::Speaker speaker;
        // The title of its error cards: the label, then " error".
        QString errorLabel;
    };

    TranscriptionLoop(AppState& state, Source source, AppDurations::ms interval, QObject* parent = nullptr);
    ~TranscriptionLoop() override;

    // Starts a loop for the session run now current; it ends at its next turn once cancelled.
    void start();
    // Cancels every loop this object started.
    void cancel();
    // Loops started and not yet ended.
    int runningCount() const { return m_running; }

    // Whether the error means damaged speech-model files.
    static bool isModelCorruptionError(const std::exception& error);

Q_SIGNALS:
    // A transcription of the current run failed on damaged model files.
    void modelCorrupted();

private:
    QCoro::Task<void> run(std::shared_ptr<LoopCancellation> cancellation);
    void reportFailure(const std::exception_ptr& failure);

    AppState& m_state;
    Source m_source;
    AppDurations::ms m_interval;
    QList<std::shared_ptr<LoopCancellation>> m_loops;
    int m_running = 0;
    LifetimeGuard m_lifetime;  // last: destroyed first
};

} // namespace kestu
