#pragma once
#include "platform/pulse/AudioStreamFormat.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace kestu {

// What the audio server says about itself.
struct PulseServerInfo {
    QString defaultSinkName;    // empty when there is no output device
    QString defaultSourceName;  // empty when there is no input device
};

// One source (an input device, or the monitor of an output device).
struct PulseSourceInfo {
    QString name;           // stable across reloads; identifies the source
    QString description;    // the name shown to people
    std::uint32_t index = 0;  // the server's number for it; changes when it comes back
    bool isMonitor = false;   // true for the monitor of an output device
    AudioStreamFormat format; // its own rate and channel count
};

// One output device (sink).
struct PulseSinkInfo {
    QString name;
    QString monitorSourceName;  // the source that records what it plays; empty when it has none
    AudioStreamFormat format;   // its own rate and channel count, which its monitor shares
};

// A connection to the user's audio server through libpulse: its own event thread (a threaded
// mainloop) and one context. Connects to the server named by PULSE_SERVER or the user's client
// configuration. Queries are synchronous and bounded by a timeout, so a dead or hung server is
// reported, never waited on forever. Call everything but the handlers from threads other than
// the connection's own; handlers run on the connection's thread and must not block.
class PulseConnection {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    // `threadName` names the event thread (at most 15 characters show).
    explicit PulseConnection(const char* threadName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects; throws AudioServerError (unreachable, timedOut). A connection is made once: after
    // a failure the object is done with.
    void connect(std::chrono::milliseconds timeout = defaultTimeout);
    bool isConnected() const;

    // Throw AudioServerError (unreachable, failed, timedOut).
    PulseServerInfo serverInfo(std::chrono::milliseconds timeout = defaultTimeout);
    std::vector<PulseSourceInfo> sources(std::chrono::milliseconds timeout = defaultTimeout);
    // The output of that name; nothing when the server has none of that name.
    std::optional<PulseSinkInfo> sink(const QString& name, std::chrono::milliseconds timeout = defaultTimeout);

    // Calls `onEvent` on the connection's thread for every event of a source (added, changed,
    // removed) or of the server (such as a new default device), until unsubscribe(). Returns
    // false when the server refused or did not answer.
    bool subscribe(std::function<void()> onEvent, std::chrono::milliseconds timeout = defaultTimeout);
    void unsubscribe();

    // Calls `onLost` once, on the connection's thread, when an established connection ends
    // without being asked to (the server quit or was killed).
    void setLostHandler(std::function<void()> onLost);

    // For the streams built on this connection.
    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }
    QString lastError() const;  // the context's last error, as the server words it; lock held

    // Holds the connection's lock: its thread runs no handler meanwhile.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };

    // With the lock held: waits until `done` holds, the connection fails, or the timeout passes;
    // returns `done()`. Handlers that change what `done` reads must call wake().
    bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void wake();

    // With the lock held: waits for the operation to end (unreferencing it). Throws
    // AudioServerError when it could not be started, failed with the connection or timed out
    // (it is then cancelled, so its callback never runs).
    void finishOperation(pa_operation* operation, std::chrono::milliseconds timeout);

private:
    friend struct PulseConnectionCallbacks;

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    bool m_wasReady = false;            // guarded by the lock
    std::function<void()> m_onEvent;    // guarded by the lock
    std::function<void()> m_onLost;     // guarded by the lock
};

} // namespace kestu
