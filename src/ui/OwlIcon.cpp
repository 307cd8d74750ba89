#include "ui/OwlIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace kestu {

QByteArray OwlIcon::svg()
{
    // A round amber owl with two large eyes, ear tufts and a small beak, on a transparent
    // square; readable from 16 pixels up, on light and dark panels alike.
    return QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <path d="M14 16 L18 4 L26 13 Z" fill="#b86e0a"/>
  <path d="M50 16 L46 4 L38 13 Z" fill="#b86e0a"/>
  <ellipse cx="32" cy="36" rx="24" ry="25" fill="#f2a516" stroke="#7a4a07" stroke-width="2.5"/>
  <ellipse cx="32" cy="46" rx="13" ry="12" fill="#fbd98a"/>
  <circle cx="21.5" cy="29" r="10" fill="#ffffff" stroke="#7a4a07" stroke-width="2"/>
  <circle cx="42.5" cy="29" r="10" fill="#ffffff" stroke="#7a4a07" stroke-width="2"/>
  <circle cx="23" cy="30" r="4.6" fill="#1c1c1c"/>
  <circle cx="41" cy="30" r="4.6" fill="#1c1c1c"/>
  <circle cx="24.4" cy="28.4" r="1.4" fill="#ffffff"/>
  <circle cx="42.4" cy="28.4" r="1.4" fill="#ffffff"/>
  <path d="M28.5 37 L35.5 37 L32 44 Z" fill="#7a4a07"/>
</svg>)");
}

QIcon OwlIcon::icon()
{
    QSvgRenderer renderer(svg());
    if (!renderer.isValid())
        return QIcon::fromTheme(QStringLiteral("audio-input-microphone"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace kestu
