#pragma once
// Text colours and styles of the settings window's and the setup wizard's labels, and their
// small buttons.
#include "ui/Theme.h"

#include <QColor>
#include <QLabel>
#include <QString>

class QPushButton;

namespace kestu {

// The colour `widget` draws its text in.
void setTextColour(QWidget* widget, const QColor& colour);

// A label in a text style, optionally coloured.
QLabel* styledLabel(const QString& text, Theme::TextStyle style, QWidget* parent);
QLabel* styledLabel(const QString& text, Theme::TextStyle style, const QColor& colour, QWidget* parent);

// Gives the button the small control size for its current text (call again after a change).
void fitSmallButton(QPushButton* button);

} // namespace kestu
