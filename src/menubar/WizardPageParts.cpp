/*
 * Provides the label and column builders that give wizard pages the same margins, gaps and text
 * styles. The new widgets are handed to the given parent or page, which then owns them.
 */
#include "menubar/WizardPageParts.h"

#include "ui/Icons.h"

#include <QVBoxLayout>

#include <algorithm>

namespace kestu::wizard {

QLabel* symbol(const char* name, int size, const QColor& colour, QWidget* parent)
{
    // The name is read as Latin-1, so it must not hold UTF-8 sequences.
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(QString::fromLatin1(name), colour, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* centredText(const QString& content, Theme::TextStyle style, const QColor& colour, QWidget* parent)
{
    QLabel* label = styledLabel(content, style, colour, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // A wrapping label takes no natural width in a centring layout: give it its text's width,
    // up to 380 px.
    label->setFixedWidth(std::min(380, label->fontMetrics().horizontalAdvance(content) + 2));
    return label;
}

QVBoxLayout* centredColumn(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(20);
    return layout;
}

void addWithSpace(QVBoxLayout* layout, QWidget* widget, int below)
{
    layout->addWidget(widget);
    layout->addSpacing(below);
}

QVBoxLayout* formColumn(QWidget* page, const QString& title, const QString& introduction)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 32, 40, 0);
    // With no spacing of its own, the column has just the gaps that addWithSpace() puts in.
    layout->setSpacing(0);
    QLabel* heading = styledLabel(title, Theme::TextStyle::title2, page);
    // Changing a copy of the label's font keeps the family and size of the title style.
    QFont semibold = heading->font();
    semibold.setWeight(QFont::DemiBold);
    heading->setFont(semibold);
    addWithSpace(layout, heading, 4);
    QLabel* intro = styledLabel(introduction, Theme::TextStyle::callout, Theme::secondary(), page);
    intro->setWordWrap(true);
    addWithSpace(layout, intro, 24);
    return layout;
}

} // namespace kestu::wizard
