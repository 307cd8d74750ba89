#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

namespace kestu::TextDecoding {

// Decodes `bytes` as UTF-8, refusing anything that is not valid UTF-8 (stray or truncated
// sequences, overlong forms, surrogates) instead of replacing it. A leading byte-order mark is
// dropped. Returns nothing when the bytes are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// Reads the whole file (FileIO::readAll: regular files only) and decodes it with strictUtf8;
// nothing when the file cannot be read (missing, no permission, a folder, a FIFO or a device)
// or is not valid UTF-8.
std::optional<QString> readUtf8File(const QString& path);

} // namespace kestu::TextDecoding
