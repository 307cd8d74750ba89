#include "audio/AudioCaptureManager.h"

#include "audio/AudioCaptureError.h"
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseRecordStream.h"

namespace kestu {

namespace {

struct SystemAudioStream {
    std::unique_ptr<PulseRecordStream> stream;
    QString outputName;
};

SystemAudioStream openSystemAudioStream(PulseRecordStream::BlockHandler onBlock, PulseRecordStream::StopHandler onStopped)
{
    auto connection = std::make_unique<PulseConnection>("kestu-sysaudio");
    std::optional<PulseSinkInfo> output;
    try {
        connection->connect();
        const PulseServerInfo server = connection->serverInfo();
        if (!server.defaultSinkName.isEmpty())
            output = connection->sink(server.defaultSinkName);
    } catch (const AudioServerError& error) {
        throw AudioCaptureError(AudioCaptureError::Code::permissionDenied, error.detail());
    }
    if (!output || output->monitorSourceName.isEmpty())
        throw AudioCaptureError(AudioCaptureError::Code::noDisplayFound);

    PulseRecordStream::Options options;
    options.device = output->monitorSourceName;
    // Its own rate and channels: the server neither resamples nor downmixes (its downmix gain
    // differs between servers); the conversion happens here.
    options.format = output->format;
    options.dontMove = true;
    // Pinned to this output; a switch of the default output ends the stream, and the restart
    // that follows records the new default.
    options.defaultSinkRecorded = output->name;
    options.name = "System audio";
    try {
        return {PulseRecordStream::open(std::move(connection), options, std::move(onBlock), std::move(onStopped)),
                output->name};
    } catch (const AudioServerError& error) {
        // The output went away between the question and the opening.
        if (error.code() == AudioServerError::Code::noSuchDevice)
            throw AudioCaptureError(AudioCaptureError::Code::noDisplayFound, error.detail());
        throw;
    }
}

} // namespace

AudioCaptureManager::AudioCaptureManager(QObject* parent)
    : QObject(parent)
    , m_relay(std::make_shared<CaptureRelay<AudioCaptureManager>>(this))
    , m_worker(QStringLiteral("Kestu system audio"))
{
}

AudioCaptureManager::~AudioCaptureManager()
{
    m_relay->cut();
    if (m_stream)
        m_stream->detach();
    m_stream.reset();
}

QCoro::Task<CaptureStart> AudioCaptureManager::startCapture()
{
    const auto alive = m_lifetime.token();
    if (m_stream)
        stopCapture();  // callers stop first; a stream kept here would belong to no start
    const Relay::Start start = m_relay->beginStart();
    m_converter.reset();  // the relay lets no earlier stream's block through any more
    auto onBlock = [relay = m_relay, start](std::span<const float> frames, const AudioStreamFormat& format) {
        relay->reach(start, [&](AudioCaptureManager& self) { self.captureOutput(frames, format); });
    };
    auto onStopped = [relay = m_relay, start](PulseRecordStream::End, const QString&) {
        relay->reach(start, [&](AudioCaptureManager& self) { self.streamDidStop(start); });
    };

    // The opening blocks (connecting, asking the server), so it runs on the worker thread; what
    // it throws comes back through the task.
    auto opening = m_worker.run([onBlock, onStopped] { return openSystemAudioStream(onBlock, onStopped); });
    SystemAudioStream opened = co_await opening;
    // The stream ends with this coroutine, its blocks reaching nobody meanwhile, when the manager
    // is gone or a later start or a stop came while it opened: the state is theirs.
    if (!alive || !m_relay->isLatest(start))
        co_return CaptureStart::overtaken;

    m_stream = std::move(opened.stream);
    m_currentOutputName = opened.outputName;
    // A stream that ended before it was stored here is reported like any other stop.
    if (m_stream->hasStopped())
        QMetaObject::invokeMethod(this, [this, start] { handleStreamStopped(start); }, Qt::QueuedConnection);
    co_return CaptureStart::started;
}

void AudioCaptureManager::stopCapture()
{
    m_relay->endStarts();  // a start still awaited closes what it opens
    if (!m_stream)
        return;
    // Detaching first means no block of this stream can reach the buffer after the clear below;
    // the disconnect itself does not wait for the server.
    m_stream->detach();
    m_stream.reset();
    m_currentOutputName.reset();
    m_converter.reset();
    m_bufferManager.clear();
    postLevel(0.0f);
}

void AudioCaptureManager::captureOutput(std::span<const float> frames, const AudioStreamFormat& format)
{
    if (!format.isValid() || frames.size() < format.channelCount)
        return;
    if (!m_converter || m_converter->sourceFormat() != format)
        m_converter = std::make_unique<AudioFormatConverter>(format);

    m_converted.clear();
    m_converter->convert(frames, m_converted);
    if (!m_converted.empty())
        processAudioSamples(m_converted);
}

void AudioCaptureManager::processAudioSamples(std::span<const float> block)
{
    const float level = m_isMuted.load() ? 0.0f : AudioBufferManager::rms(block);
    postLevel(level);
    if (!m_isMuted.load())
        m_bufferManager.append(block);
}

void AudioCaptureManager::postLevel(float level)
{
    QMetaObject::invokeMethod(this, [this, level] {
        if (onAudioLevelChanged)
            onAudioLevelChanged(level);
    }, Qt::QueuedConnection);
}

void AudioCaptureManager::streamDidStop(Relay::Start start)
{
    // On the stream's thread: the samples of the ended stream are dropped at once; the stream
    // object itself is released on the UI thread (its thread cannot end itself).
    m_bufferManager.clear();
    QMetaObject::invokeMethod(this, [this, start] { handleStreamStopped(start); }, Qt::QueuedConnection);
}

void AudioCaptureManager::handleStreamStopped(Relay::Start start)
{
    if (!m_stream || !m_relay->isLatest(start))
        return;  // already handled, or a later start replaced it
    m_stream.reset();
    m_currentOutputName.reset();
    if (onStreamStopped)
        onStreamStopped();
}

} // namespace kestu
