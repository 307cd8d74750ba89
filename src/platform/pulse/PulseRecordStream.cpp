/*
 * Records from a PulseAudio server and decides when the recording has ended. open() connects a
 * stream and waits for it; after that, libpulse callbacks on the connection's thread do the work.
 * Fragments pass through the assembler to the block handler, while moves, failures and
 * default-output switches lead to a question to the server or to endOnItsOwn(). The callbacks hold
 * the connection's lock, which guards the handlers and the checks against the owner's threads.
 * m_running turns true as the last step of start() and false at the first end, so later events end
 * nothing twice.
 */
#include "platform/pulse/PulseRecordStream.h"

#include "platform/pulse/AudioServerError.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace kestu {

struct PulseRecordStreamCallbacks {
    static void state(pa_stream* stream, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // PA_STREAM_IS_GOOD covers creating and ready, so failed and terminated get past it. While
        // start() still waits, m_running is false and its exception alone reports the failure;
        // once endOnItsOwn() disconnects the stream, the terminated state finds it false too.
        if (!PA_STREAM_IS_GOOD(state) && self->m_running) {
            // Whether the input went away the server's list tells, while it can still be asked.
            if (self->m_inputOnly && PA_CONTEXT_IS_GOOD(pa_context_get_state(self->m_connection->context())))
                self->checkInput(self->m_connection->lastError());
            else
                self->endOnItsOwn(PulseRecordStream::End::failed, self->m_connection->lastError());
        }
        self->m_connection->wake();
    }

    static void moved(pa_stream*, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        if (self->m_running && self->m_inputOnly)
            self->checkInput(std::nullopt);
    }

    static void sourceListed(pa_context*, const pa_source_info* source, int eol, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        PulseRecordStream::InputCheck& check = self->m_inputCheck;
        // eol is 0 for a source, positive after the last one and negative on an error, which
        // leaves the check unanswered.
        if (eol != 0) {
            check.answered = eol > 0;
            return;
        }
        if (!source)
            return;
        const bool isInput = source->monitor_of_sink == PA_INVALID_INDEX;
        const QString name = QString::fromUtf8(source->name);
        if (isInput && name == self->m_device)
            check.leftInputListed = true;
        if (isInput && source->index == check.recorded)
            check.recordedInput = name;
    }

    // Runs when the check's operation is done or cancelled (also by the server's loss).
    static void inputCheckState(pa_operation* operation, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        if (operation == self->m_inputCheck.operation && pa_operation_get_state(operation) != PA_OPERATION_RUNNING)
            self->inputChecked();
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        // This query has its answer, so its reference is given up here and a later
        // checkDefaultSink() has nothing to cancel.
        if (self->m_defaultSinkQuery) {
            pa_operation_unref(self->m_defaultSinkQuery);
            self->m_defaultSinkQuery = nullptr;
        }
        if (!info || !self->m_running)
            return;
        const QString defaultSink = info->default_sink_name ? QString::fromUtf8(info->default_sink_name) : QString();
        if (defaultSink != self->m_watchedSink)
            self->endOnItsOwn(PulseRecordStream::End::failed, QStringLiteral("the default output changed"));
    }

    static void read(pa_stream* stream, std::size_t, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            // Size 0 means an empty buffer, which must not be dropped. A hole has a size but no
            // bytes and needs the drop below to get past it.
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0)
                return;
            // A hole (no data for a stretch) carries no samples; it is skipped. While a move is
            // checked, what the stream records may be a monitor: none of it is passed on (it
            // still goes through the assembler, which keeps the frames aligned).
            if (bytes && self->m_onBlock) {
                self->m_assembler.push(bytes, size, [self](std::span<const float> frames) {
                    if (!self->m_inputCheck.operation)
                        self->m_onBlock(frames, self->m_format);
                });
            }
            pa_stream_drop(stream);
        }
    }
};

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(std::unique_ptr<PulseConnection> connection,
                                                           const Options& options, BlockHandler onBlock,
                                                           StopHandler onStopped, std::chrono::milliseconds timeout)
{
    std::unique_ptr<PulseRecordStream> stream(
        new PulseRecordStream(std::move(connection), std::move(onBlock), std::move(onStopped)));
    // If start() throws, the destructor takes down the half-opened stream. The handlers are
    // already in place, because blocks can be delivered before open() returns.
    stream->start(options, timeout);
    if (!options.defaultSinkRecorded.isEmpty())
        stream->watchDefaultSink(options.defaultSinkRecorded, timeout);
    return stream;
}

PulseRecordStream::PulseRecordStream(std::unique_ptr<PulseConnection> connection, BlockHandler onBlock,
                                     StopHandler onStopped)
    : m_connection(std::move(connection))
    , m_onBlock(std::move(onBlock))
    , m_onStopped(std::move(onStopped))
{
}

