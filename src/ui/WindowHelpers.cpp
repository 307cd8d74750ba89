#include "ui/WindowHelpers.h"

#include "platform/x11/X11Desktop.h"

#include <QPainterPath>
#include <QWidget>

namespace kestu::WindowHelpers {

void makeNonActivatingPanel(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
}

void showWithoutActivating(QWidget* window)
{
    if (!window->isVisible())
        X11Desktop::setOnAllDesktops(window->winId());
    window->show();
    window->raise();
}

QPoint screenPosition(const QWidget* window)
{
    if (window->testAttribute(Qt::WA_WState_Created) && window->isVisible()) {
        if (auto position = X11Desktop::rootPosition(window->winId()))
            return *position;
    }
    return window->pos();
}

QRegion roundedRegion(const QRect& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace kestu::WindowHelpers

namespace kestu {

void BackgroundDrag::press(QWidget* window, QPointF globalPosition)
{
    m_window = window;
    m_windowStart = WindowHelpers::screenPosition(window);
    m_pointerStart = globalPosition;
}

bool BackgroundDrag::move(QPointF globalPosition)
{
    if (!m_window)
        return false;
    m_window->move(m_windowStart + (globalPosition - m_pointerStart).toPoint());
    return true;
}

void BackgroundDrag::release()
{
    m_window.clear();
}

} // namespace kestu
