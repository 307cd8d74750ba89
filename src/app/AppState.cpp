#include "app/AppState.h"

#include "app/HotkeyManager.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "audio/TranscriptionManager.h"
#include "core/AppPaths.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "core/LoopCancellation.h"
#include "core/SerialWorker.h"
#include "insight/BedrockClient.h"
#include "insight/KBContextBuilder.h"
#include "insight/KBLoader.h"
#include "insight/ScreenshotManager.h"
#include "insight/TriggerEngine.h"
#include "model/LoadedSession.h"
#include "model/SessionManager.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/LogindInhibitor.h"
#include "platform/whisper/SpeechEngineError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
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
        applicationSupport = AppPaths::dataFolder();
        if (applicationSupport.isEmpty())
            qFatal("[Kestu] Cannot locate the data directory ($XDG_DATA_HOME) — is the filesystem mounted?");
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

    // 4. Watch the microphone list (the watch is set up on the device manager's worker).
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
    m_settings.setTranscriptPanelVisible(true);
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

// ---- Session start -----------------------------------------------------------------------------

namespace {

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The stored folder in a form two URLs of one folder share.
QString canonicalFolder(const QUrl& folder)
{
    const QFileInfo info(folder.toLocalFile());
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

const QString kPendingScreenshotsFolder = QStringLiteral("pending-screenshots");
const QString kScreenshotsFolder = QStringLiteral("screenshots");
const QString kSpeechEngineName = QStringLiteral("whisper.cpp");

} // namespace

QCoro::Task<void> AppState::startSession()
{
    // 1.
    if (m_isSessionActive)
        co_return;
    raiseSessionEpoch();
    // 2.
    setIsSessionActive(true);
    m_hudController->updateSessionState(true);
    // 3.
    beginSessionActivity();
    // 4.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    setCurrentSessionMetadata(SessionData(QUuid::createUuid(), now, std::nullopt, 0, 0, 0, std::nullopt,
                                          {SessionSegment(now, std::nullopt, 0, 0)}));
    // 5.
    setTranscriptLines({});
    setActiveCards({});
    pushCardsToOverlay();
    // 6.
    setSessionMemory(SessionMemory());
    setPendingScreenshots({});
    setAiEngineUnavailable(false);
    // 7.
    setStatusMessage(QStringLiteral("Starting capture..."));
    // 8. The session folder; a failure is reported and the stop tries again.
    m_sessionDirCreatedByStart = false;
    try {
        const QUrl folder = m_sessionManager->createSession(now);
        setCurrentSessionDir(folder);
        m_sessionDirCreatedByStart = true;
        m_screenshotManager->setDirectory(QDir(folder.toLocalFile()).filePath(kScreenshotsFolder));
        m_screenshotManager->resetCount();
        setScreenshotCount(0);
    } catch (const Error& error) {
        showErrorCard(QStringLiteral("Session folder failed"), error.description());
    }
    // 9.
    auto capture = configureAndStartCapture();
    co_await capture;
}

bool AppState::startStillWanted(const SessionRun& run) const
{
    return run.isCurrent() && m_isSessionActive;
}

void AppState::abandonStart(const SessionRun& run, bool stopCaptures)
{
    // Stopped while the start waited: the stop saved the session; undo what the start opened.
    // When a newer start or resume runs, the managers and flags are its own.
    if (!run.isCurrent() || m_isSessionActive)
        return;
    if (stopCaptures) {
        m_audioCaptureManager->stopCapture();
        m_micCaptureManager->stopCapture();
    }
    setIsLoadingModels(false);
    setIsDownloadingModels(false);
    m_hudController->updateLoadingState(false);
}

