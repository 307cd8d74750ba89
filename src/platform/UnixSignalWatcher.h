#pragma once
#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace kestu {

// Turns process signals (SIGTERM, SIGINT, SIGHUP...) into a Qt signal on the thread that made
// the watcher. The handler itself only writes the signal's number into a pipe; the event loop
// reads it and emits `received`, so nothing unsafe runs inside the handler. One watcher at a
// time per process.
class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestu
