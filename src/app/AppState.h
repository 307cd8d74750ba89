#pragma once
#include "app/AppDurations.h"
#include "app/PanelServices.h"
#include "core/AppPaths.h"
#include "core/LifetimeGuard.h"
#include "insight/PromptProfile.h"
#include "insight/WindowInfo.h"
#include "model/InsightCard.h"
#include "model/SessionData.h"
#include "model/SessionMemory.h"
#include "model/SessionMessage.h"
#include "model/SessionSummary.h"
#include "model/SettingsStore.h"
#include "model/TranscriptLine.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestu {

class AudioCaptureManager;
class AudioControls;
class AudioDeviceManager;
class BedrockClient;
class HotkeyManager;
class InsightLoop;
class KBContextBuilder;
class LogindInhibitor;
class MicCaptureManager;
class ScreenshotManager;
class SerialWorker;
class SessionController;
class SessionManager;
class SpeechEngineFactory;
class TranscriptionLoop;
class TranscriptionManager;
class TriggerEngine;
class UserDefaults;
class WindowCapture;
class WindowSystem;

// What the application state is built from. The entry point gives the panel factories and
// keeps every other default; tests swap the services that cannot run here.
struct AppStateConfig {
    PanelFactories panels;
    // The user defaults; the standard store when absent.
    UserDefaults* defaults = nullptr;
    // The sessions root; a leading "~" stands for the home folder.
    QString sessionsRoot = AppPaths::sessionsFolder();
    // The application's data folder (speech models live in its "models" folder);
    // AppPaths::dataFolder() when absent.
    std::optional<QString> applicationSupport;
    // Where speech engines come from; whisper.cpp when absent, its two engines (which decode
    // at the same time) sharing the processors this process may run on.
    std::shared_ptr<SpeechEngineFactory> speechEngineFactory;
    // The display server for window lists and screenshots; the X display when absent.
    std::shared_ptr<WindowSystem> windowSystem;
    // Keeps the machine awake during a session; logind on the system bus when absent.
    std::shared_ptr<LogindInhibitor> inhibitor;
    AppDurations durations;
};

