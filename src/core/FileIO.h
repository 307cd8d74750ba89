#pragma once
#include <QByteArray>
#include <QString>

namespace kestu::FileIO {

// Writes `bytes` to `path` by atomic replacement: the content goes to a temporary file in the
// same folder that then replaces the target, so a failed write leaves the previous file intact.
// The folder must exist. Throws FileError(cannotWrite) on any failure.
void writeAtomically(const QString& path, const QByteArray& bytes);

// Reads the whole file; throws FileError(notFound) when it does not exist, else
// FileError(cannotRead) when it cannot be read.
QByteArray readAll(const QString& path);

// Creates the folder and its missing parents; throws FileError(cannotCreateFolder).
void makeFolders(const QString& path);

// Whether two paths name the same file or folder: compared after resolving links, "." and
// ".." and trailing slashes; paths that do not exist are compared in their cleaned absolute form.
bool isSamePath(const QString& a, const QString& b);

// Expands a leading "~" (alone or followed by "/") to the home folder.
QString expandTilde(const QString& path);

} // namespace kestu::FileIO
