/*
 * Inline helpers that turn a text style into a font and supply text and status colours. The
 * secondary and tertiary colours derive from the widget's own palette and so follow its theme,
 * while green, orange and red are fixed.
 */
#pragma once
// Temporary stand-in for the panel kit's theme until it lands on main.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace kestu::pending {

enum class Text { body, callout, caption, headline, title2, title3, largeTitle };

inline QFont font(Text style)
{
    // Starts from the application's default font, so only size and weight are set here; body and
    // headline share 13 px and differ in weight.
    QFont f;
    switch (style) {
    case Text::body: f.setPixelSize(13); break;
    case Text::callout: f.setPixelSize(12); break;
    case Text::caption: f.setPixelSize(10); break;
    case Text::headline: f.setPixelSize(13); f.setWeight(QFont::DemiBold); break;
    case Text::title2: f.setPixelSize(17); f.setWeight(QFont::DemiBold); break;
    case Text::title3: f.setPixelSize(15); break;
    case Text::largeTitle: f.setPixelSize(26); f.setWeight(QFont::Bold); break;
    }
    return f;
}

// The alpha is set, not multiplied, so applying this colour with setTextColour() and asking again
// still gives 0.5.
inline QColor secondary(const QWidget* w) { QColor c = w->palette().color(QPalette::WindowText); c.setAlphaF(0.5); return c; }
inline QColor tertiary(const QWidget* w) { QColor c = w->palette().color(QPalette::WindowText); c.setAlphaF(0.25); return c; }
inline QColor green() { return QColor(52, 199, 89); }
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor red() { return QColor(255, 59, 48); }

inline void setTextColour(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

} // namespace kestu::pending

#include <QPixmap>
namespace kestu::pending {
inline QPixmap symbol(const char*, int px, const QColor&) { QPixmap p(px, px); p.fill(Qt::transparent); return p; }
} // namespace kestu::pending
