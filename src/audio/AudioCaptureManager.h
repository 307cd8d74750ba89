#pragma once
#include "audio/AudioBufferManager.h"
#include "audio/AudioFormatConverter.h"
#include "audio/CaptureRelay.h"
#include "audio/CaptureStart.h"
#include "core/LifetimeGuard.h"
#include "core/SerialWorker.h"
#include "platform/pulse/AudioStreamFormat.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestu {

class PulseRecordStream;

// Captures what the computer plays (the remote participants of a call): the monitor of the
// audio server's default output. Each start asks the server which output is the default and
// records that output's monitor source by name (servers differ in resolving the special
// monitor names themselves), in the output's own rate and channel count; the blocks are
// converted here to 16 kHz mono (the channels averaged, so at unity gain, the same on every
// server), metered and appended to this source's sample buffer. The stream is pinned to that
// output: when the output goes away, or another output becomes the default, the stream ends and
// onStreamStopped reports it (once), instead of recording the old output or being moved by the
// server; a new start then records the current default.
//
// Lives on the UI thread; blocks arrive on the stream's own thread. Callbacks run on the UI
// thread, each in a task of its own that the capture thread does not wait for. The manager may
// go away while a start is awaited: the start then ends without touching it (a stream it
// opened meanwhile is closed).
class AudioCaptureManager : public QObject {
public:
    explicit AudioCaptureManager(QObject* parent = nullptr);
    ~AudioCaptureManager() override;

    // Starts capture; the connecting and opening run on this manager's worker thread while the
    // caller awaits. Call only while not capturing (a capture still running is stopped first).
    // Throws AudioCaptureError::permissionDenied when the audio server cannot be reached,
    // AudioCaptureError::noDisplayFound when it has no default output with a monitor, and the
    // server's own AudioServerError when the stream cannot be opened. A failed start leaves the
    // manager idle.
    // The state always follows the latest call: a start overtaken while awaited, by a later
    // start or by stopCapture(), closes the stream it opened and ends without error as
    // `overtaken` (a failure of its own is still thrown), whatever the later call brings.
    // `started` means the call ended with its own stream running.
    QCoro::Task<CaptureStart> startCapture();

    // Ends capture without waiting for the server, clears the buffer and reports level 0. While
    // not capturing it does nothing but keep a start still awaited from capturing.
    void stopCapture();

    bool isCapturing() const { return m_stream != nullptr; }
    // The name of the output (sink) whose monitor is being recorded, while capturing.
    std::optional<QString> currentOutputName() const { return m_currentOutputName; }

    // While muted, level 0 is reported and blocks are dropped. Read on the capture thread.
    bool isMuted() const { return m_isMuted.load(); }
    void setMuted(bool muted) { m_isMuted.store(muted); }

    // Set on the UI thread; called there. The level of each block.
    std::function<void(float)> onAudioLevelChanged;
    // Called when the stream ended on its own (not by stopCapture()).
    std::function<void()> onStreamStopped;

    std::optional<std::vector<float>> consumeAudioBuffer() { return m_bufferManager.consumeBuffer(); }
    AudioBufferManager& bufferManagerRef() { return m_bufferManager; }

    // One captured block of interleaved float frames in the given format, on the capture thread:
    // converted to 16 kHz mono, then processed. A converter is made when the format differs from
    // the last one and reused while it stays. Input the converter holds back comes out with the
    // next block; a block that completes no sample reports no level.
    void captureOutput(std::span<const float> frames, const AudioStreamFormat& format);

    // One block of 16 kHz mono samples, on the capture thread: metered, then appended unless
    // muted. There is no level gate: silence is appended too.
    void processAudioSamples(std::span<const float> block);

private:
    using Relay = CaptureRelay<AudioCaptureManager>;

    void streamDidStop(Relay::Start start);
    void handleStreamStopped(Relay::Start start);
    void postLevel(float level);

    // Present exactly while capturing, always from the latest start; UI thread only.
    std::unique_ptr<PulseRecordStream> m_stream;
    std::optional<QString> m_currentOutputName;   // UI thread only
    // Capture thread; the UI thread drops it only while the relay lets no block through.
    std::unique_ptr<AudioFormatConverter> m_converter;
    std::vector<float> m_converted;                     // scratch of the capture thread
    AudioBufferManager m_bufferManager;
    std::atomic<bool> m_isMuted{false};
    std::shared_ptr<Relay> m_relay;  // what the stream handlers hold; marks which start is the latest
    LifetimeGuard m_lifetime;
    SerialWorker m_worker;  // last, so it ends first: a start still running finishes while the rest is whole
};

} // namespace kestu
