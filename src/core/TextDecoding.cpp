#include "core/TextDecoding.h"

#include <QFile>
#include <QFileInfo>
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
    if (QFileInfo(path).isDir())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return strictUtf8(bytes);
}

} // namespace kestu::TextDecoding
