#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

class QFile;

namespace kestu::FileIO {

// Writes `bytes` to `path` by atomic replacement: the content goes to a temporary file in the
// same folder that then replaces the target, so a failed write leaves the previous file intact.
// The folder must exist. Throws FileError(cannotWrite) on any failure.
void writeAtomically(const QString& path, const QByteArray& bytes);

// Every reader of a file from the user's folders goes through these. A file is read only when,
// after following links, it is a regular file: a FIFO, a device, a socket or a folder at the
// path is refused at once, without being opened, so no reader waits forever on a pipe or reads
// an endless device until memory runs out. Throws FileError(notFound) when nothing is at the
// path (a dangling link included), else FileError(cannotRead) when it is not a regular file or
// cannot be opened.
void openForReading(QFile& file, const QString& path);

// Reads the whole file (see openForReading); throws FileError(notFound) or FileError(cannotRead).
QByteArray readAll(const QString& path);
// The same for a path given as the file system's own bytes, for names that are not UTF-8.
QByteArray readAllNative(const QByteArray& nativePath);

// Keeps a file that is about to be replaced although it could not be read: renames the entry
// at `path` (a link itself, never its target) to "<path>.unreadable-<UTC yyyyMMddTHHmmssZ>" in
// the same folder and returns the new path. Never replaces anything: when that name is taken,
// "-2", "-3"... is appended. Throws FileError(notFound) when nothing is at `path`, else
// FileError(cannotWrite) when it cannot be renamed.
QString moveAside(const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());

// Creates the folder and its missing parents; throws FileError(cannotCreateFolder).
void makeFolders(const QString& path);

// Whether two paths name the same file or folder: compared after resolving links, "." and
// ".." and trailing slashes; paths that do not exist are compared in their cleaned absolute form.
bool isSamePath(const QString& a, const QString& b);

// Expands a leading "~" (alone or followed by "/") to the home folder.
QString expandTilde(const QString& path);

} // namespace kestu::FileIO
