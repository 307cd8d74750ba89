// The live-session side of AppState: audio controls and capture recovery, the global shortcuts,
// questions and notes, the trigger loop, window lists and screenshots. (Construction, the
// observed fields and the session lifecycle are in AppState.cpp.)
#include "app/AppState.h"

#include "app/BedrockImage.h"
#include "app/HotkeyManager.h"
#include "app/SessionContext.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "core/Error.h"
#include "core/LoopCancellation.h"
#include "core/SerialWorker.h"
#include "insight/BedrockClient.h"
#include "insight/KBContextBuilder.h"
#include "insight/ScreenshotManager.h"
#include "insight/TriggerEngine.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kestu {

namespace {

// Rethrowing is the only way to get the typed exception back out of an exception_ptr. The pointer
// must hold an exception: rethrowing a null one is undefined behaviour, so captureWindow tests it
// before calling.
QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The transcript lines from `start` on that go to the model, one per line as "LABEL: text":
// empty lines, screenshot markers and card lines are left out.
QString newTranscriptText(const QList<TranscriptLine>& lines, qsizetype start)
{
    QStringList out;
    for (qsizetype i = start; i < lines.size(); ++i) {
        const TranscriptLine& line = lines.at(i);
        if (line.text.isEmpty() || line.text == QLatin1String("[Screenshot captured]")
            || line.speaker == TranscriptLine::Speaker::card)
            continue;
        out.append(TranscriptLine::displayLabel(line.speaker) + QStringLiteral(": ") + line.text);
    }
    return out.join(QLatin1Char('\n'));
}

// newTranscriptText compares against its own copy of this literal. The two must stay identical, or
// marker lines would reach the model as spoken text.
const QString screenshotMarker = QStringLiteral("[Screenshot captured]");

} // namespace

// ---- Audio controls and capture recovery --------------------------------------------------------

void AppState::toggleMicMute()
{
    setIsMicMuted(!m_isMicMuted);
}

void AppState::toggleSystemAudioMute()
{
    setIsSystemAudioMuted(!m_isSystemAudioMuted);
}

// Without a session only the choice is stored. With one, the running capture is moved to the new
// device first, and the choice is stored only if that device started; the fallback path returns
// before the last line. `uid` is taken by value so that it lives in the coroutine frame across the
// awaits.
QCoro::Task<void> AppState::handleMicDeviceChange(std::optional<QString> uid)
{
    if (m_isSessionActive) {
        const SessionRun run = currentRun();
        m_micCaptureManager->stopCapture();
        // C++ does not allow co_await inside a catch handler, so the failure is kept here and the
        // fallback start runs after the handler has ended.
        std::exception_ptr failure;
        try {
            auto starting = m_micCaptureManager->startCapture(uid);
            co_await starting;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!run.isCurrent())
            co_return;
        if (failure) {
            bool defaultStarted = false;
            try {
                auto starting = m_micCaptureManager->startCapture(std::nullopt);
                co_await starting;
                defaultStarted = true;
            } catch (...) {
            }
            // This has to come before the session check below, which reads a member: once the run
            // is over no state of this object may be used.
            if (!run.isCurrent())
                co_return;
            if (!m_isSessionActive) {
                m_micCaptureManager->stopCapture();
                co_return;
            }
            // The mute flag is read after the await, so a mute toggled while the device was
            // opening is applied to the new stream.
            m_micCaptureManager->setMuted(m_isMicMuted);
            // When the default input fails too, no microphone is left: say so.
            if (defaultStarted)
                showErrorCard(QStringLiteral("Microphone unavailable"),
                              QStringLiteral("Failed to switch to selected device. Using default mic."));
            else
                showErrorCard(QStringLiteral("Microphone lost"),
                              QStringLiteral("Mic device disconnected and default mic not available."));
            co_return;
        }
        if (!m_isSessionActive)
            m_micCaptureManager->stopCapture();  // the session ended while the switch was under way
        else
            m_micCaptureManager->setMuted(m_isMicMuted);
    }
    m_audioDeviceManager->setSelectedDeviceUID(uid);
}

void AppState::handleSelectedMicLost(const QString& uid)
{
    Q_UNUSED(uid);
    if (!m_isSessionActive)
        return;
    // The task is not kept. A QCoro task starts running at the call, so the capture is stopped at
    // once and the rest follows from the event loop.
    switchToDefaultMic();
}

