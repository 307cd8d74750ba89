#include "platform/pulse/PulseRecordStream.h"

#include "platform/pulse/AudioServerError.h"

#include <pulse/pulseaudio.h>

namespace kestu {

struct PulseRecordStreamCallbacks {
    static void state(pa_stream* stream, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(state) && self->m_running)
            self->endOnItsOwn(self->m_connection->lastError());
        self->m_connection->wake();
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        if (self->m_defaultSinkQuery) {
            pa_operation_unref(self->m_defaultSinkQuery);
            self->m_defaultSinkQuery = nullptr;
        }
        if (!info || !self->m_running)
            return;
        const QString defaultSink = info->default_sink_name ? QString::fromUtf8(info->default_sink_name) : QString();
        if (defaultSink != self->m_watchedSink)
            self->endOnItsOwn(QStringLiteral("the default output changed"));
    }

    static void read(pa_stream* stream, std::size_t, void* data)
    {
        auto* self = static_cast<PulseRecordStream*>(data);
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0)
                return;
            // A hole (no data for a stretch) carries no samples; it is skipped.
            if (bytes && self->m_onBlock) {
                self->m_assembler.push(bytes, size, [self](std::span<const float> frames) {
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

void PulseRecordStream::start(const Options& options, std::chrono::milliseconds timeout)
{
    PulseConnection::Lock lock(*m_connection);
    pa_context* context = m_connection->context();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, options.format.sampleRate,
                              static_cast<std::uint8_t>(options.format.channelCount)};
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

    pa_buffer_attr attributes;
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
    m_running = true;
}

void PulseRecordStream::watchDefaultSink(const QString& sinkName, std::chrono::milliseconds timeout)
{
    {
        PulseConnection::Lock lock(*m_connection);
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
        pa_operation_cancel(m_defaultSinkQuery);
        pa_operation_unref(m_defaultSinkQuery);
    }
    m_defaultSinkQuery =
        pa_context_get_server_info(m_connection->context(), &PulseRecordStreamCallbacks::serverInfo, this);
}

void PulseRecordStream::endOnItsOwn(const QString& reason)
{
    m_running = false;
    m_stopped = true;
    if (m_onStopped) {
        auto onStopped = std::move(m_onStopped);
        m_onStopped = nullptr;
        onStopped(reason);
    }
    // Still connected when the end was decided here (the default output changed).
    if (m_stream && PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
}

void PulseRecordStream::detach()
{
    PulseConnection::Lock lock(*m_connection);
    m_onBlock = nullptr;
    m_onStopped = nullptr;
}

PulseRecordStream::~PulseRecordStream()
{
    if (!m_watchedSink.isEmpty())
        m_connection->unsubscribe();
    {
        PulseConnection::Lock lock(*m_connection);
        m_onBlock = nullptr;
        m_onStopped = nullptr;
        if (m_defaultSinkQuery) {
            pa_operation_cancel(m_defaultSinkQuery);  // its answer never arrives
            pa_operation_unref(m_defaultSinkQuery);
            m_defaultSinkQuery = nullptr;
        }
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
    }
    m_connection.reset();
}

} // namespace kestu
