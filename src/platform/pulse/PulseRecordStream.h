#pragma once
#include "platform/pulse/AudioStreamFormat.h"
#include "platform/pulse/FloatFrameAssembler.h"
#include "platform/pulse/PulseConnection.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <span>

struct pa_stream;
struct pa_operation;

namespace kestu {

// A recording stream on the audio server: 32-bit float frames of the asked rate and channel
// count, delivered on the connection's thread as they arrive (fragments of any length are put
// together into whole frames first; no sample is lost at fragment edges).
class PulseRecordStream {
public:
    // Called on the connection's thread with whole interleaved frames; must not block.
    using BlockHandler = std::function<void(std::span<const float> frames, const AudioStreamFormat& format)>;
    // Called once on the connection's thread when the running stream ends on its own (its device
    // went away, the server quit); carries the server's reason. Must not block.
    using StopHandler = std::function<void(const QString& reason)>;

    struct Options {
        QString device;            // a source name, or empty for the default source
        AudioStreamFormat format;  // asked of the server, which converts to it
        bool dontMove = false;     // end the stream instead of moving it when its device goes away
        // The name of the server's default output when the stream records that output's
        // monitor: once the default output is another one, the stream ends on its own (the stop
        // handler runs with "the default output changed"), so the caller can follow the switch.
        // Empty: no watch.
        QString defaultSinkRecorded;
        const char* name = "Kestu capture";
    };

    // Opens the stream on a connected connection (which it keeps) and waits until it records or
    // fails, whichever comes first. Throws AudioServerError: noSuchDevice when the device does not
    // exist, else failed, unreachable or timedOut.
    static std::unique_ptr<PulseRecordStream> open(std::unique_ptr<PulseConnection> connection, const Options& options,
                                                   BlockHandler onBlock, StopHandler onStopped,
                                                   std::chrono::milliseconds timeout = PulseConnection::defaultTimeout);

    // Disconnects and stops the connection's thread. Never call it from a handler.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // After detach() returns, no handler runs again. Quick; never call it from a handler.
    void detach();

    // True once the stream ended on its own (set before the stop handler runs).
    bool hasStopped() const { return m_stopped.load(); }

    AudioStreamFormat format() const { return m_format; }

private:
    PulseRecordStream(std::unique_ptr<PulseConnection> connection, BlockHandler onBlock, StopHandler onStopped);
    void start(const Options& options, std::chrono::milliseconds timeout);
    void watchDefaultSink(const QString& sinkName, std::chrono::milliseconds timeout);
    // With the lock held: asks the server for its default output (answered on its thread).
    void checkDefaultSink();
    // With the lock held: the running stream ends on its own, reported once.
    void endOnItsOwn(const QString& reason);
    friend struct PulseRecordStreamCallbacks;

    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    AudioStreamFormat m_format;
    FloatFrameAssembler m_assembler;
    BlockHandler m_onBlock;      // guarded by the connection's lock
    StopHandler m_onStopped;     // guarded by the connection's lock
    bool m_running = false;      // guarded by the connection's lock
    QString m_watchedSink;       // guarded by the connection's lock
    pa_operation* m_defaultSinkQuery = nullptr;  // guarded by the connection's lock
    std::atomic<bool> m_stopped{false};
};

} // namespace kestu