// Goes straight to the default input, with a single attempt, and does not touch the stored device
// choice. The outcome is reported through a card, as no caller awaits this task.
QCoro::Task<void> AppState::switchToDefaultMic()
{
    const SessionRun run = currentRun();
    m_micCaptureManager->stopCapture();
    bool started = false;
    try {
        auto starting = m_micCaptureManager->startCapture(std::nullopt);
        co_await starting;
        started = true;
    } catch (...) {
    }
    if (!run.isCurrent())
        co_return;
    // The run can still be current although the session has ended, so both are tested. A stream
    // that opened too late is closed again, without a card.
    if (started && !m_isSessionActive) {
        m_micCaptureManager->stopCapture();
        co_return;
    }
    if (started) {
        m_micCaptureManager->setMuted(m_isMicMuted);
        showErrorCard(QStringLiteral("Microphone disconnected"), QStringLiteral("Switched to default mic automatically."));
    } else {
        showErrorCard(QStringLiteral("Microphone lost"),
                      QStringLiteral("Mic device disconnected and default mic not available."));
    }
}

void AppState::handleSystemAudioStreamStopped()
{
    // A stop reported while no session is active needs no recovery, so it is ignored.
    if (!m_isSessionActive)
        return;
    recoverCapture(Source::systemAudio);  // not kept: each stop report runs a sequence of its own
}

void AppState::handleMicStreamStopped()
{
    if (!m_isSessionActive)
        return;
    recoverCapture(Source::microphone);
}

