#pragma once
#include "audio/AudioInputDevice.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestu {

class PulseConnection;

// The list of microphones (the audio server's input sources, monitors of outputs left out), the
// user's choice among them kept in the user defaults under "selectedMicDeviceUID", and a watch on
// the server's devices that reports a chosen microphone that disappears.
//
// Lives on the UI thread; everything runs there. Server events arrive on the connection's own
// thread, which only hands each one to the UI thread as a task of its own.
class AudioDeviceManager : public QObject {
    Q_OBJECT
public:
    // Builds the list and restores the saved choice; a saved choice that is not connected now
    // is forgotten.
    explicit AudioDeviceManager(UserDefaults& defaults = UserDefaults::standard(), QObject* parent = nullptr);
    ~AudioDeviceManager() override;

    const std::vector<AudioInputDevice>& availableInputDevices() const { return m_availableInputDevices; }

    // Rebuilds the list in the server's order, stores and returns it. A server that cannot be
    // asked gives an empty list.
    std::vector<AudioInputDevice> refreshDevices();

    // Starts watching the server's devices, once; a failure is silent and leaves watching off.
    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return m_isMonitoring; }

    // The chosen microphone; nothing means the server's default input. Every assignment writes
    // the user default (or removes it); observers hear only of real changes.
    std::optional<QString> selectedDeviceUID() const { return m_selectedDeviceUID; }
    void setSelectedDeviceUID(const std::optional<QString>& uid);

    // Called on the UI thread with the unique id of a chosen microphone that disappeared, after
    // the choice has been cleared.
    std::function<void(const QString&)> onSelectedDeviceDisconnected;

    std::optional<AudioInputDevice> getDevice(const QString& uid) const;
    // The server's current index of the input with that unique id (it changes when a device
    // comes back), or nothing.
    std::optional<std::uint32_t> getAudioDeviceID(const QString& uid);

Q_SIGNALS:
    void availableInputDevicesChanged();
    void selectedDeviceUIDChanged();

private:
    PulseConnection* connection();  // connected, or null when the server cannot be reached
    void installListener(PulseConnection& connection);
    void handleDeviceListChanged();

    UserDefaults& m_defaults;
    std::unique_ptr<PulseConnection> m_connection;
    std::vector<AudioInputDevice> m_availableInputDevices;
    std::optional<QString> m_selectedDeviceUID;
    bool m_isMonitoring = false;    // the listener is installed on a live connection
    bool m_keepMonitoring = false;  // between startMonitoring() and stopMonitoring()
};

} // namespace kestu
