/*
 * Turns text styles into fonts and the palette's colours into text levels and card fills. Both
 * font functions replace only the size and weight of a base font, and the faded levels derive from
 * the primary colour, so a palette change reaches them at the next call.
 */
#include "ui/Theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace kestu::Theme {

namespace {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    case TextStyle::headline: return 13;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::largeTitle: return 26;
    }
    // Reached only by a value outside the enumeration.
    return 13;
}

QFont sized(QFont font, TextStyle style)
{
    font.setPixelSize(pixelSize(style));
    font.setWeight(style == TextStyle::headline ? QFont::DemiBold
                   : style == TextStyle::largeTitle ? QFont::Bold
                                                    : QFont::Normal);
    return font;
}

QColor withAlpha(QColor colour, double alpha)
{
    // Scales the existing alpha instead of replacing it: 0.8 at a factor of 0.5 gives 0.4.
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

} // namespace

QFont font(TextStyle style)
{
    return sized(QGuiApplication::font(), style);
}

QFont monospacedFont(TextStyle style)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), style);
}

QColor primary(const QPalette& palette)
{
    // The Active group is read so that text keeps its colour in windows that never become active.
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondary(const QPalette& palette)
{
    return withAlpha(primary(palette), 0.5);
}

QColor tertiary(const QPalette& palette)
{
    return withAlpha(primary(palette), 0.25);
}

QColor primary() { return primary(QGuiApplication::palette()); }
QColor secondary() { return secondary(QGuiApplication::palette()); }
QColor tertiary() { return tertiary(QGuiApplication::palette()); }

QColor material(const QWidget* widget)
{
    QColor colour = widget->palette().color(QPalette::Active, QPalette::Window);
    // The attribute is read from the top-level window, not from the child widget; 191 of 255 is
    // about 0.75.
    colour.setAlpha(widget->window()->testAttribute(Qt::WA_TranslucentBackground) ? 191 : 255);
    return colour;
}

} // namespace kestu::Theme
