#include "core/FileIO.h"

#include "core/FileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestu::FileIO {

namespace {

// The most "-N" suffixes moveAside() tries before it gives up.
constexpr int kMaxAsideAttempts = 1000;

QString systemMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void throwOpenError(int error, const QString& shownPath)
{
    if (error == ENOENT || error == ENOTDIR)
        throw FileError(FileError::Code::notFound, shownPath);
    throw FileError(FileError::Code::cannotRead, shownPath, systemMessage(error));
}

// A descriptor open for reading on the regular file at `nativePath`. The type is checked before
// the open, so nothing else is ever opened, and again on the open descriptor, in case the entry
// was replaced in between; the open does not block even then.
int openRegularFile(const QByteArray& nativePath, const QString& shownPath)
{
    struct stat before {};
    if (::stat(nativePath.constData(), &before) != 0)
        throwOpenError(errno, shownPath);
    if (!S_ISREG(before.st_mode))
        throw FileError(FileError::Code::cannotRead, shownPath, QStringLiteral("not a regular file"));
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throwOpenError(errno, shownPath);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw FileError(FileError::Code::cannotRead, shownPath, QStringLiteral("not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void openNative(QFile& file, const QByteArray& nativePath, const QString& shownPath)
{
    const int fd = openRegularFile(nativePath, shownPath);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileError(FileError::Code::cannotRead, shownPath, file.errorString());
    }
}

QByteArray readWhole(const QByteArray& nativePath, const QString& shownPath)
{
    QFile file;
    openNative(file, nativePath, shownPath);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(FileError::Code::cannotRead, shownPath, file.errorString());
    return bytes;
}

// Renames without ever replacing the target: EEXIST when it is taken.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that flag: a hard link also refuses a taken name.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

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

void openForReading(QFile& file, const QString& path)
{
    openNative(file, QFile::encodeName(path), path);
}

QByteArray readAll(const QString& path)
{
    return readWhole(QFile::encodeName(path), path);
}

QByteArray readAllNative(const QByteArray& nativePath)
{
    return readWhole(nativePath, QString::fromUtf8(nativePath));
}

QString moveAside(const QString& path, const QDateTime& now)
{
    const QString stem = path + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 1; attempt <= kMaxAsideAttempts; ++attempt) {
        const QString target = attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        if (renameNoReplace(from, QFile::encodeName(target)))
            return target;
        if (errno == EEXIST)
            continue;
        if (errno == ENOENT)
            throw FileError(FileError::Code::notFound, path);
        throw FileError(FileError::Code::cannotWrite, path, systemMessage(errno));
    }
    throw FileError(FileError::Code::cannotWrite, path, QStringLiteral("no free name to keep the file aside"));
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