QCoro::Task<bool> AppState::configureAndStartCapture()
{
    const SessionRun run = currentRun();
    // 1. Settings. An interval below one second would run the trigger loop without pause.
    std::int64_t interval = m_settings.triggerIntervalSeconds();
    if (interval < 1 || interval > std::numeric_limits<int>::max())
        interval = SettingsStore::Default::triggerIntervalSeconds;
    setTriggerIntervalSeconds(int(interval));
    const QString whisperModel = m_settings.whisperModel();
    const QString language = m_settings.transcriptionLanguage();
    // 2.
    m_bedrockClient->applySettings(m_settings.awsProfile(), m_settings.awsRegion(), m_settings.generationModel(),
                                   m_settings.detectionModel());
    // 3.
    setIsLoadingModels(true);
    m_hudController->updateLoadingState(true);
    m_hudController->show();
    // 4.
    m_transcriptionManager->setModel(whisperModel);
    m_micTranscriptionManager->setModel(whisperModel);
    m_transcriptionManager->setLanguage(language);
    m_micTranscriptionManager->setLanguage(language);
    // 5. Both speech models, system audio first.
    for (TranscriptionManager* manager : {m_transcriptionManager.get(), m_micTranscriptionManager.get()}) {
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
            showErrorCard(QStringLiteral("Model load failed"),
                          QStringLiteral("Failed to load ") + kSpeechEngineName + QStringLiteral(": ") + describe(failure));
            setStatusMessage(QStringLiteral("Model load failed"));
            rollbackFailedStart(false);
            co_return false;
        }
    }
    setIsDownloadingModels(false);
    // 6.
    refreshAvailableWindows();
    // 7.
    auto profile = loadActiveProfile();
    co_await profile;
    if (!startStillWanted(run)) {
        abandonStart(run, false);
        co_return false;
    }
    // 8.
    m_triggerEngine->configure(m_activeProfile, int(m_settings.confidenceThreshold()),
                               double(m_settings.cooldownSeconds()));
    // 9.
    m_triggerEngine->setLastCardFiredAt(m_sessionMemory.lastCardFiredAt);
    // 10. System audio.
    std::exception_ptr captureFailure;
    try {
        auto start = m_audioCaptureManager->startCapture();
        co_await start;
    } catch (...) {
        captureFailure = std::current_exception();
    }
    if (!startStillWanted(run)) {
        abandonStart(run, !captureFailure);
        co_return false;
    }
    if (captureFailure) {
        const QString description = describe(captureFailure);
        showErrorCard(QStringLiteral("Audio capture failed"), description);
        setStatusMessage(QStringLiteral("Error: ") + description);
        rollbackFailedStart(true);
        co_return false;
    }
    // 11.
    m_audioCaptureManager->setMuted(m_isSystemAudioMuted);
    // 12.
    auto mic = startMicCapture();
    co_await mic;
    if (!startStillWanted(run)) {
        abandonStart(run, true);
        co_return false;
    }
    // 13. Both loops; the microphone loop also without a microphone (its buffer stays empty).
    startTranscriptionLoop();
    startMicTranscriptionLoop();
    // 14.
    m_triggerTask = std::make_shared<LoopCancellation>();
    startTriggerLoop(m_triggerTask);
    // 15.
    startWindowRefreshLoop();
    // 16.
    setIsLoadingModels(false);
    m_hudController->updateLoadingState(false);
    // 17.
    m_hudController->show();
    pushCardsToOverlay();
    // 18.
    m_transcriptPanelController->setOnClose([this, alive = m_lifetime.token()] {
        if (alive)
            setIsTranscriptVisible(false);
    });
    m_transcriptPanelController->show(*this);
    setIsTranscriptVisible(true);
    co_return true;
}

QCoro::Task<void> AppState::loadActiveProfile()
{
    // 1.
    PromptProfile::ensureDirectory();
    PromptProfile::createSampleProfiles();
    // 2-3.
    std::optional<PromptProfile> profile = PromptProfile::load(m_settings.selectedProfileName());
    setActiveProfile(profile ? *profile : PromptProfile::defaultProfile());
    // 4.
    m_triggerEngine->setProfile(m_activeProfile);
    // 5.
    auto documents = loadKBDocuments(m_activeProfile.kbPath);
    co_await documents;
}

QCoro::Task<void> AppState::loadKBDocuments(std::optional<QString> overridePath)
{
    const auto alive = m_lifetime.token();
    // 1-2.
    const QString path = FileIO::expandTilde(overridePath ? *overridePath : m_settings.kbPath());
    QList<KBDocument> documents;
    try {
        auto loading = m_worker->run([path] {
            // 3. A missing folder is made for the user to fill; a failure changes nothing.
            if (!QFileInfo::exists(path))
                QDir().mkpath(path);
            // 4.
            return KBLoader(path).loadFiles();
        });
        documents = co_await loading;
    } catch (const std::exception&) {
        documents.clear();
    }
    if (alive)
        m_kbDocuments = std::move(documents);
}

