#include "audio/AudioDeviceManager.h"

#include "core/Error.h"
#include "model/SettingsStore.h"
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseConnection.h"

#include <QDebug>

#include <algorithm>
#include <chrono>

namespace kestu {

namespace {

// Queries run on the UI thread: a server that does not answer must not hold it long.
constexpr std::chrono::milliseconds queryTimeout{2000};

} // namespace

AudioDeviceManager::AudioDeviceManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    refreshDevices();
    const std::optional<QString> saved = SettingsStore(m_defaults).selectedMicDeviceUID();
    if (!saved)
        return;
    // A microphone that is not connected at launch is forgotten.
    setSelectedDeviceUID(getDevice(*saved) ? saved : std::nullopt);
}

AudioDeviceManager::~AudioDeviceManager()
{
    // Ends the connection's thread before anything it could post to goes away.
    m_connection.reset();
}

PulseConnection* AudioDeviceManager::connection()
{
    if (m_connection && m_connection->isConnected())
        return m_connection.get();
    m_connection.reset();
    m_isMonitoring = false;

    auto connection = std::make_unique<PulseConnection>("kestu-devices");
    try {
        connection->connect(queryTimeout);
    } catch (const AudioServerError&) {
        return nullptr;
    }
    m_connection = std::move(connection);
    // After the server came back, watching resumes on the new connection.
    if (m_keepMonitoring)
        installListener(*m_connection);
    return m_connection.get();
}

std::vector<AudioInputDevice> AudioDeviceManager::refreshDevices()
{
    std::vector<AudioInputDevice> devices;
    if (PulseConnection* server = connection()) {
        // Without the server's answer on its default, no entry is marked default; the list
        // itself still stands.
        PulseServerInfo info;
        try {
            info = server->serverInfo(queryTimeout);
        } catch (const AudioServerError&) {
        }
        try {
            for (const PulseSourceInfo& source : server->sources(queryTimeout)) {
                if (source.isMonitor)
                    continue;
                devices.push_back({source.name, source.description.isEmpty() ? source.name : source.description,
                                   source.name == info.defaultSourceName});
            }
        } catch (const AudioServerError&) {
            devices.clear();
        }
    }
    if (devices != m_availableInputDevices) {
        m_availableInputDevices = devices;
        Q_EMIT availableInputDevicesChanged();
    }
    return devices;
}

void AudioDeviceManager::startMonitoring()
{
    if (m_isMonitoring)
        return;
    m_keepMonitoring = true;
    if (m_connection && m_connection->isConnected())
        installListener(*m_connection);
    else
        connection();  // installs the listener once connected
}

void AudioDeviceManager::installListener(PulseConnection& server)
{
    // Both handlers run on the connection's thread and only hand the work to the UI thread.
    server.setLostHandler([this] {
        QMetaObject::invokeMethod(this, [this] { handleDeviceListChanged(); }, Qt::QueuedConnection);
    });
    m_isMonitoring = server.subscribe([this] {
        QMetaObject::invokeMethod(this, [this] { handleDeviceListChanged(); }, Qt::QueuedConnection);
    }, queryTimeout);
    if (!m_isMonitoring)
        server.setLostHandler(nullptr);
}

void AudioDeviceManager::stopMonitoring()
{
    m_keepMonitoring = false;
    if (!m_isMonitoring)
        return;
    if (m_connection) {
        m_connection->unsubscribe();
        m_connection->setLostHandler(nullptr);
    }
    m_isMonitoring = false;
}

void AudioDeviceManager::handleDeviceListChanged()
{
    refreshDevices();
    if (!m_selectedDeviceUID || getDevice(*m_selectedDeviceUID))
        return;
    const QString lost = *m_selectedDeviceUID;
    setSelectedDeviceUID(std::nullopt);
    if (onSelectedDeviceDisconnected)
        onSelectedDeviceDisconnected(lost);
}

void AudioDeviceManager::setSelectedDeviceUID(const std::optional<QString>& uid)
{
    const bool changed = uid != m_selectedDeviceUID;
    m_selectedDeviceUID = uid;
    try {
        if (uid)
            m_defaults.set(SettingsStore::Key::selectedMicDeviceUID, uid->toStdString());
        else
            m_defaults.remove(SettingsStore::Key::selectedMicDeviceUID);
    } catch (const Error& error) {
        // The choice still holds for this run.
        qWarning() << "Could not store the microphone choice:" << error.description() << error.detail();
    }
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

std::optional<std::uint32_t> AudioDeviceManager::getAudioDeviceID(const QString& uid)
{
    PulseConnection* server = connection();
    if (!server)
        return std::nullopt;
    try {
        for (const PulseSourceInfo& source : server->sources(queryTimeout)) {
            if (!source.isMonitor && source.name == uid)
                return source.index;
        }
    } catch (const AudioServerError&) {
    }
    return std::nullopt;
}

} // namespace kestu
