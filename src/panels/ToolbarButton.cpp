/*
 * Lays out and paints a button from a list of parts. setParts stores the list and refreshes the
 * accessible text and the layout; the size hints and paintEvent then measure the same parts with
 * the same spacing and padding, so these have to change together. When the button is narrower than
 * its natural width, paintEvent shortens the texts marked elide.
 */
#include "panels/ToolbarButton.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>

#include <algorithm>

namespace kestu {

namespace {

constexpr int partSpacing = 4;
constexpr int horizontalPadding = 8;
constexpr int buttonHeight = 22;

} // namespace

ToolbarButton::ToolbarButton(bool bordered, QWidget* parent)
    : QAbstractButton(parent)
    , m_bordered(bordered)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Repaints the button when the pointer enters or leaves, which the tinted hover fill depends
    // on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ToolbarButton::Part ToolbarButton::symbol(const QString& name, const QColor& colour, int size)
{
    return {Part::Kind::symbol, name, colour, size, false, {}};
}

ToolbarButton::Part ToolbarButton::text(const QString& text, const QColor& colour, const QFont& font, bool elide)
{
    return {Part::Kind::text, text, colour, 0, elide, font};
}

void ToolbarButton::setParts(const QList<Part>& parts)
{
    m_parts = parts;
    setText(labelText());
    setAccessibleName(labelText());
    updateGeometry();
    update();
}

QString ToolbarButton::labelText() const
{
    QString label;
    for (const Part& part : m_parts) {
        if (part.kind == Part::Kind::text)
            label += part.value;
    }
    return label;
}

void ToolbarButton::setTint(std::optional<QColor> tint)
{
    m_tint = tint;
    update();
}

// The test for an empty list is needed because all_of is true for no parts at all.
bool ToolbarButton::isSymbolOnly() const
{
    return !m_parts.isEmpty()
        && std::all_of(m_parts.begin(), m_parts.end(), [](const Part& part) { return part.kind == Part::Kind::symbol; });
}

// Spacing goes between parts only: three parts have two gaps, 8 pixels; none or one has no gap.
int ToolbarButton::labelWidth() const
{
    int width = 0;
    for (const Part& part : m_parts)
        width += part.kind == Part::Kind::symbol ? part.size : QFontMetrics(part.font).horizontalAdvance(part.value);
    return width + partSpacing * std::max<int>(0, int(m_parts.size()) - 1);
}

int ToolbarButton::naturalWidth() const
{
    const int width = labelWidth() + (m_bordered ? 2 * horizontalPadding : 0);
    return isSymbolOnly() ? std::max(width, Theme::minimumClickTarget) : width;
}

QSize ToolbarButton::sizeHint() const { return {naturalWidth(), buttonHeight}; }

// Each elidable text may shrink to 40 pixels: one 100 wide gives up 60, one 30 wide gives up
// nothing.
QSize ToolbarButton::minimumSizeHint() const
{
    int width = naturalWidth();
    for (const Part& part : m_parts) {
        if (part.kind == Part::Kind::text && part.elide)
            width -= std::max(0, QFontMetrics(part.font).horizontalAdvance(part.value) - 40);
    }
    return {width, buttonHeight};
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    if (m_bordered) {
        // The half pixel inset puts the 1 pixel outline on whole pixels inside the button.
        const QRectF bezel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = m_tint ? *m_tint : palette().color(QPalette::Button);
        QColor line = m_tint ? *m_tint : palette().color(QPalette::Mid);
        if (m_tint) {
            fill.setAlphaF(isDown() ? 0.32f : underMouse() ? 0.24f : 0.16f);
            line.setAlphaF(0.45f);
        } else if (isDown()) {
            fill = fill.darker(112);
        }
        p.setPen(QPen(line, 1));
        p.setBrush(fill);
        p.drawRoundedRect(bezel, 5, 5);
    }

    // Texts that may give way share whatever the fixed parts leave.
    const int padding = m_bordered ? horizontalPadding : 0;
    int fixed = partSpacing * std::max<int>(0, int(m_parts.size()) - 1);
    int elastic = 0;
    for (const Part& part : m_parts) {
        const int w = part.kind == Part::Kind::symbol ? part.size : QFontMetrics(part.font).horizontalAdvance(part.value);
        (part.kind == Part::Kind::text && part.elide ? elastic : fixed) += w;
    }
    // Two elidable texts of 120 and 80 in a bordered button 120 wide: fixed is 4, room is 120 - 16
    // - 4 = 100, elastic is 200, so they get 60 and 40. Each shrinks in proportion to its own
    // width.
    const int room = std::max(0, width() - 2 * padding - fixed);
    // Symbols alone sit in the middle of their target.
    double x = isSymbolOnly() ? (width() - labelWidth()) / 2.0 : padding;
    for (const Part& part : m_parts) {
        if (part.kind == Part::Kind::symbol) {
            Icons::paint(p, QRectF(x, (height() - part.size) / 2.0, part.size, part.size), part.value, part.colour);
            x += part.size + partSpacing;
            continue;
        }
        const QFontMetrics metrics(part.font);
        int w = metrics.horizontalAdvance(part.value);
        QString shown = part.value;
        if (part.elide && elastic > room) {
            w = elastic > 0 ? int(double(w) * room / elastic) : 0;
            shown = metrics.elidedText(part.value, Qt::ElideRight, w);
        }
        p.setFont(part.font);
        p.setPen(part.colour);
        p.drawText(QRectF(x, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += w + partSpacing;
    }
}

} // namespace kestu