// The one observable state of the application, and the facade the views call. It owns every
// capture manager, transcription manager, client, engine and window controller for the life of
// the process, and hands the work to its collaborators, each given what it needs:
//  - SessionController: start, stop and saving, resume, rename and delete, the session runs;
//  - TranscriptionLoop, one per source: captured samples to transcript lines;
//  - InsightLoop: the detection cycles, cards, compaction, questions and notes;
//  - AudioControls: starting both captures, the microphone switch, capture recovery;
//  - WindowCapture: the window list and the screenshots of a session.
// They read and write the session through this object's fields; the overlay follows the cards,
// the session flag and the loading flag through the change signals, wired once here.
//
// Lives on the UI thread; every operation and every callback that reaches it runs there. Each
// observed field is a property whose NOTIFY signal is emitted only when the value changes
// (records without equality notify on every write). The transcript also reports single rows,
// so a view can follow a long transcript without redrawing it whole.
//
// Session runs: every start or resume that proceeds raises the session epoch. A coroutine that
// works for a run takes `currentRun()` before its first suspension and, after each one, drops
// its result once `isCurrent()` is false, so work of one session never lands in the next.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int triggerIntervalSeconds READ triggerIntervalSeconds WRITE setTriggerIntervalSeconds NOTIFY triggerIntervalSecondsChanged)
    Q_PROPERTY(float micAudioLevel READ micAudioLevel WRITE setMicAudioLevel NOTIFY micAudioLevelChanged)
    Q_PROPERTY(bool isMicMuted READ isMicMuted WRITE setIsMicMuted NOTIFY isMicMutedChanged)
    Q_PROPERTY(float systemAudioLevel READ systemAudioLevel WRITE setSystemAudioLevel NOTIFY systemAudioLevelChanged)
    Q_PROPERTY(bool isSystemAudioMuted READ isSystemAudioMuted WRITE setIsSystemAudioMuted NOTIFY isSystemAudioMutedChanged)
    Q_PROPERTY(bool isDownloadingModels READ isDownloadingModels WRITE setIsDownloadingModels NOTIFY isDownloadingModelsChanged)
    Q_PROPERTY(bool isSessionActive READ isSessionActive WRITE setIsSessionActive NOTIFY isSessionActiveChanged)
    Q_PROPERTY(std::optional<kestu::SessionData> currentSessionMetadata READ currentSessionMetadata WRITE setCurrentSessionMetadata NOTIFY currentSessionMetadataChanged)
    Q_PROPERTY(bool isLoadingModels READ isLoadingModels WRITE setIsLoadingModels NOTIFY isLoadingModelsChanged)
    Q_PROPERTY(bool aiEngineUnavailable READ aiEngineUnavailable NOTIFY aiEngineUnavailableChanged)
    Q_PROPERTY(QList<kestu::TranscriptLine> transcriptLines READ transcriptLines WRITE setTranscriptLines NOTIFY transcriptLinesReset)
    Q_PROPERTY(QList<kestu::InsightCard> activeCards READ activeCards WRITE setActiveCards NOTIFY activeCardsChanged)
    Q_PROPERTY(kestu::SessionMemory sessionMemory READ sessionMemory WRITE setSessionMemory NOTIFY sessionMemoryChanged)
    Q_PROPERTY(QList<kestu::WindowInfo> availableWindows READ availableWindows WRITE setAvailableWindows NOTIFY availableWindowsChanged)
    Q_PROPERTY(int screenshotCount READ screenshotCount WRITE setScreenshotCount NOTIFY screenshotCountChanged)
    Q_PROPERTY(std::optional<std::uint32_t> selectedWindowID READ selectedWindowID WRITE setSelectedWindowID NOTIFY selectedWindowIDChanged)
    Q_PROPERTY(std::optional<QUrl> currentSessionDir READ currentSessionDir NOTIFY currentSessionDirChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(kestu::PromptProfile activeProfile READ activeProfile NOTIFY activeProfileChanged)
    Q_PROPERTY(QList<kestu::PromptProfile> availableProfiles READ availableProfiles WRITE setAvailableProfiles NOTIFY availableProfilesChanged)
    Q_PROPERTY(QList<kestu::SessionSummary> pastSessions READ pastSessions WRITE setPastSessions NOTIFY pastSessionsChanged)
    Q_PROPERTY(std::optional<kestu::SessionSummary> selectedSession READ selectedSession WRITE setSelectedSession NOTIFY selectedSessionChanged)
    Q_PROPERTY(bool isTranscriptVisible READ isTranscriptVisible WRITE setIsTranscriptVisible NOTIFY isTranscriptVisibleChanged)
    Q_PROPERTY(bool isLoadingThumbnails READ isLoadingThumbnails WRITE setIsLoadingThumbnails NOTIFY isLoadingThumbnailsChanged)

public:
    // The run of a session a coroutine works for (see the class comment).
    class SessionRun {
    public:
        // The state still exists and no start or resume has begun since the run was taken.
        bool isCurrent() const { return m_alive && m_state->m_sessionEpoch == m_epoch; }
        std::uint64_t epoch() const { return m_epoch; }

    private:
        friend class AppState;
        SessionRun(LifetimeGuard::Token alive, const AppState* state, std::uint64_t epoch)
            : m_alive(std::move(alive)), m_state(state), m_epoch(epoch) {}
        LifetimeGuard::Token m_alive;
        const AppState* m_state;
        std::uint64_t m_epoch;
    };

    // Whether an error card answers something the user just did (it is shown with or without
    // a session) or reports a failure in the background (shown only during a session).
    enum class CardOrigin { userAction, background };

    // Builds and wires everything, in this order: owned objects, data folder, transcription
    // managers and trigger engine, device monitoring, collaborators (with the audio callbacks),
    // restored window selection, past sessions, prompt profiles, panel callbacks, global
    // shortcuts.
    explicit AppState(AppStateConfig config, QObject* parent = nullptr);
    ~AppState() override;

    // ---- Observed fields ----------------------------------------------------------------
    int triggerIntervalSeconds() const { return m_triggerIntervalSeconds; }
    void setTriggerIntervalSeconds(int seconds);
    float micAudioLevel() const { return m_micAudioLevel; }
    void setMicAudioLevel(float level);
    bool isMicMuted() const { return m_isMicMuted; }
    void setIsMicMuted(bool muted);  // also copied to the microphone capture
    float systemAudioLevel() const { return m_systemAudioLevel; }
    void setSystemAudioLevel(float level);
    bool isSystemAudioMuted() const { return m_isSystemAudioMuted; }
    void setIsSystemAudioMuted(bool muted);  // also copied to the system-audio capture
    bool isDownloadingModels() const { return m_isDownloadingModels; }
    void setIsDownloadingModels(bool downloading);
    bool isSessionActive() const { return m_isSessionActive; }
    void setIsSessionActive(bool active);
    const std::optional<SessionData>& currentSessionMetadata() const { return m_currentSessionMetadata; }
    void setCurrentSessionMetadata(std::optional<SessionData> metadata);
    bool isLoadingModels() const { return m_isLoadingModels; }
    void setIsLoadingModels(bool loading);
    bool aiEngineUnavailable() const { return m_aiEngineUnavailable; }

    const QList<TranscriptLine>& transcriptLines() const { return m_transcriptLines; }
    void setTranscriptLines(QList<TranscriptLine> lines);         // transcriptLinesReset
    void appendTranscriptLine(TranscriptLine line);               // transcriptLineAppended
    // Replaces the line with the same id; false when there is none.
    bool replaceTranscriptLine(const TranscriptLine& line);       // transcriptLineChanged
    // Removes every line with that id; the number removed.
    int removeTranscriptLines(const QUuid& id);                   // transcriptLineRemoved

    const QList<InsightCard>& activeCards() const { return m_activeCards; }
    void setActiveCards(QList<InsightCard> cards);
    const SessionMemory& sessionMemory() const { return m_sessionMemory; }
    void setSessionMemory(SessionMemory memory);
    const QList<WindowInfo>& availableWindows() const { return m_availableWindows; }
    void setAvailableWindows(QList<WindowInfo> windows);
    int screenshotCount() const { return m_screenshotCount; }
    void setScreenshotCount(int count);
    std::optional<std::uint32_t> selectedWindowID() const { return m_selectedWindowID; }
    // Every write, an equal one too, stores the choice under "selectedWindowID" (or removes it).
    void setSelectedWindowID(std::optional<std::uint32_t> windowID);
    const std::optional<QUrl>& currentSessionDir() const { return m_currentSessionDir; }
    QString statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const QString& message);
    const PromptProfile& activeProfile() const { return m_activeProfile; }
    const QList<PromptProfile>& availableProfiles() const { return m_availableProfiles; }
    void setAvailableProfiles(QList<PromptProfile> profiles);
    const QList<SessionSummary>& pastSessions() const { return m_pastSessions; }
    void setPastSessions(QList<SessionSummary> sessions);
    const std::optional<SessionSummary>& selectedSession() const { return m_selectedSession; }
    void setSelectedSession(std::optional<SessionSummary> session);
    bool isTranscriptVisible() const { return m_isTranscriptVisible; }
    void setIsTranscriptVisible(bool visible);
    bool isLoadingThumbnails() const { return m_isLoadingThumbnails; }
    void setIsLoadingThumbnails(bool loading);

    // Screenshots waiting for the next detection cycle (at most five).
    const QList<QByteArray>& pendingScreenshots() const { return m_pendingScreenshots; }

    // ---- Written by the collaborators ---------------------------------------------------------
    // Begins a new session run (see the class comment) and returns it.
    SessionRun beginSessionRun();
    void setAiEngineUnavailable(bool unavailable);
    void setCurrentSessionDir(std::optional<QUrl> folder);
    void setActiveProfile(PromptProfile profile);
    void setPendingScreenshots(QList<QByteArray> screenshots) { m_pendingScreenshots = std::move(screenshots); }
    // Appends the card to the session's cards; opens the overlay when asked.
    void appendCard(InsightCard card, bool showOverlay);
    // Shows `message` as the status for toastDuration, then the status before it (unless the
    // status changed meanwhile).
    void showToast(const QString& message);

    // ---- Owned objects ------------------------------------------------------------------
    AudioCaptureManager& audioCaptureManager() const { return *m_audioCaptureManager; }
    MicCaptureManager& micCaptureManager() const { return *m_micCaptureManager; }
    AudioDeviceManager& audioDeviceManager() const { return *m_audioDeviceManager; }
    TranscriptionManager& transcriptionManager() const { return *m_transcriptionManager; }
    TranscriptionManager& micTranscriptionManager() const { return *m_micTranscriptionManager; }
    BedrockClient& bedrockClient() const { return *m_bedrockClient; }
    TriggerEngine& triggerEngine() const { return *m_triggerEngine; }
    HUDPanelControllerProtocol& hudController() const { return *m_hudController; }
    TranscriptPanelControllerProtocol& transcriptPanelController() const { return *m_transcriptPanelController; }
    ScreenshotManager& screenshotManager() const { return *m_screenshotManager; }
    SessionManager& sessionManager() const { return *m_sessionManager; }
    HotkeyManager& hotkeyManager() const { return *m_hotkeyManager; }
    QueryInputControllerProtocol& queryInputController() const { return *m_queryInputController; }
    SettingsWindowControllerProtocol& settingsWindowController() const { return *m_settingsWindowController; }
    KBContextBuilder& kbContextBuilder() const { return *m_kbContextBuilder; }
    const SettingsStore& settings() const { return m_settings; }
    const AppDurations& durations() const { return m_durations; }

    // ---- Small shared operations ----------------------------------------------------------
    // Adds an error card to the session's cards, hands the list to the overlay and shows it.
    // A background card needs a running session; a card answering the user's own action is
    // shown without one too.
    void showErrorCard(const QString& title, const QString& body, CardOrigin origin = CardOrigin::background);
    // Marks the card dismissed (it stays in activeCards); an unknown id changes nothing.
    void dismissCard(const QUuid& id);
    // Flips the card's pin and opens the overlay when it is closed; an unknown id changes nothing.
    void togglePinCard(const QUuid& id);
    // Closes the question window when open, else opens it with the current session flag.
    void showQueryInput();
    // The callback every opener of the question window hands it: each message sent is
    // handled by sendSessionMessage() in a task of its own.
    std::function<void(const SessionMessage&)> sessionMessageCallback();
    // Checks the window selection, then starts the capture of that window.
    void captureScreenshot();
    void toggleTranscriptPanel();
    // Makes sure the profiles folder and the sample profiles exist, then lists the profiles.
    void refreshAvailableProfiles();
    // The teardown of a running session (files saved), used when the application quits.
    void stopSessionSync();
    // Asks the application to quit (the popover's quit button); the delegate answers it.
    void requestQuit() { Q_EMIT quitRequested(); }

    // ---- Session lifecycle ----------------------------------------------------------------
    // Starts a new session; returns once it runs or its failed start has been rolled back.
    QCoro::Task<void> startSession();
    // Tears the running session down, saves it, closes the panels, reloads the past sessions
    // and lets the speech models go.
    void stopSession();
    // Continues a stored session in a new segment.
    QCoro::Task<void> resumeSession(SessionSummary summary);
    void refreshPastSessions();
    void renameSession(const SessionSummary& summary, const std::optional<QString>& name);
    void deleteSession(const SessionSummary& summary);

    SessionRun currentRun() const { return SessionRun(m_lifetime.token(), this, m_sessionEpoch); }
    std::uint64_t sessionEpoch() const { return m_sessionEpoch; }
    // Transcription loops still running (each ends at its next turn once cancelled).
    int runningTranscriptionLoops() const;

    // Whether the error means damaged speech-model files.
    static bool isModelCorruptionError(const std::exception& error);
    // The memory after a fact compaction returns `result` for a call made with `sent`: the
    // result's facts, then every fact added to `current` since the call began.
    static SessionMemory mergeCompaction(const SessionMemory& current, const SessionMemory& sent,
                                         const SessionMemory& result);

    // ---- Live-session operations ----------------------------------------------------------
    // Audio controls and capture recovery.
    void toggleMicMute();
    void toggleSystemAudioMute();
    QCoro::Task<void> handleMicDeviceChange(std::optional<QString> uid);
    // Window list and screenshots.
    void refreshAvailableWindows();
    void refreshWindowsWithThumbnails();
    // Questions and notes.
    QCoro::Task<void> sendSessionMessage(SessionMessage message);
    // The context block sent with a question ("" without a session).
    QString buildSessionContext() const;

