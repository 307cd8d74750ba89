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

// Captures the user's microphone: an input source of the audio server (never the monitor of an
// output, also after the server moves the stream), recorded in its own rate and channel count as
// float frames, converted here to 16 kHz mono, doubled in amplitude, metered, and appended to
// this source's sample buffer when loud enough (the level gate).
//
// Lives on the UI thread; blocks arrive one at a time on the stream's own thread. Level
// callbacks run on the UI thread, each in a task of its own that the capture thread does not
// wait for. The manager may go away while a call is awaited: the call then ends without
// touching it (a stream it opened meanwhile is closed).
class MicCaptureManager : public QObject {
public:
    static constexpr float gain = 2.0f;
    static constexpr float gateThreshold = 0.005f;  // least block level that is appended

    explicit MicCaptureManager(QObject* parent = nullptr);
    ~MicCaptureManager() override;

    // Whether microphone capture can work here at all: the audio server can be reached. Never
    // fails; the check runs on this manager's worker thread while the caller awaits.
    QCoro::Task<bool> requestPermission();

    // Starts capture on the input with that unique id; with no id, or an id no input has, on the
    // server's default input. The asking and opening run on this manager's worker thread while
    // the caller awaits. Call only while not capturing (a capture still running is stopped
    // first). Throws MicCaptureError::noMicAvailable when there is no input at all (a default
    // that is the monitor of an output does not count), and the server's own AudioServerError
    // when it cannot be reached or the stream cannot be opened. A failed start leaves the
    // manager idle.
    // The state always follows the latest call: a start overtaken while awaited, by a later
    // start or by stopCapture(), closes the stream it opened and ends without error as
    // `overtaken` (a failure of its own is still thrown), whatever the later call brings.
    // `started` means the call ended with its own stream running.
    QCoro::Task<CaptureStart> startCapture(std::optional<QString> deviceUID);

    // Ends capture, drops the converter, clears the buffer and reports level 0, also when
    // nothing was capturing. A start still awaited captures nothing.
    void stopCapture();

    // stopCapture() followed by startCapture().
    QCoro::Task<CaptureStart> switchDevice(std::optional<QString> deviceUID);

    bool isCapturing() const { return m_stream != nullptr; }
    // The unique id of the input being captured, while capturing.
    std::optional<QString> currentDeviceUID() const { return m_currentDeviceUID; }

    // While muted, level 0 is reported and blocks are dropped. Read on the capture thread.
    bool isMuted() const { return m_isMuted.load(); }
    void setMuted(bool muted) { m_isMuted.store(muted); }

    // Set on the UI thread; called there with the level of each converted block.
    std::function<void(float)> onAudioLevelChanged;
    // Set on the UI thread; called there, once, when the stream ended on its own (the server
    // quit or failed it), not by stopCapture(). The manager is then idle with an empty buffer.
    std::function<void()> onStreamStopped;
    // Set on the UI thread; called there, once, in place of onStreamStopped when the stream
    // ended because the input it recorded (the argument) went away, or the server moved it to
    // the monitor of an output. Nothing of the monitor was recorded.
    std::function<void(const QString& input)> onInputLost;
    // Set on the UI thread; called there when the server moved the stream to another input
    // (while the one it left is still there), which it records from then on: currentDeviceUID().
    std::function<void()> onInputMoved;

    std::optional<std::vector<float>> consumeAudioBuffer() { return m_bufferManager.consumeBuffer(); }
    AudioBufferManager& bufferManagerRef() { return m_bufferManager; }

    // One captured block of interleaved float frames in the given format, on the capture thread.
    // A converter is made when the format differs from the last one and reused while it stays.
    // Input the converter holds back (a block too short to complete an output sample) comes out
    // with the next block; a block that completes no sample reports no level.
    void captureOutput(std::span<const float> frames, const AudioStreamFormat& format);

private:
    void processAudioSamples(std::span<const float> block);
    void postLevel(float level);
    using Relay = CaptureRelay<MicCaptureManager>;

    void streamDidStop(Relay::Start start, bool inputLost);
    void handleStreamStopped(Relay::Start start, bool inputLost);
    void handleStreamMoved(Relay::Start start, const QString& device);

    // Present exactly while capturing, always from the latest start; UI thread only.
    std::unique_ptr<PulseRecordStream> m_stream;
    std::optional<QString> m_currentDeviceUID;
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
