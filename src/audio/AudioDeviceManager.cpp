#include "audio/AudioDeviceManager.h"

#include "core/Error.h"
#include "core/LogCategories.h"
#include "model/SettingsStore.h"
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseConnection.h"

#include <algorithm>
#include <chrono>

namespace kestu {

namespace {

// A server that does not answer gives up the request soon, so later ones are not held behind it.
constexpr std::chrono::milliseconds queryTimeout{2000};

} // namespace

struct AudioDeviceManager::Server {
    std::unique_ptr<PulseConnection> connection;
    bool keepWatching = false;       // between startMonitoring() and stopMonitoring()
    bool watching = false;           // the listener is installed on the live connection
    std::function<void()> onChange;  // hands a server event to the manager on the UI thread

    // Connected, or null when the server cannot be reached.
    PulseConnection* connected()
    {
        if (connection && connection->isConnected())
            return connection.get();
        connection.reset();
        watching = false;
        auto fresh = std::make_unique<PulseConnection>("kestu-devices");
        try {
            fresh->connect(queryTimeout);
        } catch (const AudioServerError& error) {
            qCWarning(lcAudio).noquote() << "microphone list: no audio server:" << error.what();
            return nullptr;
        }
        connection = std::move(fresh);
        // After the server came back, watching resumes on the new connection.
        if (keepWatching)
            watch();
        return connection.get();
    }

    void watch()
    {
        // Both handlers run on the connection's thread and only hand the work to the UI thread.
        connection->setLostHandler(onChange);
        watching = connection->subscribe(onChange, queryTimeout);
        if (!watching) {
            qCWarning(lcAudio) << "microphone list: the audio server's changes are not followed";
            connection->setLostHandler(nullptr);
        }
    }

    std::vector<AudioInputDevice> inputs()
    {
        std::vector<AudioInputDevice> devices;
        PulseConnection* server = connected();
        if (!server)
            return devices;
        // Without the server's answer on its default, no entry is marked default; the list
        // itself still stands.
        PulseServerInfo info;
        try {
            info = server->serverInfo(queryTimeout);
        } catch (const AudioServerError& error) {
            qCWarning(lcAudio).noquote() << "microphone list: no default input:" << error.what();
        }
        try {
            for (const PulseSourceInfo& source : server->sources(queryTimeout)) {
                if (source.isMonitor)
                    continue;
                devices.push_back({source.name, source.description.isEmpty() ? source.name : source.description,
                                   source.name == info.defaultSourceName});
            }
        } catch (const AudioServerError& error) {
            qCWarning(lcAudio).noquote() << "microphone list: inputs not listed:" << error.what();
            devices.clear();
        }
        return devices;
    }
};

AudioDeviceManager::AudioDeviceManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_server(std::make_shared<Server>())
    , m_worker(QStringLiteral("Kestu devices"))
{
    // The connection goes in the destructor, after the worker and before the QObject: events it
    // posts meanwhile are dropped with the object.
    m_server->onChange = [this] {
        QMetaObject::invokeMethod(this, [this] { handleDeviceListChanged(); }, Qt::QueuedConnection);
    };
    m_loaded.start();
    load();
}

AudioDeviceManager::~AudioDeviceManager() = default;

QCoro::Task<void> AudioDeviceManager::load()
{
    const auto alive = m_lifetime.token();
    auto listing = refreshDevices();
    co_await listing;
    if (!alive)
        co_return;
    if (const std::optional<QString> saved = SettingsStore(m_defaults).selectedMicDeviceUID()) {
        // A microphone that is not connected at launch is forgotten.
        setSelectedDeviceUID(getDevice(*saved) ? saved : std::nullopt);
    }
    m_loaded.finish();
}

QCoro::Task<void> AudioDeviceManager::ready()
{
    QFuture<void> loaded = m_loaded.future();
    co_await loaded;
}

QCoro::Task<std::vector<AudioInputDevice>> AudioDeviceManager::refreshDevices()
{
    const auto alive = m_lifetime.token();
    struct Listing {
        std::vector<AudioInputDevice> devices;
        bool watching = false;
    };
    auto listing = m_worker.run([server = m_server] { return Listing{server->inputs(), server->watching}; });
    Listing result = co_await listing;
    if (!alive)
        co_return result.devices;
    m_isMonitoring = result.watching;
    if (result.devices != m_availableInputDevices) {
        m_availableInputDevices = result.devices;
        Q_EMIT availableInputDevicesChanged();
    }
    co_return result.devices;
}

QCoro::Task<void> AudioDeviceManager::startMonitoring()
{
    const auto alive = m_lifetime.token();
    auto starting = m_worker.run([server = m_server] {
        server->keepWatching = true;
        if (!server->watching) {
            if (server->connection && server->connection->isConnected())
                server->watch();
            else
                server->connected();  // watches the connection it makes
        }
        return server->watching;
    });
    const bool watching = co_await starting;
    if (alive)
        m_isMonitoring = watching;
}

QCoro::Task<void> AudioDeviceManager::stopMonitoring()
{
    const auto alive = m_lifetime.token();
    auto stopping = m_worker.run([server = m_server] {
        server->keepWatching = false;
        if (server->watching && server->connection) {
            server->connection->unsubscribe();
            server->connection->setLostHandler(nullptr);
        }
        server->watching = false;
    });
    co_await stopping;
    if (alive)
        m_isMonitoring = false;
}

QCoro::Task<void> AudioDeviceManager::handleDeviceListChanged()
{
    const auto alive = m_lifetime.token();
    auto listing = refreshDevices();
    co_await listing;
    if (!alive || !m_selectedDeviceUID || getDevice(*m_selectedDeviceUID))
        co_return;
    const QString lost = *m_selectedDeviceUID;
    setSelectedDeviceUID(std::nullopt);
    if (onSelectedDeviceDisconnected)
        onSelectedDeviceDisconnected(lost);
}

void AudioDeviceManager::setSelectedDeviceUID(const std::optional<QString>& uid)
{
    const bool changed = uid != m_selectedDeviceUID;
    m_selectedDeviceUID = uid;
    // When it cannot be stored, the choice still holds for this run.
    SettingsStore(m_defaults).setSelectedMicDeviceUID(uid);
    if (changed)
        Q_EMIT selectedDeviceUIDChanged();
}

std::optional<AudioInputDevice> AudioDeviceManager::getDevice(const QString& uid) const
{
    const auto it = std::find_if(m_availableInputDevices.begin(), m_availableInputDevices.end(),
                                 [&uid](const AudioInputDevice& device) { return device.id == uid; });
    if (it == m_availableInputDevices.end())
        return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<std::uint32_t>> AudioDeviceManager::getAudioDeviceID(QString uid)
{
    const auto alive = m_lifetime.token();
    struct Answer {
        std::optional<std::uint32_t> index;
        bool watching = false;
    };
    auto asking = m_worker.run([server = m_server, uid] {
        Answer answer;
        if (PulseConnection* connection = server->connected()) {
            try {
                for (const PulseSourceInfo& source : connection->sources(queryTimeout)) {
                    if (!source.isMonitor && source.name == uid) {
                        answer.index = source.index;
                        break;
                    }
                }
            } catch (const AudioServerError& error) {
                qCWarning(lcAudio).noquote() << "microphone level: inputs not listed:" << error.what();
            }
        }
        answer.watching = server->watching;
        return answer;
    });
    const Answer answer = co_await asking;
    if (alive)
        m_isMonitoring = answer.watching;
    co_return answer.index;
}

} // namespace kestu
