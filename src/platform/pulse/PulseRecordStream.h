#pragma once
#include "platform/pulse/AudioStreamFormat.h"
#include "platform/pulse/FloatFrameAssembler.h"
#include "platform/pulse/PulseConnection.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>

struct pa_stream;
struct pa_operation;

namespace kestu {

// A recording stream on the audio server: 32-bit float frames of the asked rate and channel
// count, delivered on the connection's thread as they arrive (fragments of any length are put
// together into whole frames first; no sample is lost at fragment edges).
class PulseRecordStream {
public:
    // Why a running stream ended on its own.
    enum class End {
        failed,     // the server failed or killed it, or quit
        inputLost,  // (inputOnly streams) its input went away, or the server moved it to a monitor
    };
    // Called on the connection's thread with whole interleaved frames; must not block.
    using BlockHandler = std::function<void(std::span<const float> frames, const AudioStreamFormat& format)>;
    // Called once on the connection's thread when the running stream ends on its own (its device
    // went away, the server quit); carries why, in the server's words. Must not block.
    using StopHandler = std::function<void(End end, const QString& reason)>;
    // Called on the connection's thread with the name of the input the server moved the stream
    // to, which it records from then on. Must not block.
    using MoveHandler = std::function<void(const QString& device)>;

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
        // Records an input only, never the monitor of an output. The stream must be opened on a
        // named input and is not taken elsewhere in its place (noSuchDevice). When the server
        // later moves it, its blocks are dropped until the server's source list shows where it
        // went: to another input, while the one it left is still there (a user's move), it goes
        // on and onMoved is told; to a monitor, or away from an input that is gone, it ends with
        // End::inputLost. A stream the server fails while its input is gone ends the same way.
        bool inputOnly = false;
        MoveHandler onMoved;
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
    // True once it ended with End::inputLost (set with hasStopped()).
    bool hasLostInput() const { return m_lostInput.load(); }

    AudioStreamFormat format() const { return m_format; }
    // The source the stream records: the one it was opened on, or the input a move took it to.
    QString device() const;

private:
    PulseRecordStream(std::unique_ptr<PulseConnection> connection, BlockHandler onBlock, StopHandler onStopped);
    void start(const Options& options, std::chrono::milliseconds timeout);
    void watchDefaultSink(const QString& sinkName, std::chrono::milliseconds timeout);
    // With the lock held: asks the server for its default output (answered on its thread).
    void checkDefaultSink();
    // With the lock held: asks the server for its sources, to learn whether the stream still
    // records an input: after a move, or (with the server's reason) after the server failed it.
    void checkInput(std::optional<QString> failure);
    // With the lock held: the check's answer is in (or it was cancelled).
    void inputChecked();
    void dropInputCheck();
    // With the lock held: the running stream ends on its own, reported once.
    void endOnItsOwn(End end, const QString& reason);
    friend struct PulseRecordStreamCallbacks;

    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    AudioStreamFormat m_format;
    FloatFrameAssembler m_assembler;
    BlockHandler m_onBlock;      // guarded by the connection's lock
    StopHandler m_onStopped;     // guarded by the connection's lock
    MoveHandler m_onMoved;       // guarded by the connection's lock
    bool m_inputOnly = false;
    QString m_device;            // guarded by the connection's lock
    // A question to the server on the stream's input, under way; guarded by the connection's lock.
    struct InputCheck {
        pa_operation* operation = nullptr;
        std::optional<QString> failure;        // the server's reason, when it failed the stream
        std::uint32_t recorded = 0;            // the server's index of the source recorded after a move
        bool answered = false;
        bool leftInputListed = false;          // the input it recorded before is still an input
        std::optional<QString> recordedInput;  // the recorded source's name, when it is an input
    } m_inputCheck;
    bool m_running = false;      // guarded by the connection's lock
    QString m_watchedSink;       // guarded by the connection's lock
    pa_operation* m_defaultSinkQuery = nullptr;  // guarded by the connection's lock
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_lostInput{false};
};

} // namespace kestu
