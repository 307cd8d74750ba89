#include "app/AudioControls.h"

#include "app/FailureText.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "core/LogCategories.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

namespace kestu {

namespace {

const QString micLostTitle = QStringLiteral("Microphone lost");
const QString micLostBody = QStringLiteral("Mic device disconnected and default mic not available.");

} // namespace

AudioControls::AudioControls(AppState& state, AudioCaptureManager& systemAudio, MicCaptureManager& microphone,
                             AudioDeviceManager& devices, AppDurations durations, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_systemAudio(systemAudio)
    , m_microphone(microphone)
    , m_devices(devices)
    , m_durations(std::move(durations))
{
    // The managers call these on the UI thread; they do nothing once this object is gone.
    m_devices.onSelectedDeviceDisconnected = [this, alive = m_lifetime.token()](const QString&) {
        if (alive)
            handleSelectedMicLost();
    };
    m_systemAudio.onStreamStopped = [this, alive = m_lifetime.token()] {
        if (alive)
            handleStreamStopped(Source::systemAudio);
    };
    m_microphone.onStreamStopped = [this, alive = m_lifetime.token()] {
        if (alive)
            handleStreamStopped(Source::microphone);
    };
    m_microphone.onInputLost = [this, alive = m_lifetime.token()](const QString& input) {
        if (alive)
            handleMicInputLost(input);
    };
    m_microphone.onInputMoved = [this, alive = m_lifetime.token()] {
        if (alive)
            handleMicMoved();
    };
    m_microphone.onAudioLevelChanged = [this, alive = m_lifetime.token()](float level) {
        if (alive)
            m_state.setMicAudioLevel(level);
    };
    m_systemAudio.onAudioLevelChanged = [this, alive = m_lifetime.token()](float level) {
        if (alive)
            m_state.setSystemAudioLevel(level);
    };
}

// ---- Per source -------------------------------------------------------------------------------

AudioControls::MicStartUnderWay::MicStartUnderWay(AudioControls& controls)
    : m_controls(&controls)
    , m_alive(controls.m_lifetime.token())
{
    ++controls.m_micStartsUnderWay;
}

void AudioControls::MicStartUnderWay::end()
{
    if (m_controls && m_alive && --m_controls->m_micStartsUnderWay == 0)
        Q_EMIT m_controls->micStartsEnded();
    m_controls = nullptr;
}

QCoro::Task<void> AudioControls::micStartsSettled()
{
    // The signal reaches the waiter one turn later, when another start may have begun.
    while (m_micStartsUnderWay > 0) {
        auto ended = qCoro(this, &AudioControls::micStartsEnded);
        co_await ended;
    }
}

AudioControls::MicStart AudioControls::micInUse() const
{
    if (!m_microphone.isCapturing())
        return MicStart::none;
    const std::optional<QString> chosen = m_devices.selectedDeviceUID();
    return !chosen || chosen == m_microphone.currentDeviceUID() ? MicStart::chosenInput : MicStart::defaultInput;
}

void AudioControls::showCaptureStatus(MicStart microphone)
{
    switch (microphone) {
    case MicStart::chosenInput:
        m_state.setStatusMessage(QStringLiteral("Capturing audio + mic..."));
        break;
    case MicStart::defaultInput:
        m_state.setStatusMessage(QStringLiteral("Capturing audio + mic (default device)..."));
        break;
    case MicStart::none:
        m_state.setStatusMessage(QStringLiteral("Capturing audio (no mic)..."));
        break;
    case MicStart::abandoned:
        break;
    }
}

void AudioControls::showMicInUse()
{
    if (m_state.isSessionActive() && !m_state.isLoadingModels() && m_micStartsUnderWay == 0)
        showCaptureStatus(micInUse());
}

bool AudioControls::isCapturing(Source source) const
{
    return source == Source::systemAudio ? m_systemAudio.isCapturing() : m_microphone.isCapturing();
}

void AudioControls::stop(Source source)
{
    if (source == Source::systemAudio)
        m_systemAudio.stopCapture();
    else
        m_microphone.stopCapture();
}

void AudioControls::applyMute(Source source)
{
    if (source == Source::systemAudio)
        m_systemAudio.setMuted(m_state.isSystemAudioMuted());
    else
        m_microphone.setMuted(m_state.isMicMuted());
}

QCoro::Task<AudioControls::Attempt> AudioControls::tryStartMic(std::optional<QString> uid)
{
    try {
        auto starting = m_microphone.startCapture(uid);
        const CaptureStart outcome = co_await starting;
        co_return outcome == CaptureStart::started ? Attempt::started : Attempt::overtaken;
    } catch (...) {
        qCWarning(lcAudio).noquote() << "the microphone" << uid.value_or(QStringLiteral("(default input)"))
                                     << "did not start:" << describeFailure(std::current_exception());
    }
    co_return Attempt::failed;
}

// ---- Session start and stop -------------------------------------------------------------------

QCoro::Task<void> AudioControls::startSystemAudio()
{
    const auto alive = m_lifetime.token();
    auto starting = m_systemAudio.startCapture();
    const CaptureStart outcome = co_await starting;
    // An overtaken start leaves the stream to the later call, which applies the flag itself.
    if (alive && outcome == CaptureStart::started)
        applyMute(Source::systemAudio);
}

QCoro::Task<AudioControls::MicStart> AudioControls::startMicrophone(AppState::SessionRun run)
{
    // The saved choice is known once the device list has first been read.
    auto devices = m_devices.ready();
    co_await devices;
    if (!stillWanted(run))
        co_return MicStart::abandoned;
    const std::optional<QString> uid = m_devices.selectedDeviceUID();
    auto asking = m_microphone.requestPermission();
    const bool granted = co_await asking;
    if (!stillWanted(run))
        co_return MicStart::abandoned;
    if (!granted) {
        qCWarning(lcAudio) << "the audio server cannot be asked for a microphone; the session runs without one";
        co_return MicStart::none;
    }
    // The chosen device (the capture itself falls back to the default when it is gone), then
    // once more the default one.
    {
        MicStartUnderWay underWay(*this);
        for (const std::optional<QString>& input : {uid, std::optional<QString>()}) {
            auto starting = tryStartMic(input);
            const Attempt attempt = co_await starting;
            if (!stillWanted(run))
                co_return MicStart::abandoned;
            if (attempt == Attempt::started)
                applyMute(Source::microphone);
            // Overtaken: the user switched microphones meanwhile. That switch decides the input
            // and says when it found none; the default tried here would overtake it in turn.
            if (attempt != Attempt::failed)
                break;
        }
    }
    // What runs once a switch that overtook this start is done.
    auto settled = micStartsSettled();
    co_await settled;
    if (!stillWanted(run))
        co_return MicStart::abandoned;
    co_return micInUse();
}

void AudioControls::stopCaptures()
{
    m_systemAudio.stopCapture();
    m_microphone.stopCapture();
}

// ---- Microphone switch ------------------------------------------------------------------------

QCoro::Task<void> AudioControls::changeMicDevice(std::optional<QString> uid)
{
    if (m_state.isSessionActive()) {
        const AppState::SessionRun run = m_state.currentRun();
        MicStartUnderWay underWay(*this);
        m_microphone.stopCapture();
        auto starting = tryStartMic(uid);
        const Attempt attempt = co_await starting;
        if (!run.isCurrent())
            co_return;
        // Overtaken by a later start (another switch): that one decides what is captured, and the
        // choice in force stays what the picker shows.
        // Overtaken by the session's stop, the choice is stored as without a session.
        if (attempt == Attempt::overtaken && m_state.isSessionActive())
            co_return;
        if (attempt == Attempt::failed) {
            auto fallback = tryStartMic(std::nullopt);
            const Attempt fallbackAttempt = co_await fallback;
            if (!run.isCurrent() || fallbackAttempt == Attempt::overtaken)
                co_return;
            if (!m_state.isSessionActive()) {
                m_microphone.stopCapture();
                co_return;
            }
            applyMute(Source::microphone);
            // When the default input fails too, no microphone is left: say so.
            if (fallbackAttempt == Attempt::started)
                m_state.showErrorCard(QStringLiteral("Microphone unavailable"),
                                      QStringLiteral("Failed to switch to selected device. Using default mic."));
            else
                m_state.showErrorCard(micLostTitle, micLostBody);
            underWay.end();
            showMicInUse();
            co_return;
        }
        if (!m_state.isSessionActive())
            m_microphone.stopCapture();  // the session ended while the switch was under way
        else
            applyMute(Source::microphone);
        underWay.end();
    }
    m_devices.setSelectedDeviceUID(uid);
    showMicInUse();
}

void AudioControls::handleSelectedMicLost()
{
    if (!m_state.isSessionActive())
        return;
    switchToDefaultMic();
}

void AudioControls::handleMicInputLost(const QString& input)
{
    if (!m_state.isSessionActive())
        return;
    qCInfo(lcAudio).noquote() << "the microphone" << input
                              << "went away, or the server moved its stream to an output's monitor";
    // As when the device list loses the chosen microphone: the choice goes, and the default input
    // takes over. (The device list then finds no choice to report lost.)
    if (m_devices.selectedDeviceUID() == input)
        m_devices.setSelectedDeviceUID(std::nullopt);
    switchToDefaultMic();
}

void AudioControls::handleMicMoved()
{
    if (!m_state.isSessionActive() || !m_microphone.isCapturing())
        return;
    // The server moved the stream to another input (a user's move in the desktop's mixer): the
    // picker names the input now captured, which becomes the choice.
    m_devices.setSelectedDeviceUID(m_microphone.currentDeviceUID());
    showMicInUse();
}

QCoro::Task<void> AudioControls::switchToDefaultMic()
{
    const AppState::SessionRun run = m_state.currentRun();
    // A start under way (the user's switch, the session's start) replaces what went away: when
    // it found a microphone, that one stays.
    if (m_micStartsUnderWay > 0) {
        auto settled = micStartsSettled();
        co_await settled;
        if (!run.isCurrent() || !m_state.isSessionActive() || m_microphone.isCapturing())
            co_return;
    }
    MicStartUnderWay underWay(*this);
    m_microphone.stopCapture();
    auto starting = tryStartMic(std::nullopt);
    const Attempt attempt = co_await starting;
    // Overtaken: a later start decides the microphone and reports what it finds.
    if (!run.isCurrent() || attempt == Attempt::overtaken)
        co_return;
    if (attempt == Attempt::started && !m_state.isSessionActive()) {
        m_microphone.stopCapture();
        co_return;
    }
    if (attempt == Attempt::started) {
        applyMute(Source::microphone);
        m_state.showErrorCard(QStringLiteral("Microphone disconnected"),
                              QStringLiteral("Switched to default mic automatically."));
    } else {
        m_state.showErrorCard(micLostTitle, micLostBody);
    }
    underWay.end();
    showMicInUse();
}

// ---- Recovery ---------------------------------------------------------------------------------

void AudioControls::handleStreamStopped(Source source)
{
    if (!m_state.isSessionActive())
        return;
    qCInfo(lcAudio) << (source == Source::systemAudio ? "the system-audio stream" : "the microphone stream")
                    << "ended on its own; restarting it";
    recoverCapture(source);  // not kept: each stop report runs a sequence of its own
}

QCoro::Task<AudioControls::Attempt> AudioControls::restart(Source source)
{
    if (source == Source::microphone) {
        const auto alive = m_lifetime.token();
        MicStartUnderWay underWay(*this);
        const std::optional<QString> chosen = m_devices.selectedDeviceUID();
        auto starting = tryStartMic(chosen);
        const Attempt attempt = co_await starting;
        if (attempt != Attempt::failed || !alive || !chosen)
            co_return attempt;
        auto fallback = tryStartMic(std::nullopt);
        const Attempt fallbackAttempt = co_await fallback;
        co_return fallbackAttempt;
    }
    try {
        auto starting = m_systemAudio.startCapture();
        const CaptureStart outcome = co_await starting;
        co_return outcome == CaptureStart::started ? Attempt::started : Attempt::overtaken;
    } catch (...) {
        qCWarning(lcAudio).noquote() << "the system audio did not restart:" << describeFailure(std::current_exception());
    }
    co_return Attempt::failed;
}

QCoro::Task<void> AudioControls::recoverCapture(Source source)
{
    const AppState::SessionRun run = m_state.currentRun();
    const QList<AppDurations::ms> waits = m_durations.captureRecoveryWaits;
    qsizetype failures = 0;
    while (failures < waits.size()) {
        auto waiting = QCoro::sleepFor(waits[failures]);
        co_await waiting;
        if (!run.isCurrent() || !m_state.isSessionActive())
            co_return;
        // A microphone start under way (the user's switch, another sequence) is not overtaken:
        // its result counts.
        if (source == Source::microphone && m_micStartsUnderWay > 0) {
            auto settled = micStartsSettled();
            co_await settled;
            if (!run.isCurrent() || !m_state.isSessionActive())
                co_return;
        }
        // The sequence belongs to its session run; a source that runs again (another sequence,
        // a device switch) is not started twice.
        if (isCapturing(source))
            co_return;

        auto restarting = restart(source);
        const Attempt attempt = co_await restarting;
        if (!run.isCurrent())
            co_return;  // a start under way when the run ended is stopped by that run's teardown
        // Another start came meanwhile (the user's switch, say) and may fail too: after the
        // same wait again, whether the source runs shows.
        if (attempt == Attempt::overtaken)
            continue;
        if (attempt == Attempt::started) {
            if (!m_state.isSessionActive()) {
                stop(source);  // the session ended while the stream opened
                co_return;
            }
            applyMute(source);
            // After a server restart the device watch lives on a lost connection: asking for
            // the list connects it again.
            if (source == Source::microphone) {
                m_devices.refreshDevices();
                showMicInUse();
            }
            co_return;
        }
        if (++failures == waits.size()) {
            if (source == Source::systemAudio) {
                m_state.showErrorCard(QStringLiteral("System audio lost"),
                                      QStringLiteral("Audio capture could not restart after ")
                                          + QString::number(waits.size())
                                          + QStringLiteral(" attempts. Stop and restart the session to resume."));
            } else {
                m_state.showErrorCard(micLostTitle, micLostBody);
                showMicInUse();
            }
        }
    }
}

} // namespace kestu
