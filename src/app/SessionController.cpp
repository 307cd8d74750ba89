/*
 * Takes a session from its folder and fresh state through capture to its saved files, keeping the
 * shared AppState in step with the audio, transcription, insight and panel parts. start() and
 * resume() fill the state differently and then meet in configureAndStartCapture(). A stop or a
 * newer start can come in while that chain waits at a co_await, so the SessionRun taken beforehand
 * is checked after the wait: a failed step rolls back, an overtaken one abandons. stop(),
 * stopForQuit() and a damaged model share teardown(), which ends the work before it writes the
 * files from the state.
 */
#include "app/SessionController.h"

#include "app/AudioControls.h"
#include "app/FailureText.h"
#include "app/InsightLoop.h"
#include "app/PanelServices.h"
#include "app/TranscriptionLoop.h"
#include "app/WindowCapture.h"
#include "audio/TranscriptionManager.h"
#include "core/Error.h"
#include "core/FileError.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "insight/ScreenshotManager.h"
#include "model/LoadedSession.h"
#include "model/SessionManager.h"
#include "model/SettingsStore.h"
#include "platform/dbus/LogindInhibitor.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>

namespace kestu {

namespace {

// The stored folder in a form two URLs of one folder share.
QString canonicalFolder(const QUrl& folder)
{
    const QFileInfo info(folder.toLocalFile());
    // canonicalFilePath() resolves symbolic links and dot segments but gives an empty string for a
    // path that does not exist. A missing folder is therefore compared by its cleaned absolute
    // path, where /a/b/../c becomes /a/c.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// An unset first folder matches nothing, so callers can pass the current session folder without
// testing it.
bool sameFolder(const std::optional<QUrl>& a, const QUrl& b)
{
    return a && canonicalFolder(*a) == canonicalFolder(b);
}

// These two names are part of every stored session: after a change, the queue and the images of
// earlier sessions would no longer be found.
const QString kPendingScreenshotsFolder = QStringLiteral("pending-screenshots");
const QString kScreenshotsFolder = QStringLiteral("screenshots");
const QString kSpeechEngineName = QStringLiteral("whisper.cpp");

} // namespace

SessionController::SessionController(AppState& state, Parts parts, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_parts(std::move(parts))
{
    connect(&m_parts.systemAudioLoop, &TranscriptionLoop::modelCorrupted, this, &SessionController::endOnDamagedModel);
    connect(&m_parts.micLoop, &TranscriptionLoop::modelCorrupted, this, &SessionController::endOnDamagedModel);
}

SessionController::~SessionController() = default;

// ---- Start ------------------------------------------------------------------------------------

QCoro::Task<void> SessionController::start()
{
    if (m_state.isSessionActive())
        co_return;
    // A new run makes an earlier start that is still waiting find that its own run is no longer
    // current.
    m_state.beginSessionRun();
    // Set before the first co_await, so a second start() or resume() that comes in during the wait
    // returns at its guard.
    m_state.setIsSessionActive(true);
    beginSessionActivity();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The record and its single segment share one start time and have no end time yet;
    // updateRecordCounts() closes both at the stop.
    m_state.setCurrentSessionMetadata(SessionData(QUuid::createUuid(), now, std::nullopt, 0, 0, 0, std::nullopt,
                                                  {SessionSegment(now, std::nullopt, 0, 0)}));
    m_state.setTranscriptLines({});
    m_state.setActiveCards({});
    m_state.setSessionMemory(SessionMemory());
    m_state.setPendingScreenshots({});
    m_state.setAiEngineUnavailable(false);
    m_state.setStatusMessage(QStringLiteral("Starting capture..."));
    // The session folder; a failure is reported and the stop tries again.
    m_sessionDirCreatedByStart = false;
    try {
        const QUrl folder = m_parts.sessions.createSession(now);
        m_state.setCurrentSessionDir(folder);
        // Reached only when createSession() did not throw, so the flag is true only while there is
        // a new folder that a rollback may delete.
        m_sessionDirCreatedByStart = true;
        useScreenshotFolder(folder);
    } catch (const Error& error) {
        // The start goes on without a folder, since capture works on the state alone;
        // saveSessionFiles() asks for the folder again with the same start time.
        qCWarning(lcSessions).noquote() << "the session folder could not be made:" << error.description();
        m_state.showErrorCard(QStringLiteral("Session folder failed"), error.description());
    }
    // The result is not used: by the time it is false, the step that failed has reported the
    // failure and undone the start, or has given way to a stop or a newer start.
    auto capture = configureAndStartCapture();
    co_await capture;
}

void SessionController::useScreenshotFolder(const QUrl& sessionFolder)
{
    m_parts.screenshots.setDirectory(QDir(sessionFolder.toLocalFile()).filePath(kScreenshotsFolder));
    // Counting begins at zero even in a resumed folder that already holds images. The stored
    // record is not affected, because saveSessionFiles() counts the folder's entries instead.
    m_parts.screenshots.resetCount();
    m_state.setScreenshotCount(0);
}

// Both tests are needed. After a plain stop the run is still the current one but the session is
// inactive; after a stop followed by a new start the session is active, but under another run.
bool SessionController::startStillWanted(const AppState::SessionRun& run) const
{
    return run.isCurrent() && m_state.isSessionActive();
}

void SessionController::abandonStart(const AppState::SessionRun& run, bool stopCaptures)
{
    // Stopped while the start waited: the stop saved the session; undo what the start opened.
    // When a newer start or resume runs, the managers and flags are its own.
    if (!run.isCurrent() || m_state.isSessionActive())
        return;
    if (stopCaptures)
        m_parts.audio.stopCaptures();
    // teardown() does not touch these two flags, so a start that was stopped while loading has to
    // clear them here or they would stay set.
    m_state.setIsLoadingModels(false);
    m_state.setIsDownloadingModels(false);
}

// The steps that return false have already rolled back or abandoned the start, so a false is just
// passed on. The profile load has no such wrapper, which is why its check stands in this method.
QCoro::Task<bool> SessionController::configureAndStartCapture()
{
    // Taken before the first co_await: read later, it could be the run of a newer start, and the
    // checks below would then pass for the wrong session.
    const AppState::SessionRun run = m_state.currentRun();
    applySessionSettings();
    m_state.setIsLoadingModels(true);
    m_parts.overlay.show();

    auto models = loadSpeechModels(run);
    if (!co_await models)
        co_return false;
    m_parts.windows.refreshAvailableWindows();

    auto profile = m_parts.insight.loadActiveProfile();
    co_await profile;
    if (!startStillWanted(run)) {
        abandonStart(run, false);
        co_return false;
    }
    // Comes after the check, so an overtaken start does not configure the engine under a newer
    // session.
    m_parts.insight.configureEngine();

    auto systemAudio = startSystemAudio(run);
    if (!co_await systemAudio)
        co_return false;
    auto microphone = startMicrophone(run);
    if (!co_await microphone)
        co_return false;

    // No co_await follows the check in startMicrophone(), so a stop on the UI thread cannot slip
    // in between that check and the started loops.
    startLoops();
    m_state.setIsLoadingModels(false);
    m_parts.overlay.show();
    showSessionPanels();
    co_return true;
}

void SessionController::applySessionSettings()
{
    const SettingsStore& settings = m_parts.settings;
    // An interval below one second would run the trigger loop without pause.
    std::int64_t interval = settings.triggerIntervalSeconds();
    // The range is tested in 64 bits before the cast to int: 4294967297 would otherwise narrow to
    // 1 and look valid. A value out of range is replaced by the default, not moved to the nearest
    // limit.
    if (interval < 1 || interval > std::numeric_limits<int>::max())
        interval = SettingsStore::Default::triggerIntervalSeconds;
    m_state.setTriggerIntervalSeconds(int(interval));
    m_parts.insight.applyBedrockSettings();
}

QCoro::Task<bool> SessionController::loadSpeechModels(AppState::SessionRun run)
{
    const QString whisperModel = m_parts.settings.whisperModel();
    const QString language = m_parts.settings.transcriptionLanguage();
    m_parts.systemAudioTranscriber.setModel(whisperModel);
    m_parts.micTranscriber.setModel(whisperModel);
    m_parts.systemAudioTranscriber.setLanguage(language);
    m_parts.micTranscriber.setLanguage(language);
    // One after the other: the microphone's model is loaded only when the first load has succeeded
    // and the session is still wanted.
    for (TranscriptionManager* manager : {&m_parts.systemAudioTranscriber, &m_parts.micTranscriber}) {
        // The exception is kept and looked at only after the check below, so a load that fails
        // after the user has stopped the session shows no error card.
        std::exception_ptr failure;
        try {
            auto preload = manager->preload();
            co_await preload;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!startStillWanted(run)) {
            abandonStart(run, false);
            co_return false;
        }
        if (failure) {
            const QString description = describeFailure(failure);
            qCWarning(lcSpeech).noquote() << "the speech model could not be loaded:" << description;
            m_state.showErrorCard(QStringLiteral("Model load failed"),
                                  QStringLiteral("Failed to load ") + kSpeechEngineName + QStringLiteral(": ")
                                      + description);
            m_state.setStatusMessage(QStringLiteral("Model load failed"));
            rollbackFailedStart(false);
            co_return false;
        }
    }
    m_state.setIsDownloadingModels(false);
    co_return true;
}

QCoro::Task<bool> SessionController::startSystemAudio(AppState::SessionRun run)
{
    std::exception_ptr failure;
    try {
        auto starting = m_parts.audio.startSystemAudio();
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!startStillWanted(run)) {
        // When the start succeeded, capture may have opened after the stop had already called
        // stopCaptures(), so it must be stopped here. When it threw, there is nothing of this
        // start to stop.
        abandonStart(run, !failure);
        co_return false;
    }
    if (failure) {
        const QString description = describeFailure(failure);
        qCWarning(lcAudio).noquote() << "the system audio did not start:" << description;
        m_state.showErrorCard(QStringLiteral("Audio capture failed"), description);
        m_state.setStatusMessage(QStringLiteral("Error: ") + description);
        rollbackFailedStart(true);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SessionController::startMicrophone(AppState::SessionRun run)
{
    auto starting = m_parts.audio.startMicrophone(run);
    const AudioControls::MicStart microphone = co_await starting;
    m_parts.audio.showCaptureStatus(microphone);
    // The microphone's outcome is shown but does not decide the result, so a session can run on
    // system audio alone. An overtaken start stops the captures, since system audio was already
    // started before this step.
    if (!startStillWanted(run)) {
        abandonStart(run, true);
        co_return false;
    }
    co_return true;
}

void SessionController::startLoops()
{
    // The microphone loop runs also without a microphone (its buffer stays empty).
    m_parts.systemAudioLoop.start();
    m_parts.micLoop.start();
    m_parts.insight.start();
    m_parts.windows.startRefreshLoop();
}

void SessionController::showSessionPanels()
{
    m_parts.transcriptPanel.show(m_state);
    m_state.setIsTranscriptVisible(true);
}

// Runs before any loop has started, so it cancels none and saves no files. The cards are left
// alone, which keeps the error card that explains the failure.
void SessionController::rollbackFailedStart(bool removeDir)
{
    m_state.setIsSessionActive(false);
    m_parts.screenshots.setDirectory(std::nullopt);
    m_state.setIsLoadingModels(false);
    m_state.setIsDownloadingModels(false);
    endSessionActivity();
    // Only a folder this start made; a resumed session's folder holds the stored session.
    const std::optional<QUrl> folder = m_state.currentSessionDir();
    if (removeDir && folder && m_sessionDirCreatedByStart)
        QDir(folder->toLocalFile()).removeRecursively();
    m_sessionDirCreatedByStart = false;
    // refreshPastSessions() and rename() take a set folder and record for the running session, so
    // both are cleared with the failed start.
    m_state.setCurrentSessionDir(std::nullopt);
    m_state.setCurrentSessionMetadata(std::nullopt);
}

void SessionController::beginSessionActivity()
{
    // The first and last arguments are logind's: a colon-separated list of what to hold off, and
    // the mode that holds it off until the lock is released. The lock is taken before the models
    // load, so a long load is covered too.
    m_sessionActivity = m_parts.inhibitor->inhibit(QStringLiteral("sleep:idle"), QStringLiteral("Kestu"),
                                                   QStringLiteral("Real-time audio transcription"),
                                                   QStringLiteral("block"));
}

void SessionController::endSessionActivity()
{
    // The pointer is emptied below, so a second call does nothing.
    if (!m_sessionActivity)
        return;
    m_sessionActivity->release();
    m_sessionActivity.reset();
}

// ---- Stop and saving --------------------------------------------------------------------------

void SessionController::stop()
{
    if (!m_state.isSessionActive())
        return;
    const TeardownOutcome outcome = teardown();
    m_parts.transcriptPanel.hide();
    m_state.setIsTranscriptVisible(false);
    m_parts.overlay.hide();
    // The status line shows one result, and a failed save outranks the note about files kept
    // aside.
    if (outcome.saveFailure)
        m_state.setStatusMessage(QStringLiteral("Session ended, but it could not be saved: ") + *outcome.saveFailure);
    else if (outcome.keptUnreadableFiles)
        m_state.setStatusMessage(QStringLiteral("Session ended; unreadable files kept aside in the session folder"));
    else
        m_state.setStatusMessage(QStringLiteral("Session ended"));
    // Comes after teardown() has cleared the folder and the record, so the ended session is listed
    // from its files and not passed on as the running one.
    refreshPastSessions();
    // Let the speech models go, unless a new session has begun by then.
    QTimer::singleShot(0, this, [this, run = m_state.currentRun()] {
        // The run was captured at the stop and is tested when the timer fires. If another session
        // was started and stopped in between, the unloading is left to that session's own stop.
        if (!run.isCurrent() || m_state.isSessionActive())
            return;
        m_parts.systemAudioTranscriber.unload();
        m_parts.micTranscriber.unload();
    });
}

void SessionController::stopForQuit()
{
    // Only the saving matters at a quit; the deferred unload of stop() would need an event loop
    // that goes on running.
    if (m_state.isSessionActive())
        teardown();
}

// The order matters. The session goes inactive first, so a start waiting at a co_await finds
// itself unwanted. The loops are cancelled and the captures stopped before the files are written,
// and the folder and record are cleared only afterwards because the saving reads them. The
// transcript and cards stay in the state until the next start or resume replaces them.
SessionController::TeardownOutcome SessionController::teardown()
{
    m_state.setIsSessionActive(false);
    m_parts.systemAudioLoop.cancel();
    m_parts.micLoop.cancel();
    m_parts.insight.cancel();
    endSessionActivity();
    m_parts.audio.stopCaptures();
    // Files of the resumed session that could not be read were moved aside, not overwritten.
    TeardownOutcome outcome;
    outcome.saveFailure = saveSessionFiles();
    outcome.keptUnreadableFiles = !m_parts.sessions.takeSetAsideFiles().isEmpty();
    m_parts.screenshots.setDirectory(std::nullopt);
    m_state.setCurrentSessionDir(std::nullopt);
    m_state.setCurrentSessionMetadata(std::nullopt);
    m_sessionDirCreatedByStart = false;
    return outcome;
}

std::optional<QString> SessionController::saveSessionFiles()
{
    // A start that could not make the folder tries once more now.
    if (!m_state.currentSessionDir()) {
        // Without a record there is no start time to make a folder with, so nothing is written and
        // no failure is reported. This is the case when a resume is stopped during its compaction.
        if (!m_state.currentSessionMetadata())
            return std::nullopt;
        try {
            m_state.setCurrentSessionDir(m_parts.sessions.createSession(m_state.currentSessionMetadata()->startTime));
        } catch (const Error& error) {
            qCWarning(lcSessions).noquote() << "the session folder could not be made:" << error.description();
            return error.description();
        }
    }
    const QUrl folder = *m_state.currentSessionDir();
    std::optional<QString> failure;
    // Runs one write by itself, so a failure does not keep the later files from being saved. If
    // the cards and the report both fail, both are logged and the description of the cards'
    // failure is returned.
    const auto attempt = [&failure](const std::function<void()>& write) {
        std::optional<QString> description;
        try {
            write();
        } catch (const Error& error) {
            description = error.description();
        } catch (const std::exception& error) {
            description = QString::fromUtf8(error.what());
        }
        if (!description)
            return;
        qCWarning(lcSessions).noquote() << "a session file could not be saved:" << *description;
        if (!failure)
            failure = description;
    };
    SessionManager& sessions = m_parts.sessions;
    const QList<TranscriptLine>& lines = m_state.transcriptLines();
    const QList<InsightCard>& cards = m_state.activeCards();
    const SessionMemory& memory = m_state.sessionMemory();
    attempt([&] { sessions.saveTranscriptJSON(lines, folder); });
    attempt([&] { sessions.saveCards(cards, folder); });
    attempt([&] { sessions.saveSessionMemory(memory, folder); });
    attempt([&] { sessions.saveReport(lines, cards, memory, folder); });
    const QDir screenshots(QDir(folder.toLocalFile()).filePath(kScreenshotsFolder));
    // Counted on disk, hidden entries included, so images from before a resume are part of the
    // total; a missing folder counts as 0.
    const qsizetype screenshotCount = screenshots.exists()
        ? screenshots.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size()
        : 0;
    if (m_state.currentSessionMetadata()) {
        // The record is written after this step because only now does it hold its end time and the
        // final counts.
        updateRecordCounts(screenshotCount);
        attempt([&] { sessions.saveMetadata(*m_state.currentSessionMetadata(), folder); });
    }
    // Written outside attempt(), so a queued image that cannot be kept is logged but does not make
    // the save count as failed.
    writePendingScreenshots(folder.toLocalFile());
    return failure;
}

void SessionController::updateRecordCounts(qsizetype screenshotCount)
{
    SessionData record = *m_state.currentSessionMetadata();
    const qsizetype lineCount = m_state.transcriptLines().size();
    const qsizetype cardCount = m_state.activeCards().size();
    record.endTime = QDateTime::currentDateTimeUtc();
    record.transcriptLineCount = lineCount;
    record.cardCount = cardCount;
    record.screenshotCount = screenshotCount;
    if (!record.segments.isEmpty()) {
        // The last segment gets the totals of the whole session: one resumed with 40 lines that
        // gains 10 closes its new segment with 50. Earlier segments are not changed.
        SessionSegment& last = record.segments.last();
        last.endTime = QDateTime::currentDateTimeUtc();
        last.transcriptLineCount = lineCount;
        last.cardCount = cardCount;
    }
    m_state.setCurrentSessionMetadata(std::move(record));
}

void SessionController::writePendingScreenshots(const QString& sessionFolder)
{
    // The folder always holds exactly the queue of this stop: no file of an earlier one stays.
    QDir pending(QDir(sessionFolder).filePath(kPendingScreenshotsFolder));
    if (pending.exists())
        pending.removeRecursively();
    const QList<QByteArray>& queue = m_state.pendingScreenshots();
    // Returning only after the removal above means that an empty queue leaves no folder, which
    // readPendingScreenshots() reads back as an empty queue.
    if (queue.isEmpty())
        return;
    QDir().mkpath(pending.path());
    for (qsizetype i = 0; i < queue.size(); ++i) {
        // The index in the name carries the queue order. The names are sorted as plain strings
        // when read back, so the order holds for up to ten images; 10.jpg would come before 2.jpg.
        QFile file(pending.filePath(QString::number(i) + QStringLiteral(".jpg")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(queue.at(i));
        else
            qCWarning(lcSessions).noquote() << "a queued screenshot could not be kept:" << file.errorString();
    }
}

// ---- Past sessions ----------------------------------------------------------------------------

void SessionController::refreshPastSessions()
{
    std::optional<SessionManager::RunningSession> running;
    // Both are required: a session whose folder could not be made has a record but no folder, and
    // is not passed on as running.
    if (m_state.currentSessionDir() && m_state.currentSessionMetadata())
        running = SessionManager::RunningSession{*m_state.currentSessionDir(), *m_state.currentSessionMetadata()};
    m_state.setPastSessions(m_parts.sessions.listSessions(running));
}

void SessionController::rename(const SessionSummary& summary, const std::optional<QString>& name)
{
    const bool running =
        m_state.currentSessionMetadata() && sameFolder(m_state.currentSessionDir(), summary.directoryURL);
    try {
        m_parts.sessions.renameSession(summary.directoryURL, name);
    } catch (const Error& error) {
        // A new session's folder holds its record only from its first stop: the name goes on
        // the running record alone, which every stop and quit writes.
        const auto* fileError = dynamic_cast<const FileError*>(&error);
        // Only a missing record of the running session is passed over. Any other error, or a
        // missing record of a stored session, ends the rename with a card and leaves the list as
        // it is.
        if (!running || !fileError || fileError->code() != FileError::Code::notFound) {
            qCWarning(lcSessions).noquote() << "the session could not be renamed:" << error.description();
            m_state.showErrorCard(QStringLiteral("Rename Failed"), error.description(),
                                  AppState::CardOrigin::userAction);
            return;
        }
    }
    // The running session keeps the new name when it is saved at its stop.
    if (running) {
        // Without this copy the next save would write the old name back over the record just
        // renamed on disk.
        SessionData record = *m_state.currentSessionMetadata();
        // An empty name is stored as no name, so both ways of clearing it leave the same record.
        record.displayName = name && !name->isEmpty() ? name : std::nullopt;
        m_state.setCurrentSessionMetadata(std::move(record));
    }
    refreshPastSessions();
}

void SessionController::remove(const SessionSummary& summary)
{
    // The running session's folder is never deleted.
    if (m_state.isSessionActive() && sameFolder(m_state.currentSessionDir(), summary.directoryURL))
        return;
    // The selection is matched by id and dropped before the deletion, so it does not point at a
    // session whose files are being removed.
    if (m_state.selectedSession() && m_state.selectedSession()->id() == summary.id())
        m_state.setSelectedSession(std::nullopt);
    try {
        m_parts.sessions.deleteSession(summary.directoryURL);
    } catch (const Error& error) {
        qCWarning(lcSessions).noquote() << "the session could not be deleted:" << error.description();
        return;
    }
    refreshPastSessions();
}

// ---- Resume -----------------------------------------------------------------------------------

QCoro::Task<void> SessionController::resume(SessionSummary summary)
{
    if (m_state.isSessionActive())
        co_return;
    const QUrl folder = summary.directoryURL;
    std::optional<LoadedSession> loaded;
    try {
        // Loaded before the state is touched: if this throws, no new run has begun and the state
        // keeps its transcript, cards and memory.
        loaded = m_parts.sessions.loadSession(folder);
    } catch (const Error& error) {
        qCWarning(lcSessions).noquote() << "the session could not be read back:" << error.description();
        m_state.showErrorCard(QStringLiteral("Resume failed"),
                              QStringLiteral("Failed to load session: ") + error.description(),
                              AppState::CardOrigin::userAction);
        co_return;
    }
    const AppState::SessionRun run = m_state.beginSessionRun();
    m_state.setIsSessionActive(true);
    beginSessionActivity();
    // Restored lines are never sent to a detection cycle again.
    m_state.setTranscriptLines(loaded->transcriptLines);
    m_state.setActiveCards(loaded->cards);
    SessionMemory memory = loaded->sessionMemory;
    // The index is one past the last restored line: with 120 lines, numbered 0 to 119, it is 120,
    // the place of the first new line.
    memory.lastEvaluatedLineIndex = loaded->transcriptLines.size();
    m_state.setSessionMemory(memory);
    // As a new start does, give the insight features a fresh chance.
    m_state.setAiEngineUnavailable(false);
    // Compaction of a long fact list; facts pinned meanwhile are kept.
    if (m_state.sessionMemory().newFacts.size() > 50) {
        // A snapshot of what is sent, for lists of 51 facts or more. The merge gets it together
        // with the memory as it stands after the wait, so changes made in between can be told
        // apart.
        const SessionMemory sent = m_state.sessionMemory();
        auto compaction = m_parts.insight.compactQuietly(sent);
        const std::optional<SessionMemory> compacted = co_await compaction;
        // The folder and the record are not set yet, so a stop during the wait has written nothing
        // and the stored session's files are unchanged. No capture is open either, hence the
        // false.
        if (!startStillWanted(run)) {
            abandonStart(run, false);
            co_return;
        }
        // Without a result the memory keeps its full list and the resume goes on.
        if (compacted)
            m_state.setSessionMemory(InsightLoop::mergeCompaction(m_state.sessionMemory(), sent, *compacted));
    }
    // The screenshots still queued at the last stop (their folder goes once capture runs; an
    // empty one stays as it is).
    m_state.setPendingScreenshots(readPendingScreenshots(folder.toLocalFile()));
    // Works on the lists in the state rather than the loaded ones, so a line or card added during
    // the compaction wait is not lost.
    m_state.setTranscriptLines(relinkCardLines(m_state.transcriptLines(), m_state.activeCards()));
    SessionData metadata = loaded->metadata;
    // The new segment stays open until the stop; the segments before it keep their times and
    // counts.
    metadata.segments.append(SessionSegment(QDateTime::currentDateTimeUtc(), std::nullopt, 0, 0));
    m_state.setCurrentSessionMetadata(std::move(metadata));
    m_sessionDirCreatedByStart = false;
    m_state.setCurrentSessionDir(folder);
    m_state.setSelectedSession(std::nullopt);
    m_state.setStatusMessage(QStringLiteral("Resuming session..."));
    useScreenshotFolder(folder);

    auto capture = configureAndStartCapture();
    const bool running = co_await capture;
    // Until capture runs, the files are kept so that a resume that is rolled back can be tried
    // again with the same queue. From here on the queue in the state counts, and the stop writes
    // it out anew.
    if (running && run.isCurrent()) {
        QDir pending(QDir(folder.toLocalFile()).filePath(kPendingScreenshotsFolder));
        if (!pending.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            pending.removeRecursively();
    }
}

QList<QByteArray> SessionController::readPendingScreenshots(const QString& sessionFolder) const
{
    const QDir pending(QDir(sessionFolder).filePath(kPendingScreenshotsFolder));
    if (!pending.exists())
        return {};
    // Everything is listed, not only names ending in .jpg, so a stray entry is logged by the
    // checks below instead of being passed over in silence.
    QStringList names = pending.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());  // plain string order: 0.jpg ... 4.jpg
    QList<QByteArray> images;
    for (const QString& name : std::as_const(names)) {
        QByteArray bytes;
        try {
            bytes = FileIO::readAll(pending.filePath(name));  // regular files only: never a FIFO or a device
        } catch (const Error& error) {
            qCWarning(lcSessions).noquote() << "a queued screenshot could not be read:" << error.description();
            continue;
        }
        // Only real JPEG images: anything else would fail every detection cycle it is sent with.
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, "jpeg");
        if (reader.read().isNull()) {
            qCWarning(lcSessions).noquote() << "a queued screenshot is not a JPEG image and is left out:" << name;
            continue;
        }
        // The bytes are kept as they were read; the decoded picture served only as a test, so
        // nothing is compressed a second time.
        images.append(bytes);
    }
    // Keeps the end of the queue: with two images over the limit, mid(2) drops the first two.
    if (images.size() > SessionMemory::maxScreenshotsPerCycle)
        images = images.mid(images.size() - SessionMemory::maxScreenshotsPerCycle);
    return images;
}

QList<TranscriptLine> SessionController::relinkCardLines(QList<TranscriptLine> lines, const QList<InsightCard>& cards)
{
    for (TranscriptLine& line : lines) {
        if (line.speaker != TranscriptLine::Speaker::card)
            continue;
        // The title is the only tie between a card line and its card. If two cards share a title,
        // the lines with that text all link to the first one.
        const auto card = std::find_if(cards.cbegin(), cards.cend(),
                                       [&line](const InsightCard& c) { return c.title == line.text; });
        // A line whose card is no longer there loses its old link, so it cannot point to an id
        // that is not in the list.
        line.linkedCardId = card != cards.cend() ? std::optional<QUuid>(card->id) : std::nullopt;
    }
    return lines;
}

// ---- Damaged models ---------------------------------------------------------------------------

void SessionController::endOnDamagedModel()
{
    m_state.showErrorCard(QStringLiteral("Model corrupted"),
                          QStringLiteral("Model files corrupted. Please quit and restart the app to re-download."));
    m_state.setStatusMessage(QStringLiteral("Model corrupted"));
    if (m_state.isSessionActive()) {
        // Calls teardown() and not stop(), which would hide the overlay with its card and replace
        // the status text set above.
        teardown();
        refreshPastSessions();
    } else {
        // A report can also arrive when no session is active; there is then nothing to save, and
        // only the captures are stopped.
        m_parts.audio.stopCaptures();
    }
}

} // namespace kestu
