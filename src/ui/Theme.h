#pragma once
// Text styles, foreground colours and sizes shared by every Kestu window. Sizes are fixed pixel
// sizes (logical pixels), so windows look the same whatever font size the desktop sets.
#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace kestu::Theme {

enum class TextStyle {
    body,     // 13
    callout,  // 12
    caption,  // 10
    caption2, // 10
    headline, // 13, semibold
    title2,   // 17
    title3,   // 15
    largeTitle, // 26, bold
};

// The least width and height a button takes clicks in: a button showing only a small symbol
// keeps the symbol's size inside a target this large.
constexpr int minimumClickTarget = 22;

// The application font at the style's size (and weight).
QFont font(TextStyle style);
// The same size in the system's fixed-pitch family, for code.
QFont monospacedFont(TextStyle style);

// Foreground levels: the palette's text colour, and that colour at about 0.5 and 0.25 alpha.
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
// The same for the application palette.
QColor primary();
QColor secondary();
QColor tertiary();

// The fill of floating cards and placeholders behind `widget`: the palette's window colour, at
// 0.75 alpha when the widget's top-level window is translucent (a compositor blends it with
// what lies below), else opaque.
QColor material(const QWidget* widget);

} // namespace kestu::Theme