QString PulseRecordStream::device() const
{
    PulseConnection::Lock lock(*m_connection);
    return m_device;
}

void PulseRecordStream::start(const Options& options, std::chrono::milliseconds timeout)
{
    PulseConnection::Lock lock(*m_connection);
    pa_context* context = m_connection->context();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, options.format.sampleRate,
                              static_cast<std::uint8_t>(options.format.channelCount)};
    // The channel count is tested as it was before narrowing: 258 would become 2 in the spec and
    // pass pa_sample_spec_valid().
    if (!options.format.isValid() || options.format.channelCount > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        throw AudioServerError(AudioServerError::Code::failed, QStringLiteral("unsupported sample format"));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    m_stream = pa_stream_new(context, options.name, &spec, &map);
    if (!m_stream)
        throw AudioServerError(AudioServerError::Code::failed, m_connection->lastError());
    // Blocks may arrive before this thread sees the stream ready: the format is set first. The
    // server converts to the asked format, so it is also the one the stream delivers.
    m_format = {spec.rate, spec.channels};
    m_assembler = FloatFrameAssembler(spec.channels);
    pa_stream_set_state_callback(m_stream, &PulseRecordStreamCallbacks::state, this);
    pa_stream_set_read_callback(m_stream, &PulseRecordStreamCallbacks::read, this);
    pa_stream_set_moved_callback(m_stream, &PulseRecordStreamCallbacks::moved, this);
    m_device = options.device;
    m_inputOnly = options.inputOnly;
    m_onMoved = options.onMoved;

    pa_buffer_attr attributes;
    // The largest value leaves a setting to the server. Only fragsize is chosen: at 48000 Hz in
    // stereo, 100 ms is 4800 frames of 8 bytes, so 38400 bytes.
    attributes.maxlength = attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(100 * PA_USEC_PER_MSEC, &spec));  // ask for 100 ms
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (options.dontMove)
        flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    const QByteArray device = options.device.toUtf8();
    if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags) < 0)
        throw AudioServerError(AudioServerError::Code::failed, m_connection->lastError());

    // The wait ends as soon as the stream is ready or has failed (a missing device fails at once).
    m_connection->waitLocked([this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; }, timeout);
    // The order of these tests matters. A lost connection fails the stream as well, so it is ruled
    // out first; a stream still being created means the wait ran out. Only then is the context's
    // last error read as the stream's own.
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    if (state != PA_STREAM_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            throw AudioServerError(AudioServerError::Code::unreachable, m_connection->lastError());
        if (state == PA_STREAM_CREATING)
            throw AudioServerError(AudioServerError::Code::timedOut, QStringLiteral("opening the stream"));
        if (pa_context_errno(context) == PA_ERR_NOENTITY)
            throw AudioServerError(AudioServerError::Code::noSuchDevice, m_connection->lastError());
        throw AudioServerError(AudioServerError::Code::failed, m_connection->lastError());
    }
    // A server may record its default source in place of a named one that went away meanwhile
    // (PipeWire does); an input-only stream records the input it asked for or nothing.
    if (m_inputOnly) {
        // An empty options.device matches no recorded name, so an input-only stream opened without
        // a named input is refused here.
        const char* recorded = pa_stream_get_device_name(m_stream);
        if (!recorded || QString::fromUtf8(recorded) != options.device)
            throw AudioServerError(AudioServerError::Code::noSuchDevice,
                                   QStringLiteral("the stream was put on another source"));
    }
    // Set under the same lock as the checks above, so a failure or move is either seen by them or
    // left to the callbacks.
    m_running = true;
}

void PulseRecordStream::watchDefaultSink(const QString& sinkName, std::chrono::milliseconds timeout)
{
    {
        PulseConnection::Lock lock(*m_connection);
        // Stored before subscribing, because checkDefaultSink() does nothing while the name is
        // empty.
        m_watchedSink = sinkName;
    }
    // Server events arrive on the connection's thread with the lock held; each one asks anew.
    if (!m_connection->subscribe([this] { checkDefaultSink(); }, timeout))
        return;  // no watch: the stream still records, pinned to its output
    // A switch made before the subscription took hold is found by one question now.
    PulseConnection::Lock lock(*m_connection);
    checkDefaultSink();
}

void PulseRecordStream::checkDefaultSink()
{
    if (!m_running || m_watchedSink.isEmpty())
        return;
    // Only the newest answer matters.
    if (m_defaultSinkQuery) {
        // If the default output goes from A to B and back to A before the first answer is handled,
        // that answer is cancelled and a stream on A goes on.
        pa_operation_cancel(m_defaultSinkQuery);
        pa_operation_unref(m_defaultSinkQuery);
    }
    m_defaultSinkQuery =
        pa_context_get_server_info(m_connection->context(), &PulseRecordStreamCallbacks::serverInfo, this);
}

