/*
 * Builds the application's objects in dependency order, holds the observed fields and passes
 * session, audio, window and question requests to the collaborators. A setter stores its value
 * before it emits the signal, so a listener that reads the field back finds the new value. Simple
 * values are compared first, while lists and records are replaced and announced without a
 * comparison. Panel actions return through callbacks that test a lifetime token before they touch
 * this object. The session epoch ties coroutines to the run they were started for.
 */
#include "app/AppState.h"

#include "app/AudioControls.h"
#include "app/HotkeyManager.h"
#include "app/InsightLoop.h"
#include "app/SessionContext.h"
#include "app/SessionController.h"
#include "app/TranscriptionLoop.h"
#include "app/WindowCapture.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "audio/TranscriptionManager.h"
#include "core/AppPaths.h"
#include "core/LogCategories.h"
#include "core/SerialWorker.h"
#include "insight/BedrockClient.h"
#include "insight/KBContextBuilder.h"
#include "insight/ScreenshotManager.h"
#include "insight/TriggerEngine.h"
#include "model/SessionManager.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/LogindInhibitor.h"
#include "platform/whisper/WhisperEngineFactory.h"

#include <QTimer>
#include <QtGlobal>

namespace kestu {

namespace {

// Sets a field and tells whether it changed.
template<typename T>
bool assign(T& field, const T& value)
{
    // The comparison comes before the write, and its result tells the setter whether to emit. With
    // 60 stored, writing 60 returns false and stays silent, while writing 30 stores it and returns
    // true.
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

// ---- Construction ----------------------------------------------------------------------------

AppState::AppState(AppStateConfig config, QObject* parent)
    : QObject(parent)
    , m_durations(config.durations)
    , m_defaults(config.defaults ? *config.defaults : UserDefaults::standard())
    , m_settings(m_defaults)
    , m_activeProfile(PromptProfile::defaultProfile())
{
    // The owned objects that need nothing else.
    m_audioCaptureManager = std::make_unique<AudioCaptureManager>();
    m_micCaptureManager = std::make_unique<MicCaptureManager>();
    m_audioDeviceManager = std::make_unique<AudioDeviceManager>(m_defaults);
    // Must exist before the trigger engine and the insight loop below, which are both given a
    // reference to it.
    m_bedrockClient = std::make_unique<BedrockClient>(m_defaults);
    m_hudController = config.panels.makeOverlay();
    m_transcriptPanelController = config.panels.makeTranscriptPanel();
    m_screenshotManager = config.windowSystem ? std::make_unique<ScreenshotManager>(config.windowSystem)
                                              : std::make_unique<ScreenshotManager>();
    m_sessionManager = std::make_unique<SessionManager>(config.sessionsRoot);
    // Comes before the settings window, whose factory is handed a reference to this manager.
    m_hotkeyManager = std::make_unique<HotkeyManager>(m_defaults);
    m_queryInputController = config.panels.makeQueryInput();
    m_settingsWindowController = config.panels.makeSettingsWindow(*m_hotkeyManager);
    m_kbContextBuilder = std::make_unique<KBContextBuilder>();
    m_worker = std::make_unique<SerialWorker>(QStringLiteral("Kestu session"));

    // The application's data folder, where the speech models live.
    QString applicationSupport;
    // A folder given in the configuration is used as it stands. Only the default lookup is checked
    // for an empty result, and there qFatal() ends the process, because the speech managers below
    // need a folder.
    if (config.applicationSupport) {
        applicationSupport = *config.applicationSupport;
    } else {
        applicationSupport = AppPaths::dataFolder();
        if (applicationSupport.isEmpty())
            qFatal("[Kestu] Cannot locate the data directory ($XDG_DATA_HOME) — is the filesystem mounted?");
    }

    // Speech managers (system audio, then microphone) and the trigger engine. The two loops
    // decode at the same time, so their engines split the processors between them.
    constexpr int enginesDecodingAtOnce = 2;
    // Both transcription managers share this one factory. A factory from the configuration
    // replaces the whisper one entirely, so the environment settings are then not read.
    const std::shared_ptr<SpeechEngineFactory> speech = config.speechEngineFactory
        ? config.speechEngineFactory
        : std::make_shared<WhisperEngineFactory>(WhisperEngineFactory::Settings::fromEnvironment(enginesDecodingAtOnce));
    m_transcriptionManager = std::make_unique<TranscriptionManager>(applicationSupport, speech);
    m_micTranscriptionManager = std::make_unique<TranscriptionManager>(applicationSupport, speech);
    m_triggerEngine = std::make_unique<TriggerEngine>(*m_bedrockClient);
    // A preload that reports download progress is downloading the model files.
    const auto downloading = [this, alive = m_lifetime.token()](std::int64_t, std::int64_t) {
        // The token is tested first, because the flag may not be read once this object is gone. A
        // progress report that arrives when no models are loading is ignored. This callback only
        // ever raises the flag; lowering it is left to other callers of the setter.
        if (alive && m_isLoadingModels)
            setIsDownloadingModels(true);
    };
    m_transcriptionManager->onDownloadProgress = downloading;
    m_micTranscriptionManager->onDownloadProgress = downloading;

    // Watch the microphone list (the watch is set up on the device manager's worker).
    m_audioDeviceManager->startMonitoring();

    // The collaborators; the audio controls take the capture managers' callbacks.
    m_systemAudioLoop = std::make_unique<TranscriptionLoop>(
        *this,
        TranscriptionLoop::Source {m_audioCaptureManager->bufferManagerRef(), *m_transcriptionManager,
                                   TranscriptLine::Speaker::remote, QStringLiteral("Transcription")},
        m_durations.transcriptionCheckInterval);
    // Each loop pairs one capture buffer with its own transcription manager and the speaker its
    // lines are marked with: system audio is the remote side, the microphone the local side.
    m_micLoop = std::make_unique<TranscriptionLoop>(
        *this,
        TranscriptionLoop::Source {m_micCaptureManager->bufferManagerRef(), *m_micTranscriptionManager,
                                   TranscriptLine::Speaker::local, QStringLiteral("Mic transcription")},
        m_durations.transcriptionCheckInterval);
    m_insightLoop = std::make_unique<InsightLoop>(*this, *m_triggerEngine, *m_bedrockClient, *m_kbContextBuilder,
                                                  *m_worker, m_settings, m_durations);
    m_audioControls = std::make_unique<AudioControls>(*this, *m_audioCaptureManager, *m_micCaptureManager,
                                                      *m_audioDeviceManager, m_durations);
    m_windowCapture = std::make_unique<WindowCapture>(*this, *m_screenshotManager, *m_worker, m_durations);
    // Built after the other collaborators because it is given references to them. The system bus
    // is asked for an inhibitor only when the configuration brings none.
    m_sessionController = std::make_unique<SessionController>(
        *this,
        SessionController::Parts {*m_sessionManager, *m_screenshotManager, *m_transcriptionManager,
                                  *m_micTranscriptionManager, *m_systemAudioLoop, *m_micLoop, *m_insightLoop,
                                  *m_audioControls, *m_windowCapture, *m_hudController,
                                  *m_transcriptPanelController,
                                  config.inhibitor ? std::move(config.inhibitor) : LogindInhibitor::onSystemBus(),
                                  m_settings});

    // The window chosen in an earlier run.
    if (const auto windowID = m_settings.selectedWindowID())
        setSelectedWindowID(windowID);

    // The stored sessions and the profiles are loaded before the overlay is wired. The connections
    // made in wireOverlay() pass on later changes only and push no starting values.
    setPastSessions(m_sessionManager->listSessions());
    refreshAvailableProfiles();
    wireOverlay();
    wirePanels();
    registerShortcuts();
}

// Defined here because unique_ptr needs the complete types that the header only declares. Members
// are destroyed in reverse order of declaration, so the lifetime guard goes first and the
// collaborators go before the managers they refer to.
AppState::~AppState() = default;

// Closes a circle between state and overlay: a dismiss or pin in the overlay calls back into this
// object, which changes the card and emits activeCardsChanged, and that signal hands the whole
// list back to the overlay.
void AppState::wireOverlay()
{
    // The overlay shows the cards, the session flag and the loading flag as they are now.
    connect(this, &AppState::activeCardsChanged, this, [this] { m_hudController->updateCards(m_activeCards); });
    connect(this, &AppState::isSessionActiveChanged, this,
            [this] { m_hudController->updateSessionState(m_isSessionActive); });
    connect(this, &AppState::isLoadingModelsChanged, this,
            [this] { m_hudController->updateLoadingState(m_isLoadingModels); });
    // The callback holds a plain pointer to this object, so the token has to be tested before each
    // use of it.
    m_hudController->setOnDismiss([this, alive = m_lifetime.token()](const QUuid& id) {
        if (alive)
            dismissCard(id);
    });
    m_hudController->setOnTogglePin([this, alive = m_lifetime.token()](const QUuid& id) {
        if (alive)
            togglePinCard(id);
    });
}

void AppState::wirePanels()
{
    // Closing the transcript panel window hides it as its toggle does.
    m_transcriptPanelController->setOnClose([this, alive = m_lifetime.token()] {
        // Only the flag changes here. Unlike toggleTranscriptPanel(), this path does not call
        // hide(), since the window is already closing.
        if (alive)
            setIsTranscriptVisible(false);
    });
}

void AppState::registerShortcuts()
{
    connect(m_hotkeyManager.get(), &HotkeyManager::queryTriggered, this, &AppState::showQueryInput);
    connect(m_hotkeyManager.get(), &HotkeyManager::screenshotTriggered, this, &AppState::captureScreenshot);
}

// ---- Observed fields -------------------------------------------------------------------------

void AppState::setTriggerIntervalSeconds(int seconds)
{
    if (assign(m_triggerIntervalSeconds, seconds))
        Q_EMIT triggerIntervalSecondsChanged();
}

void AppState::setMicAudioLevel(float level)
{
    if (assign(m_micAudioLevel, level))
        Q_EMIT micAudioLevelChanged();
}

void AppState::setIsMicMuted(bool muted)
{
    // The capture manager gets the flag on every write, an equal one too, so a repeated call still
    // brings it into line. The signal waits until the capture has the flag, so a listener never
    // sees the two disagree.
    const bool changed = assign(m_isMicMuted, muted);
    m_micCaptureManager->setMuted(muted);
    if (changed)
        Q_EMIT isMicMutedChanged();
}

void AppState::setSystemAudioLevel(float level)
{
    if (assign(m_systemAudioLevel, level))
        Q_EMIT systemAudioLevelChanged();
}

void AppState::setIsSystemAudioMuted(bool muted)
{
    const bool changed = assign(m_isSystemAudioMuted, muted);
    // Follows the order of setIsMicMuted(): store, pass to the capture, then notify if the value
    // changed.
    m_audioCaptureManager->setMuted(muted);
    if (changed)
        Q_EMIT isSystemAudioMutedChanged();
}

void AppState::setIsDownloadingModels(bool downloading)
{
    if (assign(m_isDownloadingModels, downloading))
        Q_EMIT isDownloadingModelsChanged();
}

void AppState::setIsSessionActive(bool active)
{
    if (assign(m_isSessionActive, active))
        Q_EMIT isSessionActiveChanged();
}

void AppState::setCurrentSessionMetadata(std::optional<SessionData> metadata)
{
    // Must be read before the move overwrites the field. Going from empty to empty stays silent;
    // setting, replacing and clearing all notify, even when the new record equals the old one.
    const bool wasSet = m_currentSessionMetadata.has_value();
    m_currentSessionMetadata = std::move(metadata);
    if (wasSet || m_currentSessionMetadata)
        Q_EMIT currentSessionMetadataChanged();
}

void AppState::setIsLoadingModels(bool loading)
{
    if (assign(m_isLoadingModels, loading))
        Q_EMIT isLoadingModelsChanged();
}

void AppState::setAiEngineUnavailable(bool unavailable)
{
    if (assign(m_aiEngineUnavailable, unavailable))
        Q_EMIT aiEngineUnavailableChanged();
}

void AppState::setTranscriptLines(QList<TranscriptLine> lines)
{
    // The reset signal carries no row, so a view has to read the whole list again. Single changes
    // go through the row methods below.
    m_transcriptLines = std::move(lines);
    Q_EMIT transcriptLinesReset();
}

void AppState::appendTranscriptLine(TranscriptLine line)
{
    m_transcriptLines.append(std::move(line));
    // The row is worked out after the append: with three lines stored, the fourth makes the size 4
    // and the signal reports row 3.
    Q_EMIT transcriptLineAppended(int(m_transcriptLines.size()) - 1);
}

bool AppState::replaceTranscriptLine(const TranscriptLine& line)
{
    // Stops at the first line with this id. A further line with the same id would stay as it was,
    // whereas removeTranscriptLines() goes through the whole list.
    for (qsizetype row = 0; row < m_transcriptLines.size(); ++row) {
        if (m_transcriptLines[row].id == line.id) {
            m_transcriptLines[row] = line;
            Q_EMIT transcriptLineChanged(int(row));
            return true;
        }
    }
    return false;
}

int AppState::removeTranscriptLines(const QUuid& id)
{
    int removed = 0;
    // Runs from the end so that a removal does not shift rows still to be checked. If rows 1 and 3
    // of five match, the signals report 3 and then 1, and both numbers are right at the moment
    // they are sent. Going forward, removing row 1 would turn row 3 into row 2.
    for (qsizetype row = m_transcriptLines.size() - 1; row >= 0; --row) {
        if (m_transcriptLines[row].id == id) {
            m_transcriptLines.removeAt(row);
            ++removed;
            // Sent after the removal, once for each line, so a listener finds the list already one
            // line shorter and can follow row by row.
            Q_EMIT transcriptLineRemoved(int(row));
        }
    }
    return removed;
}

void AppState::setActiveCards(QList<InsightCard> cards)
{
    // Replaces the list whole; the connection made in wireOverlay() then passes it to the overlay.
    m_activeCards = std::move(cards);
    Q_EMIT activeCardsChanged();
}

void AppState::setSessionMemory(SessionMemory memory)
{
    m_sessionMemory = std::move(memory);
    Q_EMIT sessionMemoryChanged();
}

void AppState::setAvailableWindows(QList<WindowInfo> windows)
{
    m_availableWindows = std::move(windows);
    Q_EMIT availableWindowsChanged();
}

void AppState::setScreenshotCount(int count)
{
    if (assign(m_screenshotCount, count))
        Q_EMIT screenshotCountChanged();
}

void AppState::setSelectedWindowID(std::optional<std::uint32_t> windowID)
{
    const bool changed = assign(m_selectedWindowID, windowID);
    // Stored before the signal, so a listener that reads the settings finds the new choice. The
    // constructor also comes through here and writes back the value it has just read.
    m_settings.setSelectedWindowID(windowID);
    if (changed)
        Q_EMIT selectedWindowIDChanged();
}

void AppState::setCurrentSessionDir(std::optional<QUrl> folder)
{
    if (assign(m_currentSessionDir, folder))
        Q_EMIT currentSessionDirChanged();
}

void AppState::setStatusMessage(const QString& message)
{
    if (assign(m_statusMessage, message))
        Q_EMIT statusMessageChanged();
}

void AppState::setActiveProfile(PromptProfile profile)
{
    m_activeProfile = std::move(profile);
    Q_EMIT activeProfileChanged();
}

void AppState::setAvailableProfiles(QList<PromptProfile> profiles)
{
    m_availableProfiles = std::move(profiles);
    Q_EMIT availableProfilesChanged();
}

void AppState::setPastSessions(QList<SessionSummary> sessions)
{
    m_pastSessions = std::move(sessions);
    Q_EMIT pastSessionsChanged();
}

void AppState::setSelectedSession(std::optional<SessionSummary> session)
{
    // Uses the same rule as setCurrentSessionMetadata(): only a write from empty to empty is
    // silent.
    const bool wasSet = m_selectedSession.has_value();
    m_selectedSession = std::move(session);
    if (wasSet || m_selectedSession)
        Q_EMIT selectedSessionChanged();
}

void AppState::setIsTranscriptVisible(bool visible)
{
    if (assign(m_isTranscriptVisible, visible))
        Q_EMIT isTranscriptVisibleChanged();
}

void AppState::setIsLoadingThumbnails(bool loading)
{
    if (assign(m_isLoadingThumbnails, loading))
        Q_EMIT isLoadingThumbnailsChanged();
}

// ---- Shared operations -------------------------------------------------------------------------

AppState::SessionRun AppState::beginSessionRun()
{
    // Raising the epoch is what makes earlier runs stale. If it goes from 4 to 5, a coroutine
    // holding a run taken at 4 gets false from isCurrent(), and the run returned here carries 5.
    ++m_sessionEpoch;
    return currentRun();
}

int AppState::runningTranscriptionLoops() const
{
    // The count can stay above zero for a while after a session stops, because a cancelled loop
    // counts until its next turn.
    return m_systemAudioLoop->runningCount() + m_micLoop->runningCount();
}

void AppState::appendCard(InsightCard card, bool showOverlay)
{
    // The list reaches the overlay through the signal in either case; showOverlay only decides
    // whether the overlay is opened as well.
    m_activeCards.append(std::move(card));
    Q_EMIT activeCardsChanged();
    if (showOverlay)
        m_hudController->show();
}

void AppState::showErrorCard(const QString& title, const QString& body, CardOrigin origin)
{
    // A failure in the background after the session ended stays off the overlay.
    if (origin == CardOrigin::background && !m_isSessionActive)
        return;
    // Each call makes a card with a new id, so the same failure reported twice gives two cards
    // that can be dismissed separately.
    appendCard(InsightCard(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), title, body,
                           InsightCard::Source::error, QString(), false, false),
               true);
}

void AppState::dismissCard(const QUuid& id)
{
    // The method returns straight after the signal. A listener may replace the list while the
    // signal runs, and the loop's reference and iterators would then no longer be valid.
    for (InsightCard& card : m_activeCards) {
        if (card.id == id) {
            card.isDismissed = true;
            Q_EMIT activeCardsChanged();
            return;
        }
    }
}

void AppState::togglePinCard(const QUuid& id)
{
    // Opening the overlay happens inside the match, so an unknown id neither opens it nor emits
    // anything. As in dismissCard(), nothing touches the card after the signal.
    for (InsightCard& card : m_activeCards) {
        if (card.id == id) {
            // The panel opens first, so the store it shows gets the changed list.
            if (!m_hudController->hasPanel())
                m_hudController->show();
            card.isPinned = !card.isPinned;
            Q_EMIT activeCardsChanged();
            return;
        }
    }
}

void AppState::showToast(const QString& message)
{
    const QString previous = m_statusMessage;
    setStatusMessage(message);
    // This object is the timer's context, so the timer cannot fire after the state is destroyed
    // and the lambda needs no token. The text is compared first, so a different status set in the
    // meantime is left alone.
    QTimer::singleShot(m_durations.toastDuration, this, [this, message, previous] {
        if (m_statusMessage == message)
            setStatusMessage(previous);
    });
}

std::function<void(const SessionMessage&)> AppState::sessionMessageCallback()
{
    // The token covers a window that calls after this object is gone. The message is copied into
    // the timer's lambda because the caller's reference may not last until the next turn. The
    // returned task is dropped: a QCoro task starts at once and runs on without its handle.
    return [this, alive = m_lifetime.token()](const SessionMessage& message) {
        if (!alive)
            return;
        // Handled in a task of its own, one event-loop turn later.
        QTimer::singleShot(0, this, [this, message] { sendSessionMessage(message); });
    };
}

void AppState::showQueryInput()
{
    if (m_queryInputController->isVisible()) {
        m_queryInputController->hide();
        return;
    }
    // The session flag is passed as it is at opening; this method does not update an open window
    // when the session starts or stops.
    m_queryInputController->show(m_isSessionActive, sessionMessageCallback());
}

void AppState::captureScreenshot()
{
    m_windowCapture->captureSelectedWindow();
}

void AppState::toggleTranscriptPanel()
{
    if (m_isTranscriptVisible) {
        m_transcriptPanelController->hide();
        // The setter ignores an equal value, so a close callback that arrives for the same hide
        // does not notify a second time.
        setIsTranscriptVisible(false);
        return;
    }
    // The panel is given this object so that it can read the transcript and follow its row
    // signals.
    m_transcriptPanelController->show(*this);
    setIsTranscriptVisible(true);
    m_settings.setTranscriptPanelVisible(true);
}

void AppState::refreshAvailableProfiles()
{
    // The folder has to exist before the samples are written, and the samples before the listing,
    // so that a first run already shows them.
    PromptProfile::ensureDirectory();
    PromptProfile::createSampleProfiles();
    setAvailableProfiles(PromptProfile::listAvailable());
}

QString AppState::buildSessionContext() const
{
    // Reads the fields as they are at the call, so text built earlier does not include lines that
    // were added since.
    return SessionContext::build(m_isSessionActive, m_sessionMemory, m_transcriptLines);
}

bool AppState::isModelCorruptionError(const std::exception& error)
{
    return TranscriptionLoop::isModelCorruptionError(error);
}

SessionMemory AppState::mergeCompaction(const SessionMemory& current, const SessionMemory& sent,
                                        const SessionMemory& result)
{
    return InsightLoop::mergeCompaction(current, sent, result);
}

// ---- Handed to the collaborators ----------------------------------------------------------------

QCoro::Task<void> AppState::startSession()
{
    // The controller's task is handed straight to the caller, who can await it. No second
    // coroutine is created here, and the same holds for the other methods that return a task.
    return m_sessionController->start();
}

void AppState::stopSession()
{
    m_sessionController->stop();
}

void AppState::stopSessionSync()
{
    // Uses the controller's own path for quitting, not that of stopSession(). The delegate's
    // aboutToQuit handler calls this without checking for an active session, so the call can come
    // when none is running.
    m_sessionController->stopForQuit();
}

QCoro::Task<void> AppState::resumeSession(SessionSummary summary)
{
    // The summary is taken by value and moved on, so the coroutine does not depend on a variable
    // of the caller that may be gone after the first suspension.
    return m_sessionController->resume(std::move(summary));
}

void AppState::refreshPastSessions()
{
    m_sessionController->refreshPastSessions();
}

void AppState::renameSession(const SessionSummary& summary, const std::optional<QString>& name)
{
    m_sessionController->rename(summary, name);
}

void AppState::deleteSession(const SessionSummary& summary)
{
    m_sessionController->remove(summary);
}

void AppState::toggleMicMute()
{
    // Goes through the setter and not the field, so the microphone capture and the listeners both
    // learn of the change.
    setIsMicMuted(!m_isMicMuted);
}

void AppState::toggleSystemAudioMute()
{
    setIsSystemAudioMuted(!m_isSystemAudioMuted);
}

QCoro::Task<void> AppState::handleMicDeviceChange(std::optional<QString> uid)
{
    return m_audioControls->changeMicDevice(std::move(uid));
}

void AppState::refreshAvailableWindows()
{
    m_windowCapture->refreshAvailableWindows();
}

void AppState::refreshWindowsWithThumbnails()
{
    m_windowCapture->refreshWindowsWithThumbnails();
}

QCoro::Task<void> AppState::sendSessionMessage(SessionMessage message)
{
    // Reached directly or from the callback made by sessionMessageCallback(). The message is moved
    // along, so the insight loop's coroutine does not rely on the caller's copy.
    return m_insightLoop->sendSessionMessage(std::move(message));
}

} // namespace kestu
