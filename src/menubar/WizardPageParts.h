#pragma once
// Small pieces the setup wizard's pages are laid out from.
#include "menubar/LabelStyle.h"
#include "model/StandardColors.h"

#include <QLabel>
#include <QString>

class QVBoxLayout;

namespace kestu::wizard {

// A symbol image of `size` px.
QLabel* symbol(const char* name, int size, const QColor& colour, QWidget* parent);
// Wrapped, centred text at most 380 px wide.
QLabel* centredText(const QString& content, Theme::TextStyle style, const QColor& colour, QWidget* parent);

// The column of the welcome and closing pages: centred, 20 px apart, 40 px at the sides.
QVBoxLayout* centredColumn(QWidget* page);
// The column of the form pages: leading, no spacing, 40 px at the sides and 32 px at the top;
// it starts with the page's title (4 px below) and introduction (24 px below).
QVBoxLayout* formColumn(QWidget* page, const QString& title, const QString& introduction);
// Adds `widget` with `below` px of space under it.
void addWithSpace(QVBoxLayout* layout, QWidget* widget, int below);

} // namespace kestu::wizard