// m_device stays the last confirmed input until a check completes. When the stream moves from A to
// B and at once to C, the first check is dropped and the second judges a move from A to C. If it
// went back to A instead, the names match and nothing is reported.
void PulseRecordStream::checkInput(std::optional<QString> failure)
{
    dropInputCheck();  // only the newest answer counts
    m_inputCheck.recorded = failure ? PA_INVALID_INDEX : pa_stream_get_device_index(m_stream);
    m_inputCheck.failure = std::move(failure);
    pa_operation* operation = pa_context_get_source_info_list(m_connection->context(),
                                                              &PulseRecordStreamCallbacks::sourceListed, this);
    if (!operation) {
        endOnItsOwn(End::failed, m_inputCheck.failure.value_or(m_connection->lastError()));
        m_inputCheck = InputCheck();
        return;
    }
    // From here until inputChecked(), read() withholds blocks. The lock keeps the answer from
    // arriving before the state callback is set.
    m_inputCheck.operation = operation;
    pa_operation_set_state_callback(operation, &PulseRecordStreamCallbacks::inputCheckState, this);
}

void PulseRecordStream::inputChecked()
{
    // Emptying the member first lets read() pass blocks again and leaves no half-finished check
    // behind for the handlers called below.
    const InputCheck check = std::exchange(m_inputCheck, InputCheck());
    pa_operation_set_state_callback(check.operation, nullptr, nullptr);
    pa_operation_unref(check.operation);
    // Another cause, such as a changed default output, may have ended the stream while the
    // question was open.
    if (!m_running)
        return;
    // The cases go from least to most known. A failed stream whose input A is still listed ends as
    // failed, without A as inputLost. After a move to input B, a missing A also means inputLost
    // although B could be recorded; the stream goes on only if A is still there.
    if (!check.answered) {
        endOnItsOwn(End::failed, check.failure.value_or(m_connection->lastError()));
    } else if (check.failure) {
        endOnItsOwn(check.leftInputListed ? End::failed : End::inputLost, *check.failure);
    } else if (!check.recordedInput) {
        endOnItsOwn(End::inputLost, QStringLiteral("moved to a source that is not an input"));
    } else if (!check.leftInputListed) {
        endOnItsOwn(End::inputLost, QStringLiteral("its input went away"));
    } else if (*check.recordedInput != m_device) {
        m_device = *check.recordedInput;
        if (m_onMoved)
            m_onMoved(m_device);
    }
}

void PulseRecordStream::dropInputCheck()
{
    if (!m_inputCheck.operation)
        return;
    // Without its state callback, the cancelled operation decides nothing.
    pa_operation_set_state_callback(m_inputCheck.operation, nullptr, nullptr);
    pa_operation_cancel(m_inputCheck.operation);
    pa_operation_unref(m_inputCheck.operation);
    m_inputCheck = InputCheck();
}

void PulseRecordStream::endOnItsOwn(End end, const QString& reason)
{
    // Cleared first, because the disconnect below brings the state callback round again.
    // m_lostInput is written before m_stopped, so whoever sees hasStopped() true also reads the
    // final hasLostInput().
    m_running = false;
    m_lostInput = end == End::inputLost;
    m_stopped = true;
    if (m_onStopped) {
        // Moved out before the call, so the handler can run only once. A moved-from std::function
        // has unspecified content, hence the explicit null.
        auto onStopped = std::move(m_onStopped);
        m_onStopped = nullptr;
        onStopped(end, reason);
    }
    // Still connected when the end was decided here (the default output changed).
    if (m_stream && PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
}

void PulseRecordStream::detach()
{
    // Taking the lock waits for a callback in progress to finish. The stream itself goes on, and
    // read() keeps emptying its buffer.
    PulseConnection::Lock lock(*m_connection);
    m_onBlock = nullptr;
    m_onStopped = nullptr;
    m_onMoved = nullptr;
}

PulseRecordStream::~PulseRecordStream()
{
    if (!m_watchedSink.isEmpty())
        m_connection->unsubscribe();
    {
        PulseConnection::Lock lock(*m_connection);
        m_onBlock = nullptr;
        m_onStopped = nullptr;
        m_onMoved = nullptr;
        m_running = false;
        dropInputCheck();
        if (m_defaultSinkQuery) {
            pa_operation_cancel(m_defaultSinkQuery);  // its answer never arrives
            pa_operation_unref(m_defaultSinkQuery);
            m_defaultSinkQuery = nullptr;
        }
        if (m_stream) {
            // The callbacks carry a pointer to this object, so they are removed before the
            // disconnect, which would otherwise run state() once more.
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
    }
    // Done after the lock is released, since the lock refers to the connection. As the first
    // member, m_connection would otherwise be destroyed last, after the fields that callbacks on
    // its thread use.
    m_connection.reset();
}

} // namespace kestu
