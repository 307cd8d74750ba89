#include "audio/MicCaptureManager.h"

#include "audio/MicCaptureError.h"
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseRecordStream.h"

#include <algorithm>

namespace kestu {

MicCaptureManager::MicCaptureManager(QObject* parent)
    : QObject(parent)
    , m_worker(QStringLiteral("Kestu microphone"))
{
}

MicCaptureManager::~MicCaptureManager()
{
    if (m_stream)
        m_stream->detach();
    m_stream.reset();
}

QCoro::Task<bool> MicCaptureManager::requestPermission()
{
    // The task is made before the co_await: GCC 12 destroys the temporaries of a co_await
    // expression twice, which would release the lambda's captures early.
    auto checking = m_worker.run([] {
        try {
            PulseConnection connection("kestu-mic-check");
            connection.connect();
            return true;
        } catch (const AudioServerError&) {
            return false;
        }
    });
    const bool reachable = co_await checking;
    co_return reachable;
}

void MicCaptureManager::startCapture(const std::optional<QString>& deviceUID)
{
    auto connection = std::make_unique<PulseConnection>("kestu-mic");
    connection->connect();
    const PulseServerInfo server = connection->serverInfo();
    const std::vector<PulseSourceInfo> sources = connection->sources();

    auto inputNamed = [&sources](const QString& name) -> const PulseSourceInfo* {
        const auto it = std::find_if(sources.begin(), sources.end(), [&name](const PulseSourceInfo& source) {
            return !source.isMonitor && source.name == name;
        });
        return it == sources.end() ? nullptr : &*it;
    };
    // An id that no input has falls back to the default input without an error.
    const PulseSourceInfo* source = deviceUID ? inputNamed(*deviceUID) : nullptr;
    if (!source && !server.defaultSourceName.isEmpty())
        source = inputNamed(server.defaultSourceName);
    if (!source)
        throw MicCaptureError(MicCaptureError::Code::noMicAvailable);

    PulseRecordStream::Options options;
    options.device = source->name;
    options.format = source->format;  // its own rate and channels: the conversion happens here
    options.name = "Microphone";
    const std::uint64_t generation = ++m_streamGeneration;
    m_stream = PulseRecordStream::open(
        std::move(connection), options,
        [this](std::span<const float> frames, const AudioStreamFormat& format) { captureOutput(frames, format); },
        [this, generation](const QString&) {
            // On the stream's thread: the samples of the ended stream are dropped at once; the
            // stream itself is released on the UI thread (its thread cannot end itself).
            m_bufferManager.clear();
            QMetaObject::invokeMethod(this, [this, generation] { handleStreamStopped(generation); },
                                      Qt::QueuedConnection);
        });
    m_currentDeviceUID = source->name;
    // A stream that ended before it was stored here is reported like any other stop.
    if (m_stream->hasStopped())
        QMetaObject::invokeMethod(this, [this, generation] { handleStreamStopped(generation); }, Qt::QueuedConnection);
}

void MicCaptureManager::handleStreamStopped(std::uint64_t generation)
{
    if (!m_stream || m_streamGeneration != generation)
        return;  // stopped meanwhile, or a later start replaced it
    m_stream.reset();
    m_currentDeviceUID.reset();
    m_converter.reset();
    m_bufferManager.clear();
    if (onStreamStopped)
        onStreamStopped();
}

void MicCaptureManager::stopCapture()
{
    if (m_stream) {
        m_stream->detach();
        m_stream.reset();
    }
    m_currentDeviceUID.reset();
    // No block is in flight once the stream is detached, so the converter can go here.
    m_converter.reset();
    m_bufferManager.clear();
    postLevel(0.0f);
}

void MicCaptureManager::switchDevice(const std::optional<QString>& deviceUID)
{
    stopCapture();
    startCapture(deviceUID);
}

void MicCaptureManager::captureOutput(std::span<const float> frames, const AudioStreamFormat& format)
{
    if (!format.isValid() || frames.size() < format.channelCount)
        return;
    if (!m_converter || m_converter->sourceFormat() != format)
        m_converter = std::make_unique<AudioFormatConverter>(format);

    m_converted.clear();
    m_converter->convert(frames, m_converted);
    if (m_converted.empty())
        return;
    for (float& sample : m_converted)
        sample *= gain;  // no clipping: samples may exceed 1.0 in magnitude
    processAudioSamples(m_converted);
}

void MicCaptureManager::processAudioSamples(std::span<const float> block)
{
    const float level = AudioBufferManager::rms(block);
    postLevel(m_isMuted.load() ? 0.0f : level);
    // Quieter blocks are dropped whole.
    if (!m_isMuted.load() && level >= gateThreshold)
        m_bufferManager.append(block);
}

void MicCaptureManager::postLevel(float level)
{
    QMetaObject::invokeMethod(this, [this, level] {
        if (onAudioLevelChanged)
            onAudioLevelChanged(level);
    }, Qt::QueuedConnection);
}

} // namespace kestu
