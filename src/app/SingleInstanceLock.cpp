#include "app/SingleInstanceLock.h"

#include <QDir>
#include <QStandardPaths>

namespace kestu {

SingleInstanceLock::SingleInstanceLock(const QString& path)
    : m_lock(path)
{
    // Only a dead owner makes a lock stale, however old the file is.
    m_lock.setStaleLockTime(0);
}

bool SingleInstanceLock::tryLock()
{
    return m_lock.isLocked() || m_lock.tryLock(0);
}

QString SingleInstanceLock::defaultPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("kestu.lock"));
}

} // namespace kestu
