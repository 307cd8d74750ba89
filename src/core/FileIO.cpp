#include "core/FileIO.h"

#include "core/FileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kestu::FileIO {

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Never fall back to writing the target in place: that is what would corrupt it.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(FileError::Code::cannotWrite, path, file.errorString());
    // Small contents stay in the device's buffer until commit(), which does not report a failed
    // flush (a full disk, a file size limit): flush here so such a failure is seen and reported.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString message = file.errorString();
        file.cancelWriting();
        throw FileError(FileError::Code::cannotWrite, path, message);
    }
    if (!file.commit())
        throw FileError(FileError::Code::cannotWrite, path, file.errorString());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        throw FileError(FileError::Code::notFound, path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(FileError::Code::cannotRead, path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(FileError::Code::cannotRead, path, file.errorString());
    return bytes;
}

void makeFolders(const QString& path)
{
    if (!QDir().mkpath(path))
        throw FileError(FileError::Code::cannotCreateFolder, path);
}

QString expandTilde(const QString& path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

bool isSamePath(const QString& a, const QString& b)
{
    const auto canonical = [](const QString& path) {
        const QFileInfo info(path);
        const QString resolved = info.canonicalFilePath();
        return resolved.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : resolved;
    };
    return canonical(a) == canonical(b);
}

} // namespace kestu::FileIO
