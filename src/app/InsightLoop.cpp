/*
 * Turns a running session's transcript and screenshots into insight cards and answers typed
 * questions. Each detection cycle waits, prepares text on the worker, asks the engine for signals,
 * merges the returned memory into the state and, when there are signals, generates a card.
 * Questions run beside that cycle, and both write the same session memory in AppState, so results
 * are merged into what is current instead of overwriting it. Whatever follows an await first
 * checks that the session run, or this object, still exists. The profile has to be loaded before
 * the engine is configured and the cycles are started.
 */
#include "app/InsightLoop.h"

#include "app/FailureText.h"
#include "app/SessionContext.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "core/LoopCancellation.h"
#include "core/SerialWorker.h"
#include "insight/BedrockClient.h"
#include "insight/KBContextBuilder.h"
#include "insight/KBLoader.h"
#include "insight/PromptProfile.h"
#include "insight/TriggerEngine.h"
#include "model/SettingsStore.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace kestu {

namespace {

// The transcript lines from `start` on that go to the model, one per line as "LABEL: text":
// empty lines, screenshot markers and card lines are left out.
QString newTranscriptText(const QList<TranscriptLine>& lines, qsizetype start)
{
    // Card lines include this loop's own placeholders and titles, so generated output is not fed
    // back as conversation. When nothing qualifies the result is empty, which triggerLoop() reads
    // as "no new text".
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

} // namespace

// Apart from the durations, the collaborators are held by reference and have to outlive this
// object.
InsightLoop::InsightLoop(AppState& state, TriggerEngine& engine, BedrockClient& client,
                         KBContextBuilder& kbContextBuilder, SerialWorker& worker, const SettingsStore& settings,
                         AppDurations durations, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_engine(engine)
    , m_client(client)
    , m_kbContextBuilder(kbContextBuilder)
    , m_worker(worker)
    , m_settings(settings)
    , m_durations(std::move(durations))
{
}

InsightLoop::~InsightLoop()
{
    cancel();
}

// ---- Profile, knowledge base and settings -----------------------------------------------------

void InsightLoop::applyBedrockSettings()
{
    m_client.applySettings(m_settings.awsProfile(), m_settings.awsRegion(), m_settings.generationModel(),
                           m_settings.detectionModel());
}

// A QCoro task runs on the caller's stack up to its first suspension, so the state and the engine
// have the profile when this call returns; the documents arrive later. The folder to read comes
// from the profile just set, which is why loading them is the last step.
QCoro::Task<void> InsightLoop::loadActiveProfile()
{
    PromptProfile::ensureDirectory();
    PromptProfile::createSampleProfiles();
    std::optional<PromptProfile> profile = PromptProfile::load(m_settings.selectedProfileName());
    m_state.setActiveProfile(profile ? *profile : PromptProfile::defaultProfile());
    m_engine.setProfile(m_state.activeProfile());
    auto documents = loadKBDocuments(m_state.activeProfile().kbPath);
    co_await documents;
}

// Reads the profile from the state, so loadActiveProfile() has to have set it. The last card time
// follows separately because the cooldown is measured against it.
void InsightLoop::configureEngine()
{
    m_engine.configure(m_state.activeProfile(), int(m_settings.confidenceThreshold()),
                       double(m_settings.cooldownSeconds()));
    m_engine.setLastCardFiredAt(m_state.sessionMemory().lastCardFiredAt);
}

QCoro::Task<void> InsightLoop::loadKBDocuments(std::optional<QString> overridePath)
{
    // Taken before the first suspension: this object may be destroyed while the worker reads, and
    // the token is what tells afterwards whether the members still exist. The job itself captures
    // just the path, never `this`.
    const auto alive = m_lifetime.token();
    const QString path = FileIO::expandTilde(overridePath ? *overridePath : m_settings.kbPath());
    QList<KBDocument> documents;
    try {
        auto loading = m_worker.run([path] {
            // A missing folder is made for the user to fill; a failure changes nothing.
            if (!QFileInfo::exists(path))
                QDir().mkpath(path);
            return KBLoader(path).loadFiles();
        });
        documents = co_await loading;
    } catch (const std::exception& error) {
        qCWarning(lcApp).noquote() << "the knowledge base could not be read:" << error.what();
        // An unreadable folder leaves an empty list, not the previous documents.
        // sendSessionMessage() takes an empty list as a reason to load again at the next question.
        documents.clear();
    }
    if (alive)
        m_kbDocuments = std::move(documents);
}

// ---- Detection cycles -------------------------------------------------------------------------

void InsightLoop::start()
{
    // Each start gets a fresh cancellation object, as a cancelled one would end the new loop at
    // its first check. The previous loop is not cancelled here; cancel() has to come first.
    m_loop = std::make_shared<LoopCancellation>();
    triggerLoop(m_loop);
}

void InsightLoop::cancel()
{
    // The running coroutine owns a share of the object, so dropping ours leaves its isCancelled()
    // checks valid. A second call finds null and does nothing.
    if (m_loop) {
        m_loop->cancel();
        m_loop.reset();
    }
}

SessionMemory InsightLoop::mergeCompaction(const SessionMemory& current, const SessionMemory& sent,
                                           const SessionMemory& result)
{
    // The facts added meanwhile: normally appended after those sent; when the list was
    // replaced meanwhile, every fact the call did not see.
    const auto addedSince = [](const QStringList& now, const QStringList& before) {
        // Sent [a, b] and now [a, b, c] yields [c]. The size test comes first because std::equal
        // would otherwise read past the end of a shorter current list.
        if (now.size() >= before.size() && std::equal(before.cbegin(), before.cend(), now.cbegin()))
            return now.mid(before.size());
        // Sent [a, b] and now [c, b, d] yields [c, d]. Facts are compared by text here, so one
        // equal to a sent fact counts as seen, whereas the prefix case above keeps a repeated
        // fact.
        QStringList added;
        for (const QString& fact : now) {
            if (!before.contains(fact))
                added.append(fact);
        }
        return added;
    };
    // Starting from the current memory keeps its other fields, such as the evaluated line index
    // and the last card time; only the two fact lists are rebuilt.
    SessionMemory merged = current;
    merged.pinnedFacts = result.pinnedFacts + addedSince(current.pinnedFacts, sent.pinnedFacts);
    merged.newFacts = result.newFacts + addedSince(current.newFacts, sent.newFacts);
    return merged;
}

void InsightLoop::reportModelFailure(const std::exception_ptr& failure)
{
    // Rethrowing is the way to look inside an exception_ptr. Something not derived from
    // std::exception stays non-permanent with an empty text, so it still gets a card.
    bool permanent = false;
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        permanent = isPermanentBedrockError(error);
        text = bedrockUserMessage(error, m_settings);
    } catch (...) {
    }
    qCWarning(lcBedrock).noquote() << (permanent ? "a model call of the detection cycle failed (permanently):"
                                                 : "a model call of the detection cycle failed:")
                                   << describeFailure(failure);
    if (permanent) {
        // triggerLoop() tests this flag after each wait and skips the model calls while it is set;
        // the loop itself keeps running.
        m_state.setAiEngineUnavailable(true);
        m_state.showErrorCard(QStringLiteral("AI features unavailable"),
                              QStringLiteral("Connect your AWS account in Settings \u2192 AWS to enable AI insight "
                                             "cards. Transcription is running normally."));
    } else {
        m_state.showErrorCard(QStringLiteral("AI engine error"), text);
    }
}

QCoro::Task<std::optional<SessionMemory>> InsightLoop::compactQuietly(SessionMemory memory)
{
    // Touches the engine only before its first suspension.
    auto compacting = m_engine.compactFacts(std::move(memory));
    // Callers see a failure as an empty optional and keep their memory. The parameter is taken by
    // value because a reference could dangle once the coroutine is suspended.
    try {
        SessionMemory result = co_await compacting;
        co_return result;
    } catch (...) {
        // A failed compaction changes nothing and shows nothing.
        qCInfo(lcBedrock).noquote() << "a fact compaction failed:" << describeFailure(std::current_exception());
        co_return std::nullopt;
    }
}

QCoro::Task<void> InsightLoop::triggerLoop(std::shared_ptr<LoopCancellation> cancellation)
{
    const AppState::SessionRun run = m_state.currentRun();
    // The run check comes first: after it fails nothing of the state may be touched.
    const auto goesOn = [this, &run, &cancellation] {
        return run.isCurrent() && m_state.isSessionActive() && !cancellation->isCancelled();
    };
    for (;;) {
        if (!goesOn())
            co_return;
        // The interval is read anew each cycle, so a changed one applies from the next wait on.
        auto waiting = cancellation->wait(m_durations.triggerSecond * m_state.triggerIntervalSeconds());
        co_await waiting;
        if (!goesOn())
            co_return;
        if (m_state.aiEngineUnavailable())
            continue;  // queued screenshots stay queued

        // The new text and the knowledge-base selection on the worker: with a large knowledge
        // base the selection alone takes longer than a frame.
        const qsizetype lineCount = m_state.transcriptLines().size();
        const qsizetype start = std::clamp<qsizetype>(m_state.sessionMemory().lastEvaluatedLineIndex, 0, lineCount);
        struct Prepared {
            QString newText;
            QString kb;
        };
        // The job works on copies taken in this UI-thread turn, so lines or documents changed
        // meanwhile cannot disturb it, and the captured lines agree with lineCount.
        auto preparing = m_worker.run([lines = m_state.transcriptLines(), start, builder = m_kbContextBuilder,
                                       documents = m_kbDocuments] {
            Prepared prepared;
            prepared.newText = newTranscriptText(lines, start);
            // A cycle that has just screenshots goes to the model without knowledge-base text,
            // since there is nothing to select by.
            if (!prepared.newText.isEmpty())
                prepared.kb = builder.selectContext(documents, prepared.newText);
            return prepared;
        });
        const Prepared prepared = co_await preparing;
        if (!goesOn())
            co_return;
        if (prepared.newText.isEmpty() && m_state.pendingScreenshots().isEmpty())
            continue;

        // Emptied before the call is awaited, so a screenshot captured during it is queued for the
        // next cycle instead of being cleared unseen.
        QList<QByteArray> screenshots = m_state.pendingScreenshots();
        m_state.setPendingScreenshots({});
        const SessionMemory sent = m_state.sessionMemory();
        std::optional<DetectionResult> result;
        std::exception_ptr failure;
        try {
            auto detecting = m_engine.detect(prepared.newText, sent, m_state.activeCards(), prepared.kb, screenshots);
            result = co_await detecting;
        } catch (...) {
            failure = std::current_exception();
        }
        // Tests the run alone, not goesOn(): a failure is still reported when the loop was
        // cancelled but the session is active. The loop then ends at its next check.
        if (!run.isCurrent())
            co_return;
        if (failure) {
            if (!m_state.isSessionActive())
                co_return;
            reportModelFailure(failure);
            continue;  // memory and index unchanged: the same lines go again next time
        }
        if (!goesOn())
            co_return;  // the result is dropped, the memory stays as it was

        // The result's memory, keeping the facts pinned while the call was awaited (notes,
        // answers), and the index of the lines that were taken.
        SessionMemory updated = result->updatedMemory;
        // The merge rule for compactions fits detection too: sent [a], returned [a, b] and current
        // [a, n] give [a, b, n]. Only the facts are taken from the merge; the other fields stay
        // those of the detection result.
        const SessionMemory merged = mergeCompaction(m_state.sessionMemory(), sent, updated);
        updated.pinnedFacts = merged.pinnedFacts;
        updated.newFacts = merged.newFacts;
        // The count from before the awaits, not the present size: lines added during the call were
        // not sent and must remain for the next cycle.
        updated.lastEvaluatedLineIndex = lineCount;
        m_state.setSessionMemory(updated);
        const bool compact = m_engine.shouldCompact(int(updated.newFacts.size()));

        if (!result->signals.isEmpty()) {
            auto carding = runCardPath(run, cancellation, result->signals, prepared.newText, prepared.kb,
                                       std::move(screenshots));
            if (!co_await carding)
                co_return;
            // No compaction is lost here: runCardPath() makes the same size test on the memory
            // just stored and runs its own.
            continue;
        }
        if (compact) {
            const SessionMemory sentForCompaction = m_state.sessionMemory();
            auto compacting = compactQuietly(sentForCompaction);
            const std::optional<SessionMemory> compacted = co_await compacting;
            // Session activity is not tested, so a session that has ended still gets its shortened
            // facts as long as its run is the current one.
            if (!run.isCurrent())
                co_return;
            if (compacted)
                m_state.setSessionMemory(mergeCompaction(m_state.sessionMemory(), sentForCompaction, *compacted));
        }
    }
}

QCoro::Task<bool> InsightLoop::runCardPath(AppState::SessionRun run, std::shared_ptr<LoopCancellation> cancellation,
                                           QList<DetectedSignal> signals, QString newTranscript, QString kbContext,
                                           QList<QByteArray> screenshots)
{
    // The line is found again by this id after the awaits, because its position may have changed
    // by then. It was appended after lineCount was taken, so it falls into the next cycle's range,
    // where its card speaker filters it out.
    const QUuid placeholderId = QUuid::createUuid();
    m_state.appendTranscriptLine(TranscriptLine(placeholderId, QDateTime::currentDateTimeUtc(),
                                                TranscriptLine::Speaker::card, QStringLiteral("Generating card..."),
                                                std::nullopt, std::nullopt));
    const bool compact = m_engine.shouldCompact(int(m_state.sessionMemory().newFacts.size()));
    const SessionMemory sent = m_state.sessionMemory();

    // Both calls start now; the card is awaited first. A compaction left unawaited is dropped.
    auto generating = m_engine.generateCard(signals, sent, newTranscript, kbContext, screenshots);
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

    // Returns a copy to edit and hand back, or nothing when the line has gone, in which case the
    // updates are skipped. It reads the state, so call it only after the run check.
    const auto placeholder = [this, &placeholderId]() -> std::optional<TranscriptLine> {
        for (const TranscriptLine& line : m_state.transcriptLines())
            if (line.id == placeholderId)
                return line;
        return std::nullopt;
    };
    if (failure) {
        // The line is updated even when the session has ended, so that it does not go on saying
        // "Generating card..."; the error card is shown only during a session.
        if (std::optional<TranscriptLine> line = placeholder()) {
            line->text = QStringLiteral("Card generation failed");
            m_state.replaceTranscriptLine(*line);
        }
        if (!m_state.isSessionActive())
            co_return false;
        reportModelFailure(failure);
        co_return true;
    }
    if (!m_state.isSessionActive() || cancellation->isCancelled()) {
        m_state.removeTranscriptLines(placeholderId);
        co_return false;
    }

    // Title and id have to be read before the card is moved into the state below.
    if (std::optional<TranscriptLine> line = placeholder()) {
        line->text = card->title;
        line->linkedCardId = card->id;
        m_state.replaceTranscriptLine(*line);
    }
    m_state.appendCard(std::move(*card), false);  // a proactive card does not open a closed overlay
    // Read afresh, not from `sent`, so notes and answers pinned during the generation survive.
    SessionMemory memory = m_state.sessionMemory();
    memory.lastCardFiredAt = QDateTime::currentDateTimeUtc();
    m_state.setSessionMemory(std::move(memory));

    // Awaited after the card is shown, so a slow compaction does not delay it. The merge starts
    // from the current memory and therefore keeps the card time just stored.
    if (compacting) {
        const std::optional<SessionMemory> compacted = co_await *compacting;
        if (!run.isCurrent())
            co_return false;
        if (compacted)
            m_state.setSessionMemory(mergeCompaction(m_state.sessionMemory(), sent, *compacted));
    }
    co_return true;
}

// ---- Questions and notes ----------------------------------------------------------------------

void InsightLoop::appendPinnedFact(const QString& fact)
{
    // There is no suspension between reading and storing, so no other change on the UI thread can
    // slip in between and be overwritten.
    SessionMemory memory = m_state.sessionMemory();
    memory.pinnedFacts.append(fact);
    m_state.setSessionMemory(std::move(memory));
}

QCoro::Task<void> InsightLoop::sendSessionMessage(SessionMessage message)
{
    const bool isNote = message.action == SessionMessage::MessageAction::addContext;
    if (isNote && !m_state.isSessionActive()) {
        m_state.showErrorCard(QStringLiteral("No active session"),
                              QStringLiteral("Add Context requires an active session. Start a session first."),
                              AppState::CardOrigin::userAction);
        co_return;
    }
    // A typed line is not filtered out by newTranscriptText(), so a note or question also reaches
    // the next detection cycle as new text.
    m_state.appendTranscriptLine(TranscriptLine(QUuid::createUuid(), message.timestamp,
                                                TranscriptLine::Speaker::userTyped, message.content, std::nullopt,
                                                std::nullopt));
    const QString time = SessionContext::shortTime(message.timestamp);

    if (isNote) {
        appendPinnedFact(QLatin1Char('[') + time + QStringLiteral("] ") + message.content);
        m_state.showToast(QStringLiteral("Added to session context \u2713"));
        co_return;
    }

    // A question is tied to this object's lifetime, not to a session run: its answer is still
    // wanted when the session ends or another begins.
    const auto alive = m_lifetime.token();
    // Applied before each question, which can be asked without a session having handed over the
    // settings.
    applyBedrockSettings();
    if (m_kbDocuments.isEmpty()) {
        auto loading = loadKBDocuments(std::nullopt);
        co_await loading;
        if (!alive)
            co_return;
    }
    const QString context = m_state.buildSessionContext();
    // The selection is pure and may be long with a large knowledge base: it runs on the worker.
    auto selecting = m_worker.run([builder = m_kbContextBuilder, documents = m_kbDocuments,
                                   query = message.content + QLatin1Char(' ') + context] {
        return builder.selectContext(documents, query);
    });
    const QString kb = co_await selecting;
    if (!alive)
        co_return;

    std::optional<InsightCard> answer;
    std::exception_ptr failure;
    try {
        auto answering = m_engine.answerQuery(message.content, QString(), context, kb);
        answer = co_await answering;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            text = bedrockUserMessage(error, m_settings);
        } catch (...) {
        }
        qCWarning(lcBedrock).noquote() << "a question could not be answered:" << describeFailure(failure);
        // Unlike a failure in the detection cycle, this one leaves the AI availability flag alone,
        // even when it is permanent.
        m_state.showErrorCard(QStringLiteral("Question failed"), text, AppState::CardOrigin::userAction);
        co_return;
    }
    // Appended to what is current now, with or without a session.
    const QString body = answer->body;
    m_state.appendCard(std::move(*answer), true);
    // Pinned after the card is appended. A detection or compaction in flight keeps this fact,
    // because mergeCompaction() carries over what was added since its call began.
    appendPinnedFact(QLatin1Char('[') + time + QStringLiteral("] Q: ") + message.content + QStringLiteral(" | A: ")
                     + body);
}

} // namespace kestu
