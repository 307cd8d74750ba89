/*
 * Picks the screen under the pointer, or else the primary one, and emits changed() when screens
 * come, go or change their geometry. Pointer movement emits nothing, so a result holds only for
 * the moment of the call.
 */
#include "platform/x11/MainScreen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace kestu {

MainScreen::MainScreen(QObject* parent)
    : QObject(parent)
{
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* added) {
        watch(added);
        Q_EMIT changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &MainScreen::changed);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &MainScreen::changed);
    // screenAdded reports only later screens, so those already present are watched here.
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
}

void MainScreen::watch(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &MainScreen::changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &MainScreen::changed);
}

QScreen* MainScreen::screen()
{
    if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos()))
        return underPointer;
    return QGuiApplication::primaryScreen();
}

QRect MainScreen::visibleFrame()
{
    if (QScreen* s = screen())
        return s->availableGeometry();
    // Gives callers a non-empty area even while no screen exists.
    return QRect(0, 0, 1920, 1080);
}

} // namespace kestu
