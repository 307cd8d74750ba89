/*
 * Sets up floating panels and fixed-size dialogs, shows and locates them, and builds their rounded
 * shapes. Qt flags do most of the work, and X11Desktop adds what Qt does not set. BackgroundDrag
 * starts from the position screenPosition() reports and moves the window by the pointer's distance
 * from the press.
 */
#include "ui/WindowHelpers.h"

#include "platform/x11/X11Desktop.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

#include <cmath>

namespace kestu::WindowHelpers {

void makeNonActivatingPanel(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
}

void makeFixedSizeDialog(QWidget* window, QSize size)
{
    window->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                           | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setFixedSize(size);
    // winId() creates the native window if there is none, so the flags and size are set before it.
    X11Desktop::setFixedSizeDecorations(window->winId());
}

int minimumDialogWidth(const QString& title)
{
    // An icon and up to three buttons with their gaps, as the common desktops draw them.
    constexpr int kTitleBarControls = 160;
    // About fifty characters of the dialog's text a line.
    constexpr int kTextColumn = 360;
    QFont face = QApplication::font();
    face.setBold(true);
    // The point size is -1 when the font was set in pixels; then 15 pixels become 18.
    if (face.pointSizeF() > 0)
        face.setPointSizeF(face.pointSizeF() * 1.2);
    else
        face.setPixelSize(face.pixelSize() * 6 / 5);
    return std::max(kTextColumn, QFontMetrics(face).horizontalAdvance(title) + kTitleBarControls);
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
    // Checked first because winId() would create a native window just to answer a query.
    if (window->testAttribute(Qt::WA_WState_Created) && window->isVisible()) {
        if (auto position = X11Desktop::rootPosition(window->winId()))
            return *position;
    }
    return window->pos();
}

QRegion roundedRegion(const QRect& rect, double radius)
{
    // Row by row through the corners: a pixel belongs when its centre lies inside the arc.
    const int r = std::min<int>(int(std::ceil(radius)), std::min(rect.width(), rect.height()) / 2);
    // The full-width band between the corner rows; the loop adds those rows at the top and bottom.
    QRegion region(rect.adjusted(0, r, 0, -r));
    for (int row = 0; row < r; ++row) {
        const double dy = radius - (row + 0.5);
        // With radius 8, row 0 has dy 7.5 and an inset of 8 - 2.78, rounded to 5, so a row 100
        // wide keeps 90 pixels.
        const int inset = int(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))));
        const QRect line(rect.x() + inset, 0, rect.width() - 2 * inset, 1);
        region += line.translated(0, rect.y() + row);
        region += line.translated(0, rect.bottom() - row);
    }
    return region;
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
    // The QPointer turns null if the window is deleted during the drag, which ends it.
    if (!m_window)
        return false;
    // Measured from the press, not the last move, so rounding does not add up: a window at (100,
    // 50) with the pointer moved by (3.6, -2) goes to (104, 48).
    m_window->move(m_windowStart + (globalPosition - m_pointerStart).toPoint());
    return true;
}

void BackgroundDrag::release()
{
    m_window.clear();
}

} // namespace kestu
