#pragma once
#include "app/AppState.h"
#include "core/LifetimeGuard.h"
#include "model/SessionSummary.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kestu {

class AudioControls;
class HUDPanelControllerProtocol;
class InhibitLock;
class InsightLoop;
class LogindInhibitor;
class ScreenshotManager;
class SessionManager;
class SettingsStore;
class TranscriptPanelControllerProtocol;
class TranscriptionLoop;
class TranscriptionManager;
class WindowCapture;

// The life of a session: start, resume of a stored one, stop with the saving of its files, the
// end of a session whose speech models turned out damaged, and the past-session list (rename,
// delete). Each start or resume that proceeds begins a new session run of the state (see
// AppState::SessionRun). A start brings up, in this order, the settings, the overlay's loading
// state, both speech models, the window list, the prompt profile and knowledge base, the system
// audio, the microphone, the loops and the panels; a failure before capture runs is rolled back.
// Lives on the UI thread.
class SessionController : public QObject {
    Q_OBJECT
public:
    // What a session is made of, all owned by the application state.
    struct Parts {
        SessionManager& sessions;
        ScreenshotManager& screenshots;
        TranscriptionManager& systemAudioTranscriber;
        TranscriptionManager& micTranscriber;
        TranscriptionLoop& systemAudioLoop;
        TranscriptionLoop& micLoop;
        InsightLoop& insight;
        AudioControls& audio;
        WindowCapture& windows;
        HUDPanelControllerProtocol& overlay;
        TranscriptPanelControllerProtocol& transcriptPanel;
        // Keeps the machine awake during a session.
        std::shared_ptr<LogindInhibitor> inhibitor;
        const SettingsStore& settings;
    };

    SessionController(AppState& state, Parts parts, QObject* parent = nullptr);
    ~SessionController() override;

    // Starts a new session; returns once it runs or its failed start has been rolled back.
    QCoro::Task<void> start();
    // Continues a stored session in a new segment.
    QCoro::Task<void> resume(SessionSummary summary);
    // Tears the running session down, saves it, closes the panels, reloads the past sessions
    // and lets the speech models go.
    void stop();
    // The teardown of a running session (files saved), used when the application quits.
    void stopForQuit();

    void refreshPastSessions();
    void rename(const SessionSummary& summary, const std::optional<QString>& name);
    void remove(const SessionSummary& summary);

private:
    struct TeardownOutcome {
        std::optional<QString> saveFailure;  // the first failed write's description
        bool keptUnreadableFiles = false;    // unreadable session files were moved aside
    };

    // Settings, models, profile, capture, loops and panels; true when capture runs.
    QCoro::Task<bool> configureAndStartCapture();
    // The evaluation interval and the cloud settings.
    void applySessionSettings();
    // Sets the speech model and language, then loads both models, system audio first; false
    // when the start is to end.
    QCoro::Task<bool> loadSpeechModels(AppState::SessionRun run);
    QCoro::Task<bool> startSystemAudio(AppState::SessionRun run);
    QCoro::Task<bool> startMicrophone(AppState::SessionRun run);
    void startLoops();
    void showSessionPanels();
    // A session folder for new screenshots, counted from zero.
    void useScreenshotFolder(const QUrl& sessionFolder);
    // Undoes a start that failed before capture ran; removes the folder it created when asked.
    void rollbackFailedStart(bool removeDir);
    // After an await of a start or resume: the run it works for still goes on.
    bool startStillWanted(const AppState::SessionRun& run) const;
    // A start that found its session gone: stops what it opened, clears its loading state.
    void abandonStart(const AppState::SessionRun& run, bool stopCaptures);
    void beginSessionActivity();
    void endSessionActivity();

    // Marks the session idle, cancels the loops, ends the activity, stops both captures and
    // saves every file.
    TeardownOutcome teardown();
    std::optional<QString> saveSessionFiles();
    void updateRecordCounts(qsizetype screenshotCount);
    void writePendingScreenshots(const QString& sessionFolder);
    QList<QByteArray> readPendingScreenshots(const QString& sessionFolder) const;
    // Links each card line of a stored transcript to the card with its title.
    static QList<TranscriptLine> relinkCardLines(QList<TranscriptLine> lines, const QList<InsightCard>& cards);
    // Damaged speech-model files end the session: the card first (shown while it runs), then
    // the whole teardown, so the session is saved and listed; the overlay keeps the card.
    void endOnDamagedModel();

    AppState& m_state;
    Parts m_parts;
    std::shared_ptr<InhibitLock> m_sessionActivity;
    // Whether the session folder was made by the start under way (a resumed one never is).
    bool m_sessionDirCreatedByStart = false;
    LifetimeGuard m_lifetime;  // last: destroyed first
};

} // namespace kestu
