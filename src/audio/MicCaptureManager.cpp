#include "audio/MicCaptureManager.h"

#include "audio/MicCaptureError.h"
#include "core/LogCategories.h"
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseRecordStream.h"

#include <algorithm>

namespace kestu {

namespace {

struct OpenedMicrophone {
    std::unique_ptr<PulseRecordStream> stream;
    QString deviceUID;
};

// Connects, picks the input and opens its stream; blocks while the server answers.
OpenedMicrophone openMicrophone(const std::optional<QString>& deviceUID, PulseRecordStream::BlockHandler onBlock,
                                PulseRecordStream::StopHandler onStopped, PulseRecordStream::MoveHandler onMoved)
{
    qCInfo(lcAudio).noquote() << "opening the microphone" << deviceUID.value_or(QStringLiteral("(default input)"));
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
    // Never the monitor of an output, also after the server moves the stream.
    options.inputOnly = true;
    options.onMoved = std::move(onMoved);
    OpenedMicrophone opened;
    opened.deviceUID = source->name;
    opened.stream = PulseRecordStream::open(std::move(connection), options, std::move(onBlock), std::move(onStopped));
    return opened;
}

} // namespace

MicCaptureManager::MicCaptureManager(QObject* parent)
    : QObject(parent)
    , m_relay(std::make_shared<CaptureRelay<MicCaptureManager>>(this))
    , m_worker(QStringLiteral("Kestu microphone"))
{
}

MicCaptureManager::~MicCaptureManager()
{
    m_relay->cut();
    if (m_stream)
        m_stream->detach();
    m_stream.reset();
}

QCoro::Task<bool> MicCaptureManager::requestPermission()
{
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

QCoro::Task<CaptureStart> MicCaptureManager::startCapture(std::optional<QString> deviceUID)
{
    const auto alive = m_lifetime.token();
    if (m_stream)
        stopCapture();  // callers stop first; a stream kept here would belong to no start
    const Relay::Start start = m_relay->beginStart();
    auto onBlock = [relay = m_relay, start](std::span<const float> frames, const AudioStreamFormat& format) {
        relay->reach(start, [&](MicCaptureManager& self) { self.captureOutput(frames, format); });
    };
    auto onStopped = [relay = m_relay, start](PulseRecordStream::End end, const QString&) {
        relay->reach(start, [&](MicCaptureManager& self) {
            self.streamDidStop(start, end == PulseRecordStream::End::inputLost);
        });
    };
    auto onMoved = [relay = m_relay, start](const QString& device) {
        relay->reach(start, [&](MicCaptureManager& self) {
            QMetaObject::invokeMethod(&self, [&self, start, device] { self.handleStreamMoved(start, device); },
                                      Qt::QueuedConnection);
        });
    };
    auto opening = m_worker.run([deviceUID, onBlock, onStopped, onMoved] {
        return openMicrophone(deviceUID, onBlock, onStopped, onMoved);
    });
    OpenedMicrophone opened = co_await opening;
    // The stream ends with this coroutine, its blocks reaching nobody meanwhile, when the manager
    // is gone or a later start or a stop came while it opened: the state is theirs.
    if (!alive || !m_relay->isLatest(start))
        co_return CaptureStart::overtaken;
    m_stream = std::move(opened.stream);
    m_currentDeviceUID = opened.deviceUID;
    // A stream that ended, or moved, before it was stored here is reported like any other.
    if (m_stream->hasStopped()) {
        const bool inputLost = m_stream->hasLostInput();
        QMetaObject::invokeMethod(this, [this, start, inputLost] { handleStreamStopped(start, inputLost); },
                                  Qt::QueuedConnection);
    } else if (const QString device = m_stream->device(); device != m_currentDeviceUID) {
        QMetaObject::invokeMethod(this, [this, start, device] { handleStreamMoved(start, device); },
                                  Qt::QueuedConnection);
    }
    co_return CaptureStart::started;
}

void MicCaptureManager::streamDidStop(Relay::Start start, bool inputLost)
{
    // On the stream's thread: the samples of the ended stream are dropped at once; the stream
    // object itself is released on the UI thread (its thread cannot end itself).
    m_bufferManager.clear();
    QMetaObject::invokeMethod(this, [this, start, inputLost] { handleStreamStopped(start, inputLost); },
                              Qt::QueuedConnection);
}

void MicCaptureManager::handleStreamStopped(Relay::Start start, bool inputLost)
{
    if (!m_stream || !m_relay->isLatest(start))
        return;  // stopped meanwhile, or a later start replaced it
    const QString input = m_currentDeviceUID.value_or(QString());
    m_stream.reset();
    m_currentDeviceUID.reset();
    m_relay->reach([](MicCaptureManager& self) { self.m_converter.reset(); });
    m_bufferManager.clear();
    if (inputLost) {
        if (onInputLost)
            onInputLost(input);
    } else if (onStreamStopped) {
        onStreamStopped();
    }
}

void MicCaptureManager::handleStreamMoved(Relay::Start start, const QString& device)
{
    if (!m_stream || !m_relay->isLatest(start) || device == m_currentDeviceUID)
        return;
    m_currentDeviceUID = device;
    if (onInputMoved)
        onInputMoved();
}

void MicCaptureManager::stopCapture()
{
    // A start still awaited closes what it opens; once this returns no stream delivers a block
    // here, so the converter is this thread's to drop.
    m_relay->endStarts();
    if (m_stream) {
        m_stream->detach();
        m_stream.reset();
    }
    m_currentDeviceUID.reset();
    m_converter.reset();
    m_bufferManager.clear();
    postLevel(0.0f);
}

QCoro::Task<CaptureStart> MicCaptureManager::switchDevice(std::optional<QString> deviceUID)
{
    stopCapture();
    auto starting = startCapture(std::move(deviceUID));
    const CaptureStart outcome = co_await starting;
    co_return outcome;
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
