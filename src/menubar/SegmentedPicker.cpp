/*
 * Shows the choices as checkable buttons in an exclusive group, with each choice's value as its
 * button's id. The group holds the selection, so there is no second copy to keep in step: clicks
 * reach `picked` through it, setValue() changes the checked button and value() reads its id back.
 */
#include "menubar/SegmentedPicker.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace kestu {

SegmentedPicker::SegmentedPicker(const QList<QPair<QString, int>>& choices, int width, QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setFixedWidth(width);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group->setExclusive(true);
    for (const auto& [label, value] : choices) {
        auto* button = new QToolButton(this);
        button->setText(label);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFocusPolicy(Qt::StrongFocus);
        // Choices have to be positive: setValue() looks up only ids above 0, and an id of -1 makes
        // Qt assign one itself.
        m_group->addButton(button, value);
        layout->addWidget(button);
    }
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedPicker::picked);
}

void SegmentedPicker::setValue(std::int64_t value)
{
    const QSignalBlocker blocker(m_group);
    // The range is checked before narrowing: 4294967301 cast to int would give 5 and light that
    // choice.
    QAbstractButton* match = value > 0 && value <= INT32_MAX ? m_group->button(int(value)) : nullptr;
    if (QAbstractButton* button = match) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one button on: clearing needs it lifted for a moment.
    m_group->setExclusive(false);
    for (QAbstractButton* button : m_group->buttons())
        button->setChecked(false);
    m_group->setExclusive(true);
}

std::optional<int> SegmentedPicker::value() const
{
    const int id = m_group->checkedId();
    if (id == -1)
        return std::nullopt;
    return id;
}

} // namespace kestu
