#pragma once
// Symbol images for every Kestu window, by symbol name ("sparkles", "pin.fill", "pin.slash",
// "xmark"...; the table is ui/icons.cmake). Symbols are one-colour outlines drawn in the colour
// asked for, sharp at any size. Unknown names draw nothing.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestu::Icons {

// Whether the symbol can be drawn.
bool has(const QString& symbol);

// Draws the symbol into the largest square centred in `rect`.
void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& tint);

// The symbol as a square pixmap of `size` logical pixels (cached).
QPixmap pixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio = 1.0);

// A scalable icon for buttons, menus and labels; the disabled mode is drawn fainter.
QIcon icon(const QString& symbol, const QColor& tint);

} // namespace kestu::Icons
