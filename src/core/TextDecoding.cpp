#include "core/TextDecoding.h"

#include "core/Error.h"
#include "core/FileIO.h"

#include <QStringDecoder>

namespace kestu::TextDecoding {

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless: a sequence cut off at the end counts as an error instead of being kept back.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> readUtf8File(const QString& path)
{
    try {
        return strictUtf8(FileIO::readAll(path));
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace kestu::TextDecoding