// Makes one recovery attempt for recoverCapture: the chosen device, then the default input. If
// both fail, the second exception goes to the caller, which counts the pair as one failed attempt.
QCoro::Task<void> AppState::restartMicrophone()
{
    const auto alive = m_lifetime.token();
    const std::optional<QString> chosen = m_audioDeviceManager->selectedDeviceUID();
    std::exception_ptr failure;
    try {
        auto starting = m_micCaptureManager->startCapture(chosen);
        co_await starting;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // With no device chosen, the first start already asked for the default input, so a second try
    // would repeat it. `alive` is tested as well because the fallback below uses a member.
    if (!alive || !chosen)
        std::rethrow_exception(failure);
    auto fallback = m_micCaptureManager->startCapture(std::nullopt);
    co_await fallback;
}

// Waits, checks and starts once per entry in the list of waits. With waits of 1, 2 and 4 seconds
// the attempts come after 1 second, then 2 seconds after the first failure, then 4 after the
// second. An empty list means no attempt and no card.
QCoro::Task<void> AppState::recoverCapture(Source source)
{
    const SessionRun run = currentRun();
    // The list is copied into the coroutine frame, so the number of attempts and their waits stay
    // fixed for this sequence.
    const QList<AppDurations::ms> waits = m_durations.captureRecoveryWaits;
    // Reads members through `this`, so it may be called only after the run check has passed; the
    // condition after the wait relies on short-circuit order for that.
    const auto capturing = [this, source] {
        return source == Source::systemAudio ? m_audioCaptureManager->isCapturing()
                                             : m_micCaptureManager->isCapturing();
    };
    for (qsizetype attempt = 1; attempt <= waits.size(); ++attempt) {
        auto waiting = QCoro::sleepFor(waits[attempt - 1]);
        co_await waiting;
        // The sequence belongs to its session run; a source that runs again (another sequence,
        // a device switch) is not started twice.
        if (!run.isCurrent() || !m_isSessionActive || capturing())
            co_return;

        // A start that throws leaves this false and the loop goes on to the next wait. Only the
        // last failure is reported.
        bool started = false;
        try {
            if (source == Source::systemAudio) {
                auto starting = m_audioCaptureManager->startCapture();
                co_await starting;
            } else {
                auto starting = restartMicrophone();
                co_await starting;
            }
            started = true;
        } catch (...) {
        }
        if (!run.isCurrent())
            co_return;  // a start under way when the run ended is stopped by that run's teardown
        if (started) {
            if (!m_isSessionActive) {
                // The session ended while the stream opened.
                if (source == Source::systemAudio)
                    m_audioCaptureManager->stopCapture();
                else
                    m_micCaptureManager->stopCapture();
                co_return;
            }
            // The new stream is given the mute state as it is now, which may have changed since
            // the old stream stopped.
            if (source == Source::systemAudio) {
                m_audioCaptureManager->setMuted(m_isSystemAudioMuted);
            } else {
                m_micCaptureManager->setMuted(m_isMicMuted);
                // After a server restart the device watch lives on a lost connection: asking
                // for the list connects it again.
                m_audioDeviceManager->refreshDevices();
            }
            co_return;
        }
        // `attempt` counts from 1, so with three waits this holds on attempt 3, after that start
        // has failed. Earlier failures pass without a card.
        if (attempt == waits.size()) {
            if (source == Source::systemAudio)
                showErrorCard(QStringLiteral("System audio lost"),
                              QStringLiteral("Audio capture could not restart after ") + QString::number(waits.size())
                                  + QStringLiteral(" attempts. Stop and restart the session to resume."));
            else
                showErrorCard(QStringLiteral("Microphone lost"),
                              QStringLiteral("Mic device disconnected and default mic not available."));
        }
    }
}

// ---- Global shortcuts ---------------------------------------------------------------------------

void AppState::registerShortcuts()
{
    // The callbacks hold a raw `this`, so each carries its own lifetime token and does nothing if
    // the shortcut arrives after this object is gone.
    m_hotkeyManager->registerShortcuts(
        [this, alive = m_lifetime.token()] {
            if (alive)
                showQueryInput();
        },
        [this, alive = m_lifetime.token()] {
            if (alive)
                captureScreenshot();
        });
}

// ---- Questions and notes ------------------------------------------------------------------------

QString AppState::buildSessionContext() const
{
    return SessionContext::build(m_isSessionActive, m_sessionMemory, m_transcriptLines);
}

void AppState::applyBedrockSettings()
{
    // sendSessionMessage calls this before each question, so settings changed since the last one
    // apply to the call that follows.
    m_bedrockClient->applySettings(m_settings.awsProfile(), m_settings.awsRegion(), m_settings.generationModel(),
                                   m_settings.detectionModel());
}

// Shows a message for a while and then puts the earlier status back. If the status has changed in
// the meantime, the newer text stays: a toast over "Ready" followed by "Stopped" leaves "Stopped".
void AppState::showToast(const QString& message)
{
    const QString previous = m_statusMessage;
    setStatusMessage(message);
    // Passing `this` as the context object makes Qt drop the timer callback when this object is
    // destroyed.
    QTimer::singleShot(m_durations.toastDuration, this, [this, message, previous] {
        if (m_statusMessage == message)
            setStatusMessage(previous);
    });
}

// Handles two kinds of message. A note is pinned to the session memory at once and needs an active
// session; any other message is a question, which goes to the model and works without a session
// too.
QCoro::Task<void> AppState::sendSessionMessage(SessionMessage message)
{
    const bool isNote = message.action == SessionMessage::MessageAction::addContext;
    if (isNote && !m_isSessionActive) {
        showErrorCard(QStringLiteral("No active session"),
                      QStringLiteral("Add Context requires an active session. Start a session first."),
                      CardOrigin::userAction);
        co_return;
    }
    // The typed line is added before any model work, so it is in the transcript even if the call
    // later fails.
    appendTranscriptLine(TranscriptLine(QUuid::createUuid(), message.timestamp, TranscriptLine::Speaker::userTyped,
                                        message.content, std::nullopt, std::nullopt));
    const QString time = SessionContext::shortTime(message.timestamp);

    if (isNote) {
        // The memory is changed as a copy and handed back through the setter, the same pattern as
        // for the other memory updates here.
        SessionMemory memory = m_sessionMemory;
        memory.pinnedFacts.append(QLatin1Char('[') + time + QStringLiteral("] ") + message.content);
        setSessionMemory(std::move(memory));
        showToast(QStringLiteral("Added to session context \u2713"));
        co_return;
    }

    // The token follows the life of this object, not a session run. An answer that arrives after
    // the session ended or another began is therefore still shown.
    const auto alive = m_lifetime.token();
    applyBedrockSettings();
    // Documents are loaded on demand. If loading yields none, the list stays empty and the next
    // question tries again.
    if (m_kbDocuments.isEmpty()) {
        auto loading = loadKBDocuments(std::nullopt);
        co_await loading;
        if (!alive)
            co_return;
    }
    const QString context = buildSessionContext();
    // The selection is pure and may be long with a large knowledge base: it runs on the worker.
    auto selecting = m_worker->run([builder = *m_kbContextBuilder, documents = m_kbDocuments,
                                    query = message.content + QLatin1Char(' ') + context] {
        // The lambda owns copies of the builder, documents and query, so the worker reads nothing
        // that the rest of the app may change meanwhile.
        return builder.selectContext(documents, query);
    });
    const QString kb = co_await selecting;
    if (!alive)
        co_return;

    std::optional<InsightCard> answer;
    std::exception_ptr failure;
    try {
        auto answering = m_triggerEngine->answerQuery(message.content, QString(), context, kb);
        answer = co_await answering;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        // The text stays empty when the failure is not a std::exception; the card then has only
        // its title.
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            text = bedrockUserMessage(error, m_settings);
        } catch (...) {
        }
        showErrorCard(QStringLiteral("Question failed"), text, CardOrigin::userAction);
        co_return;
    }
    // Appended to what is current now, with or without a session.
    const QString body = answer->body;
    // The body was copied beforehand because the card is moved from here. The `true` lets the
    // answer open a closed overlay, unlike the proactive cards in runCardPath.
    appendCard(std::move(*answer), true);
    // Read again after the awaits: starting from an older copy would wipe out notes pinned while
    // the answer was on its way.
    SessionMemory memory = m_sessionMemory;
    memory.pinnedFacts.append(QLatin1Char('[') + time + QStringLiteral("] Q: ") + message.content
                              + QStringLiteral(" | A: ") + body);
    setSessionMemory(std::move(memory));
}