Q_SIGNALS:
    void triggerIntervalSecondsChanged();
    void micAudioLevelChanged();
    void isMicMutedChanged();
    void systemAudioLevelChanged();
    void isSystemAudioMutedChanged();
    void isDownloadingModelsChanged();
    void isSessionActiveChanged();
    void currentSessionMetadataChanged();
    void isLoadingModelsChanged();
    void aiEngineUnavailableChanged();
    void transcriptLinesReset();
    void transcriptLineAppended(int row);
    void transcriptLineChanged(int row);
    void transcriptLineRemoved(int row);
    void activeCardsChanged();
    void sessionMemoryChanged();
    void availableWindowsChanged();
    void screenshotCountChanged();
    void selectedWindowIDChanged();
    void currentSessionDirChanged();
    void statusMessageChanged();
    void activeProfileChanged();
    void availableProfilesChanged();
    void pastSessionsChanged();
    void selectedSessionChanged();
    void isTranscriptVisibleChanged();
    void isLoadingThumbnailsChanged();
    void quitRequested();

private:
    void wireOverlay();
    void wirePanels();
    void registerShortcuts();

    // Observed fields.
    int m_triggerIntervalSeconds = 60;
    float m_micAudioLevel = 0.0f;
    bool m_isMicMuted = false;
    float m_systemAudioLevel = 0.0f;
    bool m_isSystemAudioMuted = false;
    bool m_isDownloadingModels = false;
    bool m_isSessionActive = false;
    std::optional<SessionData> m_currentSessionMetadata;
    bool m_isLoadingModels = false;
    bool m_aiEngineUnavailable = false;
    QList<TranscriptLine> m_transcriptLines;
    QList<InsightCard> m_activeCards;
    SessionMemory m_sessionMemory;
    QList<QByteArray> m_pendingScreenshots;
    QList<WindowInfo> m_availableWindows;
    int m_screenshotCount = 0;
    std::optional<std::uint32_t> m_selectedWindowID;
    std::optional<QUrl> m_currentSessionDir;
    QString m_statusMessage = QStringLiteral("Ready");

    // Configuration.
    AppDurations m_durations;
    UserDefaults& m_defaults;
    SettingsStore m_settings;

    // Owned objects.
    std::unique_ptr<AudioCaptureManager> m_audioCaptureManager;
    std::unique_ptr<MicCaptureManager> m_micCaptureManager;
    std::unique_ptr<AudioDeviceManager> m_audioDeviceManager;
    std::unique_ptr<TranscriptionManager> m_transcriptionManager;
    std::unique_ptr<TranscriptionManager> m_micTranscriptionManager;
    std::unique_ptr<BedrockClient> m_bedrockClient;
    std::unique_ptr<TriggerEngine> m_triggerEngine;
    std::unique_ptr<HUDPanelControllerProtocol> m_hudController;
    std::unique_ptr<TranscriptPanelControllerProtocol> m_transcriptPanelController;
    std::unique_ptr<ScreenshotManager> m_screenshotManager;
    std::unique_ptr<SessionManager> m_sessionManager;
    std::unique_ptr<HotkeyManager> m_hotkeyManager;
    std::unique_ptr<QueryInputControllerProtocol> m_queryInputController;
    std::unique_ptr<SettingsWindowControllerProtocol> m_settingsWindowController;
    std::unique_ptr<KBContextBuilder> m_kbContextBuilder;

    // Remaining fields.
    PromptProfile m_activeProfile;
    QList<PromptProfile> m_availableProfiles;
    QList<SessionSummary> m_pastSessions;
    std::optional<SessionSummary> m_selectedSession;
    bool m_isTranscriptVisible = false;
    bool m_isLoadingThumbnails = false;

    // Blocking work of the session (knowledge-base loading, context selection, new
    // text, image scaling); its jobs capture values, or objects declared above it, which
    // outlive it.
    std::unique_ptr<SerialWorker> m_worker;

    // The collaborators, after everything they are given.
    std::unique_ptr<TranscriptionLoop> m_systemAudioLoop;
    std::unique_ptr<TranscriptionLoop> m_micLoop;
    std::unique_ptr<InsightLoop> m_insightLoop;
    std::unique_ptr<AudioControls> m_audioControls;
    std::unique_ptr<WindowCapture> m_windowCapture;
    std::unique_ptr<SessionController> m_sessionController;

    std::uint64_t m_sessionEpoch = 0;
    LifetimeGuard m_lifetime;  // last: destroyed first
};

} // namespace kestu
