/*
 * Turns libpulse's asynchronous, callback-driven interface into blocking calls with a time limit.
 * An event thread runs the context's callbacks with the mainloop lock held; callers take the same
 * lock, start an operation and sleep in waitLocked(), which gives the lock up while it sleeps.
 * Callbacks store results through a pointer to the caller's local variables and signal the
 * mainloop, and the waiter then checks its condition again. finishOperation() turns the outcome
 * into a return or an AudioServerError. connect() has to succeed before queries can.
 */
#include "platform/pulse/PulseConnection.h"

#include "platform/pulse/AudioServerError.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cassert>

namespace kestu {

namespace {

QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Wakes all waiters; the 0 means the event thread does not pause for them to acknowledge it.
void signalMainloop(pa_threaded_mainloop* mainloop) { pa_threaded_mainloop_signal(mainloop, 0); }

} // namespace

struct PulseConnectionCallbacks {
    static void contextState(pa_context* context, void* data)
    {
        auto* self = static_cast<PulseConnection*>(data);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            self->m_wasReady = true;
        // Before the first ready state a failure belongs to connect(), which throws, so the lost
        // handler stays silent.
        if (!PA_CONTEXT_IS_GOOD(state) && self->m_wasReady && self->m_onLost) {
            // Moved out and cleared before the call, so a further state change cannot run it
            // twice.
            auto onLost = std::move(self->m_onLost);
            self->m_onLost = nullptr;
            onLost();
        }
        signalMainloop(self->m_mainloop);
    }

    static void contextEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data)
    {
        auto* self = static_cast<PulseConnection*>(data);
        // The type also encodes whether the object was added, changed or removed; the mask leaves
        // just the kind of object.
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER) && self->m_onEvent)
            self->m_onEvent();
    }

    static void operationState(pa_operation*, void* mainloop)
    {
        signalMainloop(static_cast<pa_threaded_mainloop*>(mainloop));
    }

    static void timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* mainloop)
    {
        signalMainloop(static_cast<pa_threaded_mainloop*>(mainloop));
    }
};

PulseConnection::Lock::Lock(const PulseConnection& connection)
    : m_mainloop(connection.m_mainloop)
{
    // Handlers already run under the lock, and libpulse forbids taking it from the event thread.
    assert(!pa_threaded_mainloop_in_thread(m_mainloop));
    pa_threaded_mainloop_lock(m_mainloop);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(m_mainloop); }

// Prepares everything before the event thread starts, so no lock is needed here. The server is not
// contacted until connect().
PulseConnection::PulseConnection(const char* threadName)
{
    m_mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_mainloop, threadName);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Kestu");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "kestu");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Kestu", properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(m_context, &PulseConnectionCallbacks::contextState, this);
    pa_context_set_subscribe_callback(m_context, &PulseConnectionCallbacks::contextEvent, this);
    pa_threaded_mainloop_start(m_mainloop);
}

PulseConnection::~PulseConnection()
{
    {
        Lock lock(*this);
        // Callbacks go first, because disconnecting changes the state and would otherwise be
        // reported as a lost connection.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        m_onEvent = nullptr;
        m_onLost = nullptr;
        pa_context_disconnect(m_context);
    }
    // Stopping joins the event thread, which may need the lock to finish, so the lock must be
    // released by now. With the thread gone, the context and mainloop can be freed without it.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseConnection::connect(std::chrono::milliseconds timeout)
{
    Lock lock(*this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        throw AudioServerError(AudioServerError::Code::unreachable, lastError());
    const bool settled = waitLocked([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }, timeout);
    if (settled)
        return;
    // The wait failed but the context is still good, so time ran out midway. Disconnecting keeps a
    // late answer from completing a connection already reported as failed.
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
        pa_context_disconnect(m_context);
        throw AudioServerError(AudioServerError::Code::timedOut, QStringLiteral("connecting"));
    }
    throw AudioServerError(AudioServerError::Code::unreachable, lastError());
}

// A snapshot: the state can change as soon as the lock is released.
bool PulseConnection::isConnected() const
{
    Lock lock(*this);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

QString PulseConnection::lastError() const
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

void PulseConnection::wake() { signalMainloop(m_mainloop); }

bool PulseConnection::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    if (done())
        return true;
    // The clock counts microseconds, so the default 5000 ms adds 5,000,000.
    const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC;
    // A timer wakes the wait at the deadline even when the server never answers.
    pa_time_event* timer = pa_context_rttime_new(m_context, deadline, &PulseConnectionCallbacks::timer, m_mainloop);
    // A wake-up may be meant for another waiter or come from an unrelated callback, so the
    // condition, the context and the clock are checked each time round.
    while (!done() && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) && pa_rtclock_now() < deadline)
        pa_threaded_mainloop_wait(m_mainloop);
    if (timer)
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
    // Asked again so that a condition met just as the time ran out still counts as success.
    return done();
}

