/*
 * Assembles the blocks of a settings tab from labels, frames and box layouts. The blocks carry
 * their space in their own margins, because makeSettingsTabLayout() stacks them with no spacing:
 * two adjacent rows, with 5 px above and below each, end up 10 px apart. SettingsCaption can
 * change after it is built, and its two flags together decide its colour.
 */
#include "menubar/SettingsRows.h"

#include "menubar/LabelStyle.h"
#include "model/StandardColors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestu {

SectionHeader::SectionHeader(const QString& title, QWidget* parent)
    : QLabel(title, parent)
{
    setFont(Theme::font(Theme::TextStyle::headline));
    setContentsMargins(0, 0, 0, 12);
}

SettingsRow::SettingsRow(const QString& label, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(spacing);
    auto* caption = new QLabel(label, this);
    caption->setFont(Theme::font(Theme::TextStyle::body));
    caption->setFixedWidth(labelWidth);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // An & in the label text then makes a shortcut that moves the focus to the control.
    caption->setBuddy(content);
    layout->addWidget(caption, 0, Qt::AlignVCenter);
    // The layout makes the row the control's parent, so the control is deleted with the row.
    layout->addWidget(content, 0, Qt::AlignVCenter);
    layout->addStretch(1);
}

SettingsCaption::SettingsCaption(const QString& text, bool warn, bool saved, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(text, this))
    , m_warn(warn)
    , m_saved(saved)
{
    auto* layout = new QHBoxLayout(this);
    // 140 + 8 = 148 px is where a row's control starts, so the note lines up under it.
    layout->setContentsMargins(SettingsRow::labelWidth + SettingsRow::spacing, 0, 0, 4);
    layout->setSpacing(0);
    m_label->setFont(Theme::font(Theme::TextStyle::caption));
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    updateColour();
}

QString SettingsCaption::text() const { return m_label->text(); }
void SettingsCaption::setText(const QString& text) { m_label->setText(text); }

void SettingsCaption::setWarn(bool warn)
{
    m_warn = warn;
    updateColour();
}

void SettingsCaption::setSaved(bool saved)
{
    m_saved = saved;
    updateColour();
}

void SettingsCaption::updateColour()
{
    // Saved wins over warn: with both flags set the note is green, and it turns orange once saved
    // is cleared.
    setTextColour(m_label, m_saved ? StandardColors::green() : m_warn ? StandardColors::orange() : Theme::secondary());
}

SettingsDivider::SettingsDivider(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 12);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
}

SettingsFooter::SettingsFooter(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    auto* label = new QLabel(text, this);
    label->setFont(Theme::font(Theme::TextStyle::caption));
    setTextColour(label, Theme::tertiary());
    // Equal stretches on both sides split the spare width, which centres the label.
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addStretch(1);
}

QVBoxLayout* makeSettingsTabLayout(QWidget* tab)
{
    // The layout is installed on `tab` and owned by it, so `tab` must not have a layout yet.
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(0);
    return layout;
}

} // namespace kestu
