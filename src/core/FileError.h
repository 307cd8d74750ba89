/*
 * Pairs a file-system failure case with the path it concerns, so a handler can use the path itself
 * while the log detail joins it with the system's message.
 */
#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of FileError (also FileError::Code).
enum class FileErrorCode {
    cannotCreateFolder,
    cannotWrite,
    cannotRead,
    cannotDecode,
    cannotRemove,
    notFound,
};

// A failure of the file system or of reading a stored file.
class FileError : public CodedError<FileError, FileErrorCode> {
public:
    // The base is built before m_path, so `path` is still whole when the detail is made and is
    // moved from afterwards. "/a/b" with "Permission denied" gives the detail "/a/b: Permission
    // denied".
    FileError(Code code, QString path, QString systemMessage = {})
        : CodedError(code, systemMessage.isEmpty() ? path : path + QStringLiteral(": ") + systemMessage)
        , m_path(std::move(path))
    {
    }

    QString path() const { return m_path; }

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::cannotCreateFolder: return QStringLiteral("A folder could not be created.");
        case Code::cannotWrite: return QStringLiteral("A file could not be written.");
        case Code::cannotRead: return QStringLiteral("A file could not be read.");
        case Code::cannotDecode: return QStringLiteral("A file holds data that could not be read.");
        case Code::cannotRemove: return QStringLiteral("A file or folder could not be removed.");
        case Code::notFound: return QStringLiteral("A file or folder does not exist.");
        }
        // Reached only by a value outside the enumeration.
        return {};
    }

private:
    QString m_path;
};

} // namespace kestu
