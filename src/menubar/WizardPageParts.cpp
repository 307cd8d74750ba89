#include "menubar/WizardPageParts.h"

#include <QVBoxLayout>

namespace kestu::wizard {

QLabel* text(const QString& content, pending::Text style, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setFont(pending::font(style));
    return label;
}

QLabel* text(const QString& content, pending::Text style, const QColor& colour, QWidget* parent)
{
    QLabel* label = text(content, style, parent);
    pending::setTextColour(label, colour);
    return label;
}

QLabel* symbol(const char* name, int size, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(pending::symbol(name, size, colour));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* centredText(const QString& content, pending::Text style, const QColor& colour, QWidget* parent)
{
    QLabel* label = text(content, style, colour, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(380);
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
    layout->setSpacing(0);
    addWithSpace(layout, text(title, pending::Text::title2, page), 4);
    QLabel* intro = text(introduction, pending::Text::callout, pending::secondary(page), page);
    intro->setWordWrap(true);
    addWithSpace(layout, intro, 24);
    return layout;
}

} // namespace kestu::wizard