// ---- Trigger loop -------------------------------------------------------------------------------

void AppState::reportModelFailure(const std::exception_ptr& failure)
{
    bool permanent = false;
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        permanent = isPermanentBedrockError(error);
        text = bedrockUserMessage(error, m_settings);
    } catch (...) {
    }
    // A permanent error sets the flag that makes the trigger loop skip its turns, so the same card
    // is not shown at every interval. Other errors leave the flag alone and the loop tries again.
    if (permanent) {
        setAiEngineUnavailable(true);
        showErrorCard(QStringLiteral("AI features unavailable"),
                      QStringLiteral("Connect your AWS account in Settings \u2192 AWS to enable AI insight cards. "
                                     "Transcription is running normally."));
    } else {
        showErrorCard(QStringLiteral("AI engine error"), text);
    }
}

// Returns the compacted memory without storing it. The callers keep the copy they sent and merge,
// because the live memory may have changed during the call.
QCoro::Task<std::optional<SessionMemory>> AppState::compactQuietly(SessionMemory memory)
{
    // Touches the engine only before its first suspension.
    auto compacting = m_triggerEngine->compactFacts(std::move(memory));
    try {
        SessionMemory result = co_await compacting;
        co_return result;
    } catch (...) {
        co_return std::nullopt;  // a failed compaction changes nothing and reports nothing
    }
}

