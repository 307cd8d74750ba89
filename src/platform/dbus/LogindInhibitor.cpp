/*
 * Asks logind over D-Bus to hold off sleep or idling, and ties the inhibition to a file
 * descriptor. inhibit() returns its lock at once, still empty; the reply handler later stores a
 * descriptor in it if the lock is still wanted. Closing that descriptor, through release() or
 * destruction, ends the inhibition.
 */
#include "platform/dbus/LogindInhibitor.h"

#include "core/LogCategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace kestu {

InhibitLock::~InhibitLock()
{
    release();
}

void InhibitLock::release()
{
    // Set even when no descriptor has come yet, so that the reply handler discards a late one.
    m_released = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second call, such as the destructor's after an explicit release, do nothing
        // instead of closing a number that may have been reused.
        m_fd = -1;
    }
}

LogindInhibitor::LogindInhibitor(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

std::shared_ptr<LogindInhibitor> LogindInhibitor::onSystemBus()
{
    return std::make_shared<LogindInhibitor>(QDBusConnection::systemBus());
}

namespace {

void logOnce(bool& reported, const QString& message)
{
    if (reported)
        return;
    reported = true;
    qCWarning(lcDesktop).noquote() << "cannot keep the machine awake during sessions:" << message;
}

} // namespace

std::shared_ptr<InhibitLock> LogindInhibitor::inhibit(const QString& what, const QString& who, const QString& why,
                                                      const QString& mode)
{
    auto lock = std::make_shared<InhibitLock>();
    if (!m_bus.isConnected()) {
        logOnce(*m_reported, QStringLiteral("no system bus (%1)").arg(m_bus.lastError().message()));
        return lock;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << what << who << why << mode;
    // Without a parent the watcher can outlive the inhibitor; it deletes itself once the reply has
    // been handled.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), nullptr);
    // A strong reference would keep an abandoned lock alive until the reply; the flag below is
    // shared because the inhibitor may be gone by then.
    std::weak_ptr<InhibitLock> weakLock = lock;
    const auto reported = m_reported;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weakLock, reported, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            logOnce(*reported, reply.error().message());
            return;
        }
        const auto held = weakLock.lock();
        if (!held || held->m_released || !reply.value().isValid())
            return;  // the descriptor of the reply closes with it
        // The reply closes its own descriptor, so the lock needs a duplicate. Close-on-exec keeps
        // started programs from inheriting it and prolonging the inhibition.
        held->m_fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    });
    return lock;
}

} // namespace kestu
