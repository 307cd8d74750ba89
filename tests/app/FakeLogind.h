#pragma once
// A stand-in for logind's Manager on the test session bus: it answers Inhibit with one end of
// a pipe and can tell whether the caller still holds the other end.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace kestu::test {

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Registers on a connection of its own, so calls from this process go over the bus.
    FakeLogind()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kestu-fake-logind")))
    {
        m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                            QDBusConnection::ExportAllSlots)
            && m_bus.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~FakeLogind() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        for (int fd : m_readEnds)
            ::close(fd);
        QDBusConnection::disconnectFromBus(QStringLiteral("kestu-fake-logind"));
    }

    bool isRegistered() const { return m_registered; }
    // The arguments of every Inhibit call, each as "what|who|why|mode".
    QStringList calls;

    // How many inhibitions handed out are still held by the caller.
    int held() const
    {
        int count = 0;
        for (int fd : m_readEnds) {
            char byte;
            const ssize_t n = ::read(fd, &byte, 1);
            if (n < 0 && errno == EAGAIN)
                ++count;  // open, nothing written: still held
        }
        return count;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        calls << QStringList {what, who, why, mode}.join(QLatin1Char('|'));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return {};
        m_readEnds.push_back(ends[0]);
        QDBusUnixFileDescriptor handed(ends[1]);  // keeps its own copy
        ::close(ends[1]);
        return handed;
    }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    std::vector<int> m_readEnds;
};

} // namespace kestu::test