QCoro::Task<void> AppState::startMicCapture()
{
    const SessionRun run = currentRun();
    // 1. (The saved choice is known once the device list has first been read.)
    auto devices = m_audioDeviceManager->ready();
    co_await devices;
    if (!startStillWanted(run))
        co_return;
    const std::optional<QString> uid = m_audioDeviceManager->selectedDeviceUID();
    // 2.
    auto asking = m_micCaptureManager->requestPermission();
    const bool granted = co_await asking;
    if (!startStillWanted(run))
        co_return;
    // 3.
    if (!granted) {
        setStatusMessage(QStringLiteral("Capturing audio (no mic)..."));
        co_return;
    }
    // 4. The chosen device (the capture itself falls back to the default when it is gone).
    bool started = false;
    try {
        auto starting = m_micCaptureManager->startCapture(uid);
        co_await starting;
        started = true;
    } catch (const std::exception&) {
    }
    if (!startStillWanted(run))
        co_return;
    if (started) {
        m_micCaptureManager->setMuted(m_isMicMuted);
        setStatusMessage(QStringLiteral("Capturing audio + mic..."));
        co_return;
    }
    // 5. Once more on the default device.
    try {
        auto starting = m_micCaptureManager->startCapture(std::nullopt);
        co_await starting;
        started = true;
    } catch (const std::exception&) {
    }
    if (!startStillWanted(run))
        co_return;
    if (started) {
        m_micCaptureManager->setMuted(m_isMicMuted);
        setStatusMessage(QStringLiteral("Capturing audio + mic (default device)..."));
    } else {
        setStatusMessage(QStringLiteral("Capturing audio (no mic)..."));
    }
}

void AppState::rollbackFailedStart(bool removeDir)
{
    // 1.
    setIsSessionActive(false);
    // 2.
    m_screenshotManager->setDirectory(std::nullopt);
    // 3.
    m_hudController->updateSessionState(false);
    // 4.
    setIsLoadingModels(false);
    setIsDownloadingModels(false);
    m_hudController->updateLoadingState(false);
    // 5.
    endSessionActivity();
    // 6. Only a folder this start made; a resumed session's folder holds the stored session.
    if (removeDir && m_currentSessionDir && m_sessionDirCreatedByStart)
        QDir(m_currentSessionDir->toLocalFile()).removeRecursively();
    m_sessionDirCreatedByStart = false;
    // 7.
    setCurrentSessionDir(std::nullopt);
    setCurrentSessionMetadata(std::nullopt);
}

// ---- Stop and saving ---------------------------------------------------------------------------

void AppState::stopSession()
{
    // 1.
    if (!m_isSessionActive)
        return;
    // 2.
    const TeardownOutcome outcome = teardownSession();
    // 3.
    m_transcriptPanelController->hide();
    setIsTranscriptVisible(false);
    // 4.
    m_hudController->hide();
    // 5.
    if (outcome.saveFailure)
        setStatusMessage(QStringLiteral("Session ended, but it could not be saved: ") + *outcome.saveFailure);
    else if (outcome.keptUnreadableFiles)
        setStatusMessage(QStringLiteral("Session ended; unreadable files kept aside in the session folder"));
    else
        setStatusMessage(QStringLiteral("Session ended"));
    // 6.
    refreshPastSessions();
    // 7. Let the speech models go, unless a new session has begun by then.
    QTimer::singleShot(0, this, [this, run = currentRun()] {
        if (!run.isCurrent() || m_isSessionActive)
            return;
        m_transcriptionManager->unload();
        m_micTranscriptionManager->unload();
    });
}

AppState::TeardownOutcome AppState::teardownSession()
{
    // 1.
    setIsSessionActive(false);
    m_hudController->updateSessionState(false);
    // 2.
    for (const auto& task : std::as_const(m_transcriptionTasks))
        task->cancel();
    m_transcriptionTasks.clear();
    // 3.
    if (m_triggerTask) {
        m_triggerTask->cancel();
        m_triggerTask.reset();
    }
    // 4.
    endSessionActivity();
    // 5.
    m_audioCaptureManager->stopCapture();
    m_micCaptureManager->stopCapture();
    // 6. Files of the resumed session that could not be read were moved aside, not overwritten.
    TeardownOutcome outcome;
    outcome.saveFailure = saveSessionArtifacts();
    outcome.keptUnreadableFiles = !m_sessionManager->takeSetAsideFiles().isEmpty();
    // 7.
    m_screenshotManager->setDirectory(std::nullopt);
    // 8.
    setCurrentSessionDir(std::nullopt);
    setCurrentSessionMetadata(std::nullopt);
    m_sessionDirCreatedByStart = false;
    return outcome;
}

std::optional<QString> AppState::saveSessionArtifacts()
{
    // 1. A start that could not make the folder tries once more now.
    if (!m_currentSessionDir) {
        if (!m_currentSessionMetadata)
            return std::nullopt;
        try {
            setCurrentSessionDir(m_sessionManager->createSession(m_currentSessionMetadata->startTime));
        } catch (const Error& error) {
            return error.description();
        }
    }
    const QUrl folder = *m_currentSessionDir;
    std::optional<QString> failure;
    const auto attempt = [&failure](const std::function<void()>& write) {
        try {
            write();
        } catch (const Error& error) {
            if (!failure)
                failure = error.description();
        } catch (const std::exception& error) {
            if (!failure)
                failure = QString::fromUtf8(error.what());
        }
    };
    // 2-5.
    attempt([&] { m_sessionManager->saveTranscriptJSON(m_transcriptLines, folder); });
    attempt([&] { m_sessionManager->saveCards(m_activeCards, folder); });
    attempt([&] { m_sessionManager->saveSessionMemory(m_sessionMemory, folder); });
    attempt([&] { m_sessionManager->saveReport(m_transcriptLines, m_activeCards, m_sessionMemory, folder); });
    // 6.
    const QDir screenshots(QDir(folder.toLocalFile()).filePath(kScreenshotsFolder));
    const qsizetype screenshotCount = screenshots.exists()
        ? screenshots.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size()
        : 0;
    // 7-8.
    if (m_currentSessionMetadata) {
        SessionData& record = *m_currentSessionMetadata;
        record.endTime = QDateTime::currentDateTimeUtc();
        record.transcriptLineCount = m_transcriptLines.size();
        record.cardCount = m_activeCards.size();
        record.screenshotCount = screenshotCount;
        if (!record.segments.isEmpty()) {
            SessionSegment& last = record.segments.last();
            last.endTime = QDateTime::currentDateTimeUtc();
            last.transcriptLineCount = m_transcriptLines.size();
            last.cardCount = m_activeCards.size();
        }
        Q_EMIT currentSessionMetadataChanged();
        attempt([&] { m_sessionManager->saveMetadata(record, folder); });
    }
    // 9.
    writePendingScreenshots(folder.toLocalFile());
    return failure;
}

