#pragma once
#include <QLockFile>
#include <QString>

namespace kestu {

// Lets one Kestu run per user: a lock file in the user's runtime folder. A lock left behind by
// a process that has died is taken over.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const QString& path = defaultPath());

    // True when this process now holds the lock (or already did).
    bool tryLock();

    // "$XDG_RUNTIME_DIR/kestu.lock" (Qt's runtime folder when the variable is not set).
    static QString defaultPath();

private:
    QLockFile m_lock;
};

} // namespace kestu
