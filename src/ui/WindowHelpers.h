#pragma once
// Helpers for Kestu's floating windows on an X11 desktop.
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSize>

class QString;
class QWidget;

namespace kestu::WindowHelpers {

// Makes `window` a frameless tool window that floats above ordinary windows and never takes
// the keyboard focus from the application the user works in: clicks still reach its buttons
// (give them Qt::NoFocus). X11 has no way to float beside a focused full-screen window: such a
// window may cover it.
void makeNonActivatingPanel(QWidget* window);

// Makes `window` a dialog of one fixed size: a title bar with a close button, nothing to resize,
// minimise or maximise it with. The window manager is told so by the window type (dialog), equal
// least and greatest sizes, and Motif hints to match. Call before the window is first shown.
void makeFixedSizeDialog(QWidget* window, QSize size);

// The least width of a dialog whose window manager shows `title` whole in its title bar: the
// title in a bold face a little larger than the application's, as title bars set it, beside room
// for the window's icon and buttons; never narrower than a column of a dialog's sentences.
int minimumDialogWidth(const QString& title);

// Orders the window to the front on every desktop without activating it. Safe to call on a
// shown window (it is raised).
void showWithoutActivating(QWidget* window);

// The window's top-left corner on screen as the X server reports it (Qt's own idea of a
// frameless tool window's position can be stale); Qt's position off X11.
QPoint screenPosition(const QWidget* window);

// A rounded rectangle as a region (for window shapes, which are whole pixels).
QRegion roundedRegion(const QRect& rect, double radius);

} // namespace kestu::WindowHelpers

namespace kestu {

// Moves a top-level window while the user drags a part of it that has no other use for the
// mouse ("movable by background"). Feed it the press, move and release events' global
// positions.
class BackgroundDrag {
public:
    void press(QWidget* window, QPointF globalPosition);
    // Moves the window by the distance from the press; false when no drag is going on.
    bool move(QPointF globalPosition);
    void release();
    bool isActive() const { return !m_window.isNull(); }

private:
    QPointer<QWidget> m_window;
    QPoint m_windowStart;
    QPointF m_pointerStart;
};

} // namespace kestu