// Runs one turn at a time: wait, collect new lines, detect, then make a card or compact. The next
// wait starts only when the turn is done, so turns do not overlap and the real period is the
// interval plus the working time.
QCoro::Task<void> AppState::startTriggerLoop(std::shared_ptr<LoopCancellation> cancellation)
{
    const SessionRun run = currentRun();
    // The run check comes first: after it fails nothing of this state may be touched.
    const auto goesOn = [this, &run, &cancellation] {
        // Captures by reference are valid here because `run` and `cancellation` live in this
        // coroutine's frame as long as the lambda does.
        return run.isCurrent() && m_isSessionActive && !cancellation->isCancelled();
    };
    for (;;) {
        if (!goesOn())
            co_return;
        // The interval is read anew at each turn, so a changed setting counts from the next wait.
        // With a triggerSecond of one second and an interval of 30 the wait is 30 seconds.
        auto waiting = cancellation->wait(m_durations.triggerSecond * m_triggerIntervalSeconds);
        co_await waiting;
        if (!goesOn())
            co_return;
        if (m_aiEngineUnavailable)
            continue;  // queued screenshots stay queued

        // The new text and the knowledge-base selection on the worker: with a large knowledge
        // base the selection alone takes longer than a frame.
        const qsizetype lineCount = m_transcriptLines.size();
        const qsizetype start = std::clamp<qsizetype>(m_sessionMemory.lastEvaluatedLineIndex, 0, lineCount);
        struct Prepared {
            QString newText;
            QString kb;
        };
        auto preparing = m_worker->run([lines = m_transcriptLines, start, builder = *m_kbContextBuilder,
                                        documents = m_kbDocuments] {
            Prepared prepared;
            prepared.newText = newTranscriptText(lines, start);
            // A turn that has only screenshots skips the selection and sends an empty
            // knowledge-base text.
            if (!prepared.newText.isEmpty())
                prepared.kb = builder.selectContext(documents, prepared.newText);
            return prepared;
        });
        const Prepared prepared = co_await preparing;
        if (!goesOn())
            co_return;
        if (prepared.newText.isEmpty() && m_pendingScreenshots.isEmpty())
            continue;

        // The queue is emptied before the call, so a screenshot taken while the model works lands
        // in the fresh queue and belongs to the next turn.
        QList<QByteArray> screenshots = std::exchange(m_pendingScreenshots, {});
        // The exact memory the model saw is kept as the base for the merge below, which needs it
        // to tell later additions from what was sent.
        const SessionMemory sent = m_sessionMemory;
        std::optional<DetectionResult> result;
        std::exception_ptr failure;
        try {
            auto detecting = m_triggerEngine->detect(prepared.newText, sent, m_activeCards, prepared.kb, screenshots);
            result = co_await detecting;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!run.isCurrent())
            co_return;
        if (failure) {
            // A failure that arrives after the session ended is dropped without a card.
            if (!m_isSessionActive)
                co_return;
            reportModelFailure(failure);
            continue;  // memory and index unchanged: the same lines go again next time
        }
        if (!goesOn())
            co_return;  // the result is dropped, the memory stays as it was

        // The result's memory, keeping the facts pinned while the call was awaited (notes,
        // answers), and the index of the lines that were taken.
        SessionMemory updated = result->updatedMemory;
        const SessionMemory merged = mergeCompaction(m_sessionMemory, sent, updated);
        updated.pinnedFacts = merged.pinnedFacts;
        updated.newFacts = merged.newFacts;
        // The index is set here and not taken from the result. It is the count from before the
        // call, so lines added since then are still unread.
        updated.lastEvaluatedLineIndex = lineCount;
        // This must be stored before runCardPath is called, since that method takes its memory
        // from the member.
        setSessionMemory(updated);
        const bool compact = m_triggerEngine->shouldCompact(int(updated.newFacts.size()));

        // runCardPath makes its own compaction decision, so this branch skips the one below;
        // otherwise the same facts could be compacted twice in a turn.
        if (!result->signals.isEmpty()) {
            auto carding = runCardPath(run, cancellation, result->signals, prepared.newText, prepared.kb,
                                       std::move(screenshots));
            // False means the run, the session or the loop is over. A card that failed to generate
            // still returns true, so the loop carries on.
            if (!co_await carding)
                co_return;
            continue;
        }
        if (compact) {
            const SessionMemory sentForCompaction = m_sessionMemory;
            auto compacting = compactQuietly(sentForCompaction);
            const std::optional<SessionMemory> compacted = co_await compacting;
            if (!run.isCurrent())
                co_return;
            if (compacted)
                setSessionMemory(mergeCompaction(m_sessionMemory, sentForCompaction, *compacted));
        }
    }
}

