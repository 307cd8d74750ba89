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
    // Which microphone a session start got.
    enum class MicStart { chosenInput, defaultInput, none, abandoned };

    AudioControls(AppState& state, AudioCaptureManager& systemAudio, MicCaptureManager& microphone,
                  AudioDeviceManager& devices, AppDurations durations, QObject* parent = nullptr);

    // Starts the system audio and applies the mute flag; throws as the capture's start does.
    QCoro::Task<void> startSystemAudio();
    // The microphone as a session starts it: the chosen input, else the default one; nothing
    // when the audio server cannot be asked. `abandoned` once the run no longer goes on. When
    // the user's switch overtakes it, the switch decides the input (and reports its failure):
    // `chosenInput`.
    QCoro::Task<MicStart> startMicrophone(AppState::SessionRun run);
    void stopCaptures();

    // The user picked another microphone (none: the default). During a session the stream moves
    // to it, falling back to the default input with an error card; the choice is stored after a
    // switch that worked, and at once without a session. A switch that a later start overtakes
    // (a recovery waking meanwhile, another switch) stores nothing: the later one decides.
    QCoro::Task<void> changeMicDevice(std::optional<QString> uid);

private:
    enum class Source { systemAudio, microphone };
    // How one start of a source ended. `overtaken`: a later start or a stop came while it was
    // awaited; that call decides what is captured, so this one is neither a start nor a failure.
    enum class Attempt { started, overtaken, failed };

    void handleSelectedMicLost();
    void handleStreamStopped(Source source);
    QCoro::Task<void> switchToDefaultMic();
    // Restarts a stream that ended on its own after each wait of captureRecoveryWaits, while
    // the run it was started for goes on and nothing else restarted the source. A restart
    // that another start overtook uses up no wait: the same wait comes again.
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
    LifetimeGuard m_lifetime;  // last: destroyed first
};

} // namespace kestu
