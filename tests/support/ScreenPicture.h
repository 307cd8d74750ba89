#pragma once
// Pictures of the screen for people to look at (the screenshot programs' output).
#include <QGuiApplication>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>

namespace kestu::test {

// Lets the windows settle and paint, then saves the screen around `area` (widened by `margin`,
// within the screen) to `path`; the area saved. KESTU_SHOT_ZOOM="x,y,w,h,factor" saves an
// enlarged part of that picture instead.
inline QRect saveScreenPicture(const QString& path, QRect area, int margin)
{
    QTest::qWait(600);
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.adjusted(-margin, -margin, margin, margin).intersected(screen->geometry());
    QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QStringList zoom = qEnvironmentVariable("KESTU_SHOT_ZOOM").split(u',');
    if (zoom.size() == 5) {
        const QRect part(zoom[0].toInt(), zoom[1].toInt(), zoom[2].toInt(), zoom[3].toInt());
        picture = picture.copy(part).scaled(part.size() * zoom[4].toInt());
    }
    picture.save(path);
    return area;
}

} // namespace kestu::test