// Puts a placeholder line in the transcript, generates the card and turns the placeholder into the
// card's line. The arguments are taken by value so that they outlive the caller's expression
// across the awaits.
QCoro::Task<bool> AppState::runCardPath(SessionRun run, std::shared_ptr<LoopCancellation> cancellation,
                                        QList<DetectedSignal> signals, QString newTranscript, QString kbContext,
                                        QList<QByteArray> screenshots)
{
    const QUuid placeholderId = QUuid::createUuid();
    appendTranscriptLine(TranscriptLine(placeholderId, QDateTime::currentDateTimeUtc(), TranscriptLine::Speaker::card,
                                        QStringLiteral("Generating card..."), std::nullopt, std::nullopt));
    const bool compact = m_triggerEngine->shouldCompact(int(m_sessionMemory.newFacts.size()));
    // Card and compaction work from this one snapshot, which is also the base when the compacted
    // memory is merged at the end.
    const SessionMemory sent = m_sessionMemory;

    // Both calls start now; the card is awaited first. A compaction left unawaited is dropped.
    auto generating = m_triggerEngine->generateCard(signals, sent, newTranscript, kbContext, screenshots);
    std::optional<QCoro::Task<std::optional<SessionMemory>>> compacting;
    if (compact)
        compacting.emplace(compactQuietly(sent));

    std::optional<InsightCard> card;
    std::exception_ptr failure;
    try {
        card = co_await generating;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!run.isCurrent())
        co_return false;

    // The line is looked up by id since its position may have shifted during the await. The caller
    // gets a copy and has to write it back with replaceTranscriptLine; if the line is gone, the
    // edit is skipped.
    const auto placeholder = [this, &placeholderId]() -> std::optional<TranscriptLine> {
        for (const TranscriptLine& line : std::as_const(m_transcriptLines))
            if (line.id == placeholderId)
                return line;
        return std::nullopt;
    };
    if (failure) {
        // On failure the placeholder stays as a visible failure line, even when the session has
        // ended; only the error card depends on an active session.
        if (std::optional<TranscriptLine> line = placeholder()) {
            line->text = QStringLiteral("Card generation failed");
            replaceTranscriptLine(*line);
        }
        if (!m_isSessionActive)
            co_return false;
        reportModelFailure(failure);
        co_return true;
    }
    // The card came too late to be shown, so the placeholder is taken out again instead of staying
    // at "Generating card...".
    if (!m_isSessionActive || cancellation->isCancelled()) {
        removeTranscriptLines(placeholderId);
        co_return false;
    }

    if (std::optional<TranscriptLine> line = placeholder()) {
        line->text = card->title;
        // Links the transcript line to its card. The id has to be read before the card is moved
        // into appendCard.
        line->linkedCardId = card->id;
        replaceTranscriptLine(*line);
    }
    appendCard(std::move(*card), false);  // a proactive card does not open a closed overlay
    // Starts from the current memory and not from `sent`, so facts pinned during generation are
    // kept.
    SessionMemory memory = m_sessionMemory;
    memory.lastCardFiredAt = QDateTime::currentDateTimeUtc();
    setSessionMemory(std::move(memory));

    // The compaction is awaited only after the card is on show, so a slow one does not hold the
    // card back.
    if (compacting) {
        const std::optional<SessionMemory> compacted = co_await *compacting;
        if (!run.isCurrent())
            co_return false;
        if (compacted)
            setSessionMemory(mergeCompaction(m_sessionMemory, sent, *compacted));
    }
    co_return true;
}

// ---- Window lists and screenshots ---------------------------------------------------------------

void AppState::refreshAvailableWindows()
{
    refreshWindowsTask();
}

// Replaces the window list but keeps known thumbnails, and clears a selection whose window is
// gone. A listing that finishes after its run ended is dropped.
QCoro::Task<void> AppState::refreshWindowsTask()
{
    const SessionRun run = currentRun();
    QList<WindowInfo> windows;
    try {
        auto listing = m_screenshotManager->refreshWindows();
        windows = co_await listing;
    } catch (...) {
        co_return;  // the list stays as it was
    }
    if (!run.isCurrent())
        co_return;
    // Thumbnails already known stay with their windows.
    QHash<std::uint32_t, QImage> known;
    for (const WindowInfo& window : std::as_const(m_availableWindows))
        if (window.thumbnail)
            known.insert(window.id, *window.thumbnail);
    // Matching is by window id. A window that was not in the old list keeps whatever the new
    // listing gave it.
    for (WindowInfo& window : windows) {
        const auto it = known.constFind(window.id);
        if (it != known.cend())
            window.thumbnail = *it;
    }
    setAvailableWindows(windows);
    if (m_selectedWindowID) {
        const std::uint32_t selected = *m_selectedWindowID;
        if (std::none_of(windows.cbegin(), windows.cend(), [selected](const WindowInfo& w) { return w.id == selected; }))
            setSelectedWindowID(std::nullopt);
    }
}

void AppState::refreshWindowsWithThumbnails()
{
    refreshThumbnailsTask();
}