void AppState::writePendingScreenshots(const QString& sessionFolder)
{
    // The folder always holds exactly the queue of this stop: no file of an earlier one stays.
    QDir pending(QDir(sessionFolder).filePath(kPendingScreenshotsFolder));
    if (pending.exists())
        pending.removeRecursively();
    if (m_pendingScreenshots.isEmpty())
        return;
    QDir().mkpath(pending.path());
    for (qsizetype i = 0; i < m_pendingScreenshots.size(); ++i) {
        QFile file(pending.filePath(QString::number(i) + QStringLiteral(".jpg")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(m_pendingScreenshots.at(i));
    }
}

void AppState::refreshPastSessions()
{
    setPastSessions(m_sessionManager->listSessions());
}

void AppState::renameSession(const SessionSummary& summary, const std::optional<QString>& name)
{
    // 1-3.
    try {
        m_sessionManager->renameSession(summary.directoryURL, name);
    } catch (const Error& error) {
        showErrorCard(QStringLiteral("Rename Failed"), error.description(), CardOrigin::userAction);
        return;
    }
    // 4. The running session keeps the new name when it is saved at its stop.
    if (m_currentSessionDir && m_currentSessionMetadata
        && canonicalFolder(*m_currentSessionDir) == canonicalFolder(summary.directoryURL)) {
        m_currentSessionMetadata->displayName = name && !name->isEmpty() ? name : std::nullopt;
        Q_EMIT currentSessionMetadataChanged();
    }
    // 5.
    refreshPastSessions();
}

void AppState::deleteSession(const SessionSummary& summary)
{
    // 1. The running session's folder is never deleted.
    if (m_isSessionActive && m_currentSessionDir
        && canonicalFolder(*m_currentSessionDir) == canonicalFolder(summary.directoryURL))
        return;
    // 2.
    if (m_selectedSession && m_selectedSession->id() == summary.id())
        setSelectedSession(std::nullopt);
    // 3-4.
    try {
        m_sessionManager->deleteSession(summary.directoryURL);
    } catch (const Error&) {
        return;
    }
    refreshPastSessions();
}

// ---- Resume ------------------------------------------------------------------------------------

QCoro::Task<void> AppState::resumeSession(SessionSummary summary)
{
    // 1.
    if (m_isSessionActive)
        co_return;
    // 2. Read the folder back.
    const QUrl folder = summary.directoryURL;
    std::optional<LoadedSession> loaded;
    try {
        loaded = m_sessionManager->loadSession(folder);
    } catch (const Error& error) {
        showErrorCard(QStringLiteral("Resume failed"), QStringLiteral("Failed to load session: ") + error.description(),
                      CardOrigin::userAction);
        co_return;
    }
    // 3.
    raiseSessionEpoch();
    const SessionRun run = currentRun();
    setIsSessionActive(true);
    // 4.
    beginSessionActivity();
    // 5-6. Restored lines are never sent to a detection cycle again.
    setTranscriptLines(loaded->transcriptLines);
    setActiveCards(loaded->cards);
    SessionMemory memory = loaded->sessionMemory;
    memory.lastEvaluatedLineIndex = loaded->transcriptLines.size();
    setSessionMemory(memory);
    // As a new start does, give the insight features a fresh chance.
    setAiEngineUnavailable(false);
    // 7. Compaction of a long fact list; facts pinned meanwhile are kept.
    if (m_sessionMemory.newFacts.size() > 50) {
        const SessionMemory sent = m_sessionMemory;
        std::optional<SessionMemory> compacted;
        try {
            auto compaction = m_triggerEngine->compactFacts(sent);
            compacted = co_await compaction;
        } catch (const std::exception&) {
        }
        if (!startStillWanted(run)) {
            abandonStart(run, false);
            co_return;
        }
        if (compacted)
            setSessionMemory(mergeCompaction(m_sessionMemory, sent, *compacted));
    }
    // 8. The screenshots still queued at the last stop (their folder goes once capture runs;
    // an empty one stays as it is).
    setPendingScreenshots(readPendingScreenshots(folder.toLocalFile()));
    // 9.
    relinkCardLines(m_transcriptLines, m_activeCards);
    Q_EMIT transcriptLinesReset();
    // 10.
    SessionData metadata = loaded->metadata;
    metadata.segments.append(SessionSegment(QDateTime::currentDateTimeUtc(), std::nullopt, 0, 0));
    setCurrentSessionMetadata(std::move(metadata));
    // 11.
    m_sessionDirCreatedByStart = false;
    setCurrentSessionDir(folder);
    // 12.
    setSelectedSession(std::nullopt);
    // 13.
    setStatusMessage(QStringLiteral("Resuming session..."));
    // 14.
    m_screenshotManager->setDirectory(QDir(folder.toLocalFile()).filePath(kScreenshotsFolder));
    m_screenshotManager->resetCount();
    // 15.
    setScreenshotCount(0);
    pushCardsToOverlay();
    m_hudController->updateSessionState(true);
    // 16.
    auto capture = configureAndStartCapture();
    const bool running = co_await capture;
    if (running && run.isCurrent()) {
        QDir pending(QDir(folder.toLocalFile()).filePath(kPendingScreenshotsFolder));
        if (!pending.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            pending.removeRecursively();
    }
}

QList<QByteArray> AppState::readPendingScreenshots(const QString& sessionFolder) const
{
    const QDir pending(QDir(sessionFolder).filePath(kPendingScreenshotsFolder));
    if (!pending.exists())
        return {};
    QStringList names = pending.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());  // plain string order: 0.jpg ... 4.jpg
    QList<QByteArray> images;
    for (const QString& name : std::as_const(names)) {
        QByteArray bytes;
        try {
            bytes = FileIO::readAll(pending.filePath(name));   // regular files only: never a FIFO or a device
        } catch (const Error&) {
            continue;
        }
        // Only real JPEG images: anything else would fail every detection cycle it is sent with.
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, "jpeg");
        if (reader.read().isNull())
            continue;
        images.append(bytes);
    }
    if (images.size() > SessionMemory::maxScreenshotsPerCycle)
        images = images.mid(images.size() - SessionMemory::maxScreenshotsPerCycle);
    return images;
}

void AppState::relinkCardLines(QList<TranscriptLine>& lines, const QList<InsightCard>& cards)
{
    for (TranscriptLine& line : lines) {
        if (line.speaker != TranscriptLine::Speaker::card)
            continue;
        const auto card = std::find_if(cards.cbegin(), cards.cend(),
                                       [&line](const InsightCard& c) { return c.title == line.text; });
        line.linkedCardId = card != cards.cend() ? std::optional<QUuid>(card->id) : std::nullopt;
    }
}

// ---- Transcription loops -----------------------------------------------------------------------

void AppState::startTranscriptionLoop()
{
    auto cancellation = std::make_shared<LoopCancellation>();
    m_transcriptionTasks.append(cancellation);
    runTranscriptionLoop(Source::systemAudio, cancellation);
}

void AppState::startMicTranscriptionLoop()
{
    auto cancellation = std::make_shared<LoopCancellation>();
    m_transcriptionTasks.append(cancellation);
    runTranscriptionLoop(Source::microphone, cancellation);
}

QCoro::Task<void> AppState::runTranscriptionLoop(Source source, std::shared_ptr<LoopCancellation> cancellation)
{
    const auto alive = m_lifetime.token();
    const SessionRun run = currentRun();
    const bool system = source == Source::systemAudio;
    AudioBufferManager& buffer =
        system ? m_audioCaptureManager->bufferManagerRef() : m_micCaptureManager->bufferManagerRef();
    TranscriptionManager& transcriber = system ? *m_transcriptionManager : *m_micTranscriptionManager;
    const TranscriptLine::Speaker speaker = system ? TranscriptLine::Speaker::remote : TranscriptLine::Speaker::local;
    const QString label = system ? QStringLiteral("Transcription") : QStringLiteral("Mic transcription");
    const auto interval = m_durations.transcriptionCheckInterval;
    ++m_runningTranscriptionLoops;

    // 1.
    while (!cancellation->isCancelled()) {
        // 2.
        if (std::optional<std::vector<float>> chunk = buffer.consumeBuffer()) {
            QString text;
            std::exception_ptr failure;
            try {
                auto transcription = transcriber.transcribe(std::move(*chunk));
                text = co_await transcription;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!alive)
                co_return;
            // A result reaches the session it was heard in, also just after its stop, and
            // never a session started since.
            if (run.isCurrent()) {
                if (failure)
                    handleTranscriptionError(label, failure);
                else if (!text.isEmpty())
                    appendTranscriptLine(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), speaker,
                                                        text, std::nullopt, std::nullopt));
            }
        }
        // 3.
        auto wait = cancellation->wait(interval);
        co_await wait;
        if (!alive)
            co_return;
    }
    --m_runningTranscriptionLoops;
}

void AppState::handleTranscriptionError(const QString& label, std::exception_ptr error)
{
    bool corrupted = false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        corrupted = isModelCorruptionError(e);
    } catch (...) {
    }
    if (!corrupted) {
        showErrorCard(label + QStringLiteral(" error"), describe(error));
        return;
    }
    // 1. Damaged model files end the session: card first (shown while it runs), then the
    // whole teardown, so the session is saved and listed; the overlay keeps the card.
    showErrorCard(QStringLiteral("Model corrupted"),
                  QStringLiteral("Model files corrupted. Please quit and restart the app to re-download."));
    setStatusMessage(QStringLiteral("Model corrupted"));
    if (m_isSessionActive) {
        teardownSession();
        refreshPastSessions();
    } else {
        m_hudController->updateSessionState(false);
        m_audioCaptureManager->stopCapture();
        m_micCaptureManager->stopCapture();
    }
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
