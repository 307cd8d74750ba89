/*
 * Helpers that set the text colour and font of labels and shrink buttons to fit their text.
 */
#include "menubar/LabelStyle.h"

#include <QPalette>
#include <QPushButton>

namespace kestu {

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // Disabled is left out, so a disabled label keeps the palette's own greyed WindowText.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QLabel* styledLabel(const QString& text, Theme::TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(style));
    return label;
}

QLabel* styledLabel(const QString& text, Theme::TextStyle style, const QColor& colour, QWidget* parent)
{
    QLabel* label = styledLabel(text, style, parent);
    setTextColour(label, colour);
    return label;
}

void fitSmallButton(QPushButton* button)
{
    QFont small = button->font();
    small.setPixelSize(11);
    button->setFont(small);
    // Measured after the new font is set, or the width would fit the old one. A text 45 px wide
    // gives a 65 px button.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 20);
}

} // namespace kestu