// Guarded by the lifetime token and not by the run, because the loading flag has to be cleared
// even if the session changes during the listing.
QCoro::Task<void> AppState::refreshThumbnailsTask()
{
    const auto alive = m_lifetime.token();
    setIsLoadingThumbnails(true);
    std::optional<ScreenshotManager::WindowsWithThumbnails> result;
    try {
        auto listing = m_screenshotManager->refreshWindowsWithThumbnails();
        result = co_await listing;
    } catch (...) {
    }
    if (!alive)
        co_return;
    if (result) {
        QList<WindowInfo> windows = result->windows;
        for (WindowInfo& window : windows) {
            const auto it = result->thumbnails.constFind(window.id);
            // A window without a thumbnail in this result is set to none, so an old image is not
            // carried over as it is in refreshWindowsTask.
            window.thumbnail = it == result->thumbnails.cend() ? std::nullopt : std::optional<QImage>(*it);
        }
        setAvailableWindows(std::move(windows));
    }
    // Reached after success and after failure, since the handler above lets the failure fall
    // through; the list is then unchanged and only the flag is cleared.
    setIsLoadingThumbnails(false);
}

// The first refresh comes one interval after the start. Refreshes are not awaited, so a slow
// listing does not delay the next wait.
QCoro::Task<void> AppState::startWindowRefreshLoop()
{
    const SessionRun run = currentRun();
    for (;;) {
        if (!run.isCurrent() || !m_isSessionActive)
            co_return;
        auto waiting = QCoro::sleepFor(m_durations.windowRefreshInterval);
        co_await waiting;
        if (run.isCurrent() && m_isSessionActive)
            refreshAvailableWindows();
    }
}

// Saves one capture, then takes another for the model and the transcript. The run is checked after
// each await, and a change of run ends the work without a card.
QCoro::Task<void> AppState::captureWindow(std::uint32_t windowID)
{
    const SessionRun run = currentRun();
    std::exception_ptr failure;
    try {
        auto saving = m_screenshotManager->captureAndSave(windowID);
        co_await saving;
        if (!run.isCurrent())
            co_return;
        // Counted as soon as the file is saved, so the count stays raised even if the second
        // capture or the scaling fails.
        setScreenshotCount(m_screenshotCount + 1);

        // A second capture: its bytes are the ones queued and shown.
        auto capturing = m_screenshotManager->captureWindow(windowID);
        const QByteArray capture = co_await capturing;
        if (!run.isCurrent())
            co_return;
        // Scaling runs on the worker with its own copy of the bytes. If it gives no result, the
        // unscaled capture is queued instead.
        auto scaling = m_worker->run([capture] { return BedrockImage::resizeJPEGForBedrock(capture); });
        const std::optional<QByteArray> scaled = co_await scaling;
        if (!run.isCurrent())
            co_return;

        // Append, limit and marker in one step: the queue never holds more than five.
        m_pendingScreenshots.append(scaled.value_or(capture));
        // With a limit of five and six queued, `dropped` is 1, and mid(1) removes the oldest and
        // keeps the newest five. At or under the limit the value is zero or negative and nothing
        // is cut.
        const qsizetype dropped = m_pendingScreenshots.size() - SessionMemory::maxScreenshotsPerCycle;
        if (dropped > 0) {
            m_pendingScreenshots = m_pendingScreenshots.mid(dropped);
            showErrorCard(QStringLiteral("Screenshot limit reached"),
                          QStringLiteral("Only the last ") + QString::number(SessionMemory::maxScreenshotsPerCycle)
                              + QStringLiteral(" screenshots every ") + QString::number(m_triggerIntervalSeconds)
                              + QStringLiteral(" seconds are sent to the AI. ") + QString::number(dropped)
                              + QStringLiteral(" older screenshot") + (dropped == 1 ? QStringLiteral(" was")
                                                                                    : QStringLiteral("s were"))
                              + QStringLiteral(" dropped. Space out your captures for best results."),
                          CardOrigin::userAction);
        }
        // The line carries the capture at its original size, while the queue got the scaled one.
        // Its text is the marker, which keeps it out of the text sent to the model.
        appendTranscriptLine(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                            TranscriptLine::Speaker::local, screenshotMarker, capture, std::nullopt));
    } catch (...) {
        failure = std::current_exception();
    }
    // The card is shown here, outside the handler, and only for the run that asked for the
    // capture. The run check also guards the member access in showErrorCard.
    if (failure && run.isCurrent())
        showErrorCard(QStringLiteral("Screenshot failed"), describe(failure), CardOrigin::userAction);
}

} // namespace kestu
