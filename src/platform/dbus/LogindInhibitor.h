#pragma once
#include <QDBusConnection>
#include <QString>

#include <memory>

namespace kestu {

// One inhibition asked of logind: held from logind's reply until release() or destruction
// (closing the descriptor logind handed over ends it). UI thread only.
class InhibitLock {
public:
    InhibitLock() = default;
    ~InhibitLock();
    InhibitLock(const InhibitLock&) = delete;
    InhibitLock& operator=(const InhibitLock&) = delete;

    // Ends the inhibition now; a reply that arrives later is closed at once.
    void release();
    // logind's reply has arrived and the lock is not released.
    bool isHeld() const { return m_fd >= 0; }

private:
    friend class LogindInhibitor;
    int m_fd = -1;
    bool m_released = false;
};

// Keeps the machine from sleeping or idling while a session records, through logind's
// "Inhibit" call (org.freedesktop.login1.Manager) on the given bus, normally the system bus.
// Asking never blocks: the call is sent and the reply taken when it comes. Without a bus or
// without logind the failure is logged once per inhibitor and recording goes on.
class LogindInhibitor {
public:
    explicit LogindInhibitor(QDBusConnection bus);
    static std::shared_ptr<LogindInhibitor> onSystemBus();

    // `what` e.g. "sleep:idle", `who` the application's name, `why` the reason shown to the
    // user, `mode` "block" or "delay".
    std::shared_ptr<InhibitLock> inhibit(const QString& what, const QString& who, const QString& why,
                                         const QString& mode);

private:
    QDBusConnection m_bus;
    std::shared_ptr<bool> m_reported = std::make_shared<bool>(false);
};

} // namespace kestu
