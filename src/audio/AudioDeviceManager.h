#pragma once
#include "audio/AudioInputDevice.h"
#include "core/LifetimeGuard.h"
#include "core/SerialWorker.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QPromise>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestu {

// The list of microphones (the audio server's input sources, monitors of outputs left out), the
// user's choice among them kept in the user defaults under "selectedMicDeviceUID", and a watch on
// the server's devices that reports a chosen microphone that disappears.
//
// Lives on the UI thread, where its state is kept and its signals and callbacks run. Every
// question to the audio server runs on the manager's worker thread, one after the other, while
// the caller awaits; results are applied in the order they were asked for, so the last one wins.
// Server events arrive on the connection's own thread, which only hands each one to the UI
// thread as a task of its own. The manager may go away while a call is awaited: the call then
// ends without touching it.
class AudioDeviceManager : public QObject {
    Q_OBJECT
public:
    // Asks for the list and then restores the saved choice, without waiting: until that is
    // done (see ready()) the list is empty and the choice absent. A saved choice that is not
    // connected then is forgotten.
    explicit AudioDeviceManager(UserDefaults& defaults = UserDefaults::standard(), QObject* parent = nullptr);
    ~AudioDeviceManager() override;

    // Ends once the first list is in and the saved choice restored or forgotten; at once after
    // that. Never fails.
    QCoro::Task<void> ready();

    const std::vector<AudioInputDevice>& availableInputDevices() const { return m_availableInputDevices; }

    // Rebuilds the list in the server's order, stores and returns it. A server that cannot be
    // asked gives an empty list.
    QCoro::Task<std::vector<AudioInputDevice>> refreshDevices();

    // Starts watching the server's devices, once; a failure is silent and leaves watching off.
    QCoro::Task<void> startMonitoring();
    QCoro::Task<void> stopMonitoring();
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
    QCoro::Task<std::optional<std::uint32_t>> getAudioDeviceID(QString uid);

Q_SIGNALS:
    void availableInputDevicesChanged();
    void selectedDeviceUIDChanged();

private:
    struct Server;  // the connection and the watch; touched only on the worker thread

    QCoro::Task<void> load();
    QCoro::Task<void> handleDeviceListChanged();

    UserDefaults& m_defaults;
    std::vector<AudioInputDevice> m_availableInputDevices;
    std::optional<QString> m_selectedDeviceUID;
    bool m_isMonitoring = false;  // as the last finished request found it
    QPromise<void> m_loaded;      // finished by load()
    std::shared_ptr<Server> m_server;
    LifetimeGuard m_lifetime;
    SerialWorker m_worker;  // last, so it ends first: no request runs once the rest goes
};

} // namespace kestu
