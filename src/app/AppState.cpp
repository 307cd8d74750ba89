#include "app/AppState.h"

#include "app/HotkeyManager.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "audio/TranscriptionManager.h"
#include "core/LoopCancellation.h"
#include "core/SerialWorker.h"
#include "insight/BedrockClient.h"
#include "insight/KBContextBuilder.h"
#include "insight/ScreenshotManager.h"
#include "insight/TriggerEngine.h"
#include "model/SessionManager.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/LogindInhibitor.h"
#include "platform/whisper/SpeechEngineError.h"

#include <QStandardPaths>
#include <QTimer>
#include <QtGlobal>

#include <limits>

namespace kestu {

namespace {

// Sets a field and tells whether it changed.
template<typename T>
bool assign(T& field, const T& value)
{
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
    , m_inhibitor(config.inhibitor ? std::move(config.inhibitor) : LogindInhibitor::onSystemBus())
    , m_activeProfile(PromptProfile::defaultProfile())
{
    // 1. The owned objects that need nothing else.
    m_audioCaptureManager = std::make_unique<AudioCaptureManager>();
    m_micCaptureManager = std::make_unique<MicCaptureManager>();
    m_audioDeviceManager = std::make_unique<AudioDeviceManager>(m_defaults);
    m_bedrockClient = std::make_unique<BedrockClient>(m_defaults);
    m_hudController = config.panels.makeOverlay();
    m_transcriptPanelController = config.panels.makeTranscriptPanel();
    m_screenshotManager = config.windowSystem ? std::make_unique<ScreenshotManager>(config.windowSystem)
                                              : std::make_unique<ScreenshotManager>();
    m_sessionManager = std::make_unique<SessionManager>(config.sessionsRoot);
    m_hotkeyManager = std::make_unique<HotkeyManager>(m_defaults);
    m_queryInputController = config.panels.makeQueryInput();
    m_settingsWindowController = config.panels.makeSettingsWindow(*m_hotkeyManager);
    m_kbContextBuilder = std::make_unique<KBContextBuilder>();
    m_worker = std::make_unique<SerialWorker>(QStringLiteral("Kestu session"));

    // 2. The application's data folder.
    QString applicationSupport;
    if (config.applicationSupport) {
        applicationSupport = *config.applicationSupport;
    } else {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (dataHome.isEmpty())
            qFatal("[Kestu] Cannot locate the data directory ($XDG_DATA_HOME) — is the filesystem mounted?");
        applicationSupport = dataHome + QStringLiteral("/Kestu");
    }

    // 3. Speech managers (system audio, then microphone) and the trigger engine.
    m_transcriptionManager = std::make_unique<TranscriptionManager>(applicationSupport, config.speechEngineFactory);
    m_micTranscriptionManager = std::make_unique<TranscriptionManager>(applicationSupport, config.speechEngineFactory);
    m_triggerEngine = std::make_unique<TriggerEngine>(*m_bedrockClient);
    // A preload that reports download progress is downloading the model files.
    const auto downloading = [this, alive = m_lifetime.token()](std::int64_t, std::int64_t) {
        if (alive && m_isLoadingModels)
            setIsDownloadingModels(true);
    };
    m_transcriptionManager->onDownloadProgress = downloading;
    m_micTranscriptionManager->onDownloadProgress = downloading;

    // 4. Watch the microphone list.
    m_audioDeviceManager->startMonitoring();

    // 5-7. Callbacks of the device manager and the capture managers. They run on the UI thread
    // and do nothing once this state is gone.
    m_audioDeviceManager->onSelectedDeviceDisconnected = [this, alive = m_lifetime.token()](const QString& uid) {
        if (alive)
            handleSelectedMicLost(uid);
    };
    m_audioCaptureManager->onStreamStopped = [this, alive = m_lifetime.token()] {
        if (alive)
            handleSystemAudioStreamStopped();
    };
    m_micCaptureManager->onStreamStopped = [this, alive = m_lifetime.token()] {
        if (alive)
            handleMicStreamStopped();
    };
    m_micCaptureManager->onAudioLevelChanged = [this, alive = m_lifetime.token()](float level) {
        if (alive)
            setMicAudioLevel(level);
    };
    m_audioCaptureManager->onAudioLevelChanged = [this, alive = m_lifetime.token()](float level) {
        if (alive)
            setSystemAudioLevel(level);
    };

    // 8. The window chosen in an earlier run.
    if (const auto windowID = m_settings.selectedWindowID())
        setSelectedWindowID(windowID);

    // 9. Past sessions.
    setPastSessions(m_sessionManager->listSessions());

    // 10. Prompt profiles.
    refreshAvailableProfiles();

    // 11. The overlay's card callbacks.
    m_hudController->setOnDismiss([this, alive = m_lifetime.token()](const QUuid& id) {
        if (alive)
            dismissCard(id);
    });
    m_hudController->setOnTogglePin([this, alive = m_lifetime.token()](const QUuid& id) {
        if (alive)
            togglePinCard(id);
    });

    // 12. Global shortcuts.
    registerShortcuts();
}

AppState::~AppState()
{
    // Loops still suspended see the lifetime guard and end without touching this state.
    for (const auto& task : std::as_const(m_transcriptionTasks))
        task->cancel();
    if (m_triggerTask)
        m_triggerTask->cancel();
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
    m_transcriptLines = std::move(lines);
    Q_EMIT transcriptLinesReset();
}

void AppState::appendTranscriptLine(TranscriptLine line)
{
    m_transcriptLines.append(std::move(line));
    Q_EMIT transcriptLineAppended(int(m_transcriptLines.size()) - 1);
}

bool AppState::replaceTranscriptLine(const TranscriptLine& line)
{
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
    for (qsizetype row = m_transcriptLines.size() - 1; row >= 0; --row) {
        if (m_transcriptLines[row].id == id) {
            m_transcriptLines.removeAt(row);
            ++removed;
            Q_EMIT transcriptLineRemoved(int(row));
        }
    }
    return removed;
}

void AppState::setActiveCards(QList<InsightCard> cards)
{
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
    try {
        if (windowID)
            m_defaults.set(SettingsStore::Key::selectedWindowID, std::int64_t(*windowID));
        else
            m_defaults.remove(SettingsStore::Key::selectedWindowID);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Kestu: the window choice could not be stored:" << error.what();
    }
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

// ---- Small shared operations -------------------------------------------------------------------

void AppState::pushCardsToOverlay()
{
    m_hudController->updateCards(m_activeCards);
}

void AppState::appendCard(InsightCard card, bool showOverlay)
{
    m_activeCards.append(std::move(card));
    Q_EMIT activeCardsChanged();
    pushCardsToOverlay();
    if (showOverlay)
        m_hudController->show();
}

void AppState::showErrorCard(const QString& title, const QString& body, CardOrigin origin)
{
    // A failure in the background after the session ended stays off the overlay.
    if (origin == CardOrigin::background && !m_isSessionActive)
        return;
    appendCard(InsightCard(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), title, body,
                           InsightCard::Source::error, QString(), false, false),
               true);
}

void AppState::dismissCard(const QUuid& id)
{
    for (InsightCard& card : m_activeCards) {
        if (card.id == id) {
            card.isDismissed = true;
            Q_EMIT activeCardsChanged();
            pushCardsToOverlay();
            return;
        }
    }
}

void AppState::togglePinCard(const QUuid& id)
{
    for (InsightCard& card : m_activeCards) {
        if (card.id == id) {
            card.isPinned = !card.isPinned;
            Q_EMIT activeCardsChanged();
            if (!m_hudController->hasPanel())
                m_hudController->show();
            pushCardsToOverlay();
            return;
        }
    }
}

std::function<void(const SessionMessage&)> AppState::sessionMessageCallback()
{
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
    m_queryInputController->show(m_isSessionActive, sessionMessageCallback());
}

void AppState::captureScreenshot()
{
    if (!m_selectedWindowID) {
        showErrorCard(QStringLiteral("No window selected"), QStringLiteral("Pick a window from the menu bar first."),
                      CardOrigin::userAction);
        return;
    }
    const std::uint32_t windowID = *m_selectedWindowID;
    const bool listed = std::any_of(m_availableWindows.cbegin(), m_availableWindows.cend(),
                                    [windowID](const WindowInfo& window) { return window.id == windowID; });
    if (!listed) {
        showErrorCard(QStringLiteral("Window unavailable"),
                      QStringLiteral("Selected window is no longer available. Refresh the list."),
                      CardOrigin::userAction);
        setSelectedWindowID(std::nullopt);
        return;
    }
    captureWindow(windowID);
}

void AppState::toggleTranscriptPanel()
{
    if (m_isTranscriptVisible) {
        m_transcriptPanelController->hide();
        setIsTranscriptVisible(false);
        return;
    }
    m_transcriptPanelController->setOnClose([this, alive = m_lifetime.token()] {
        if (alive)
            setIsTranscriptVisible(false);
    });
    m_transcriptPanelController->show(*this);
    setIsTranscriptVisible(true);
    try {
        m_defaults.set(SettingsStore::Key::transcriptPanelVisible, true);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Kestu: the transcript panel state could not be stored:" << error.what();
    }
}

void AppState::refreshAvailableProfiles()
{
    PromptProfile::ensureDirectory();
    PromptProfile::createSampleProfiles();
    setAvailableProfiles(PromptProfile::listAvailable());
}

void AppState::stopSessionSync()
{
    if (m_isSessionActive)
        teardownSession();
}

bool AppState::isModelCorruptionError(const std::exception& error)
{
    if (const auto* speech = dynamic_cast<const SpeechEngineError*>(&error);
        speech && speech->code() == SpeechEngineError::Code::modelDamaged)
        return true;
    const auto* described = dynamic_cast<const Error*>(&error);
    const QString text = (described ? described->description() : QString::fromUtf8(error.what())).toLower();
    return text.contains(QLatin1String("tokenizer")) || text.contains(QLatin1String(".incomplete"))
        || text.contains(QLatin1String("configuration file missing"));
}

SessionMemory AppState::mergeCompaction(const SessionMemory& current, const SessionMemory& sent,
                                        const SessionMemory& result)
{
    // The facts added meanwhile: normally appended after those sent; when the list was
    // replaced meanwhile, every fact the call did not see.
    const auto addedSince = [](const QStringList& now, const QStringList& before) {
        if (now.size() >= before.size() && std::equal(before.cbegin(), before.cend(), now.cbegin()))
            return now.mid(before.size());
        QStringList added;
        for (const QString& fact : now) {
            if (!before.contains(fact))
                added.append(fact);
        }
        return added;
    };
    SessionMemory merged = current;
    merged.pinnedFacts = result.pinnedFacts + addedSince(current.pinnedFacts, sent.pinnedFacts);
    merged.newFacts = result.newFacts + addedSince(current.newFacts, sent.newFacts);
    return merged;
}

// ---- Session lifecycle -------------------------------------------------------------------------

QCoro::Task<void> AppState::startSession()
{
    co_return;
}

QCoro::Task<bool> AppState::configureAndStartCapture()
{
    co_return false;
}

QCoro::Task<void> AppState::resumeSession(SessionSummary summary)
{
    Q_UNUSED(summary);
    co_return;
}

void AppState::stopSession()
{
    if (!m_isSessionActive)
        return;
    teardownSession();
    m_transcriptPanelController->hide();
    setIsTranscriptVisible(false);
    m_hudController->hide();
    setStatusMessage(QStringLiteral("Session ended"));
    refreshPastSessions();
}

std::optional<QString> AppState::teardownSession()
{
    setIsSessionActive(false);
    m_hudController->updateSessionState(false);
    for (const auto& task : std::as_const(m_transcriptionTasks))
        task->cancel();
    m_transcriptionTasks.clear();
    if (m_triggerTask) {
        m_triggerTask->cancel();
        m_triggerTask.reset();
    }
    endSessionActivity();
    m_audioCaptureManager->stopCapture();
    m_micCaptureManager->stopCapture();
    std::optional<QString> failure = saveSessionArtifacts();
    setCurrentSessionDir(std::nullopt);
    setCurrentSessionMetadata(std::nullopt);
    return failure;
}

std::optional<QString> AppState::saveSessionArtifacts()
{
    return std::nullopt;
}

void AppState::refreshPastSessions()
{
    setPastSessions(m_sessionManager->listSessions());
}

void AppState::renameSession(const SessionSummary& summary, const std::optional<QString>& name)
{
    Q_UNUSED(summary);
    Q_UNUSED(name);
}

void AppState::deleteSession(const SessionSummary& summary)
{
    Q_UNUSED(summary);
}

void AppState::beginSessionActivity()
{
    m_sessionActivity = m_inhibitor->inhibit(QStringLiteral("sleep:idle"), QStringLiteral("Kestu"),
                                             QStringLiteral("Real-time audio transcription"), QStringLiteral("block"));
}

void AppState::endSessionActivity()
{
    if (!m_sessionActivity)
        return;
    m_sessionActivity->release();
    m_sessionActivity.reset();
}

// The live-session operations (audio controls and capture recovery, global shortcuts, the
// trigger and window-list loops, window lists and captures, questions and notes) are in
// AppStateLive.cpp.

} // namespace kestu