void PulseConnection::finishOperation(pa_operation* operation, std::chrono::milliseconds timeout)
{
    // libpulse returns no operation when the request could not be sent; the context's state tells
    // a dead connection from a rejected request.
    if (!operation) {
        const bool lost = !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
        throw AudioServerError(lost ? AudioServerError::Code::unreachable : AudioServerError::Code::failed, lastError());
    }
    pa_operation_set_state_callback(operation, &PulseConnectionCallbacks::operationState, m_mainloop);
    waitLocked([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    const pa_operation_state_t state = pa_operation_get_state(operation);
    // The callback's data usually points into the caller's stack frame, so it must not run after
    // this function throws. The state read above is kept, so a cancelled wait still counts as a
    // timeout.
    if (state == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    // Done means the server answered, not that it agreed: callers learn of a refusal through their
    // own callback.
    if (state == PA_OPERATION_DONE)
        return;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        throw AudioServerError(AudioServerError::Code::unreachable, lastError());
    throw AudioServerError(AudioServerError::Code::timedOut);
}

PulseServerInfo PulseConnection::serverInfo(std::chrono::milliseconds timeout)
{
    Lock lock(*this);
    PulseServerInfo info;
    // Runs on the event thread while this one sleeps in finishOperation(), so writing to the local
    // is not a race. The strings belong to libpulse and are copied before the callback returns.
    auto callback = [](pa_context*, const pa_server_info* server, void* data) {
        if (!server)
            return;
        auto* out = static_cast<PulseServerInfo*>(data);
        out->defaultSinkName = fromUtf8(server->default_sink_name);
        out->defaultSourceName = fromUtf8(server->default_source_name);
    };
    finishOperation(pa_context_get_server_info(m_context, callback, &info), timeout);
    return info;
}

std::vector<PulseSourceInfo> PulseConnection::sources(std::chrono::milliseconds timeout)
{
    Lock lock(*this);
    struct Result {
        std::vector<PulseSourceInfo> sources;
        bool failed = false;
    } result;
    auto callback = [](pa_context*, const pa_source_info* source, int eol, void* data) {
        auto* out = static_cast<Result*>(data);
        // The callback runs once per source with eol 0, then once more without a source: positive
        // at the end of the list, negative on failure.
        if (eol < 0)
            out->failed = true;
        if (eol != 0 || !source)
            return;
        PulseSourceInfo info;
        info.name = fromUtf8(source->name);
        info.description = fromUtf8(source->description);
        info.index = source->index;
        // A source that monitors no output carries the invalid index here.
        info.isMonitor = source->monitor_of_sink != PA_INVALID_INDEX;
        info.format = {source->sample_spec.rate, source->sample_spec.channels};
        out->sources.push_back(std::move(info));
    };
    finishOperation(pa_context_get_source_info_list(m_context, callback, &result), timeout);
    if (result.failed)
        throw AudioServerError(AudioServerError::Code::failed, lastError());
    // A member of a local is not moved implicitly on return, so without std::move the list would
    // be copied.
    return std::move(result.sources);
}

std::optional<PulseSinkInfo> PulseConnection::sink(const QString& name, std::chrono::milliseconds timeout)
{
    Lock lock(*this);
    struct Result {
        std::optional<PulseSinkInfo> sink;
        bool failed = false;
    } result;
    auto callback = [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
        auto* out = static_cast<Result*>(data);
        if (eol < 0)
            out->failed = true;
        if (eol != 0 || !sink)
            return;
        out->sink = PulseSinkInfo{fromUtf8(sink->name), fromUtf8(sink->monitor_source_name),
                                  {sink->sample_spec.rate, sink->sample_spec.channels}};
    };
    const QByteArray sinkName = name.toUtf8();
    finishOperation(pa_context_get_sink_info_by_name(m_context, sinkName.constData(), callback, &result), timeout);
    // An unknown name also arrives as a failure; it is told apart by the error code and returned
    // as an empty optional. The lock is still held, so the code is read before other callers can
    // issue requests.
    if (result.failed && pa_context_errno(m_context) != PA_ERR_NOENTITY)
        throw AudioServerError(AudioServerError::Code::failed, lastError());
    return result.sink;
}

bool PulseConnection::subscribe(std::function<void()> onEvent, std::chrono::milliseconds timeout)
{
    Lock lock(*this);
    bool succeeded = false;
    auto callback = [](pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; };
    // Installed before the request, because the wait gives up the lock and events may arrive
    // before this function returns.
    m_onEvent = std::move(onEvent);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    try {
        // Timeouts and lost connections become false here instead of an exception, and the handler
        // is then removed again. This also drops a handler left from an earlier subscription.
        finishOperation(pa_context_subscribe(m_context, mask, callback, &succeeded), timeout);
    } catch (const AudioServerError&) {
        succeeded = false;
    }
    if (!succeeded)
        m_onEvent = nullptr;
    return succeeded;
}

void PulseConnection::unsubscribe()
{
    Lock lock(*this);
    // Handlers run under the lock, so none is running now and none starts after this, even if
    // events are still on their way.
    m_onEvent = nullptr;
    if (pa_context_get_state(m_context) == PA_CONTEXT_READY) {
        // The empty mask tells the server to stop sending events. The answer is not awaited;
        // dropping the reference does not cancel the request.
        if (pa_operation* operation = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
            pa_operation_unref(operation);
    }
}

// Takes effect for a later loss: a handler set after the connection has ended is not called.
void PulseConnection::setLostHandler(std::function<void()> onLost)
{
    Lock lock(*this);
    m_onLost = std::move(onLost);
}

} // namespace kestu
