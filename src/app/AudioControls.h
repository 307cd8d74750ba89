#pragma once
#include "app/AppDurations.h"
#include "app/AppState.h"
#include "core/LifetimeGuard.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

namespace kestu {

class AudioCaptureManager;
class AudioDeviceManager;
class MicCaptureManager;

// The two captures of a session: starting them, the microphone switch, and the recovery of a
// stream that ended on its own (an audio server restart, a device unplugged). Copies the state's
// mute flags onto every stream it starts, reports the levels into the state, and turns a source
// it cannot bring back into an error card. Lives on the UI thread.
class AudioControls : public QObject {
    Q_OBJECT
public:
    // Which microphone runs: the chosen input (with no choice, the default one), another input
    // in place of the chosen one, or none; `abandoned` when a session start no longer goes on.
    enum class MicStart { chosenInput, defaultInput, none, abandoned };

    AudioControls(AppState& state, AudioCaptureManager& systemAudio, MicCaptureManager& microphone,
                  AudioDeviceManager& devices, AppDurations durations, QObject* parent = nullptr);

    // Starts the system audio and applies the mute flag; throws as the capture's start does.
    QCoro::Task<void> startSystemAudio();
    // The microphone as a session starts it: the chosen input, else the default one; nothing
    // when the audio server cannot be asked. `abandoned` once the run no longer goes on. When
    // the user's switch overtakes it, the switch decides the input (and reports its failure):
    // the result is the microphone that runs once the switch is done.
    QCoro::Task<MicStart> startMicrophone(AppState::SessionRun run);
    void stopCaptures();
    // Says in the status line what is captured, with that microphone.
    void showCaptureStatus(MicStart microphone);

    // The user picked another microphone (none: the default). During a session the stream moves
    // to it, falling back to the default input with an error card; the choice is stored after a
    // switch that worked, and at once without a session. A switch that a later one overtakes
    // stores nothing: the later one decides. The status line says which microphone runs after.
    QCoro::Task<void> changeMicDevice(std::optional<QString> uid);

Q_SIGNALS:
    // No microphone start is under way any more.
    void micStartsEnded();

private:
    // Marks one microphone start (which may try several inputs in turn) as under way, from its
    // making until end() or its destruction. While one is, the recovery and the switch to the
    // default input wait for its result instead of overtaking it.
    class MicStartUnderWay {
    public:
        explicit MicStartUnderWay(AudioControls& controls);
        ~MicStartUnderWay() { end(); }
        MicStartUnderWay(const MicStartUnderWay&) = delete;
        MicStartUnderWay& operator=(const MicStartUnderWay&) = delete;
        void end();

    private:
        AudioControls* m_controls;
        LifetimeGuard::Token m_alive;
    };

    enum class Source { systemAudio, microphone };
    // How one start of a source ended. `overtaken`: a later start or a stop came while it was
    // awaited; that call decides what is captured, so this one is neither a start nor a failure.
    enum class Attempt { started, overtaken, failed };

    void handleSelectedMicLost();
    void handleMicInputLost(const QString& input);
    void handleMicMoved();
    void handleStreamStopped(Source source);
    // The default input in place of one that went away, with a card saying so; when a start was
    // under way, only once that one has ended without a microphone.
    QCoro::Task<void> switchToDefaultMic();
    // Ends once no microphone start is under way.
    QCoro::Task<void> micStartsSettled();
    MicStart micInUse() const;
    // The status line follows a change of the microphone during a session, once the session's
    // start (which says it itself) is done and no other microphone start is under way (that
    // one says it when it ends).
    void showMicInUse();
    // Restarts a stream that ended on its own after each wait of captureRecoveryWaits, while
    // the run it was started for goes on and nothing else restarted the source. A restart
    // that another start overtook uses up no wait: the same wait comes again. A microphone start
    // under way when a wait ends (the user's switch, say) is not overtaken: its result counts.
    QCoro::Task<void> recoverCapture(Source source);
    // One restart of the source: the microphone on the chosen input, else (when that failed)
    // the default one.
    QCoro::Task<Attempt> restart(Source source);
    // One start of the microphone; a failure is logged.
    QCoro::Task<Attempt> tryStartMic(std::optional<QString> uid);
    bool isCapturing(Source source) const;
    void stop(Source source);
    void applyMute(Source source);
    bool stillWanted(const AppState::SessionRun& run) const { return run.isCurrent() && m_state.isSessionActive(); }

    AppState& m_state;
    AudioCaptureManager& m_systemAudio;
    MicCaptureManager& m_microphone;
    AudioDeviceManager& m_devices;
    AppDurations m_durations;
    int m_micStartsUnderWay = 0;
    LifetimeGuard m_lifetime;  // last: destroyed first
};

} // namespace kestu
