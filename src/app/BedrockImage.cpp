/*
 * Shrinks an oversized encoded picture to a JPEG in memory, giving nothing as soon as any step
 * fails or no shrinking is needed.
 */
#include "app/BedrockImage.h"

#include <QBuffer>
#include <QImage>

#include <cmath>

namespace kestu {

std::optional<QByteArray> BedrockImage::resizeJPEGForBedrock(const QByteArray& data)
{
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    const int w = image.width();
    const int h = image.height();
    const int longest = w <= h ? h : w;
    if (longest <= maxSide)
        return std::nullopt;
    // For 3000 by 10 the scale is 0.364, giving 1092 by 4. For 5000 by 1 the height rounds to 0
    // and is raised to 1, since an empty size gives a null image.
    const double scale = double(maxSide) / longest;
    const int targetWidth = std::max(1, int(std::lround(w * scale)));
    const int targetHeight = std::max(1, int(std::lround(h * scale)));
    const QImage scaled = image.scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return std::nullopt;

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPEG", jpegQuality) || jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

} // namespace kestu
