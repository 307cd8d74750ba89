/*
 * Paints a paragraph by hand, wrapped to the widget's width and cut with an ellipsis once a line
 * limit is reached. One wrapping routine serves both the height calculation and the painting, so
 * the space asked for matches the lines drawn. Nothing is cached: each call wraps the current text
 * again with the current font.
 */
#include "ui/ElidedLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace kestu {

// A limit below 1 is raised to 1, so the wrapping loop yields at least one line for non-empty text
// at a positive width.
ElidedLabel::ElidedLabel(int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_maxLines(std::max(1, maxLines))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Painted by hand: screen readers get the whole text, also when the painting cuts it.
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& colour)
{
    m_colour = colour;
    update();
}

QStringList ElidedLabel::visibleLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    // Line breaks in the text count as spaces: the label shows one flowing paragraph.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const bool last = lines.size() + 1 == m_maxLines;
        // Text remains beyond the last allowed line, so everything from that line's start is
        // elided, not just the part that fitted. With 30 characters and a last line covering 12 to
        // 21, 22 < 30 holds and characters 12 to 29 go to elidedText.
        if (last && line.textStart() + line.textLength() < text.size()) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width);
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const
{
    // Empty text or a width of 0 yields no lines but still reserves the height of one.
    const int count = std::max<qsizetype>(1, visibleLines(width).size());
    return int(std::ceil(count * QFontMetricsF(font()).lineSpacing()));
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int width = int(std::ceil(metrics.horizontalAdvance(m_text)));
    return QSize(std::min(width, 400), int(std::ceil(metrics.lineSpacing())));
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, int(std::ceil(QFontMetricsF(font()).lineSpacing())));
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_colour.value_or(palette().color(QPalette::WindowText)));
    const QFontMetricsF metrics(font());
    const bool rightToLeft = m_text.isRightToLeft();
    // drawText takes the baseline, so the first line starts one ascent below the top edge.
    double y = metrics.ascent();
    for (const QString& line : visibleLines(width())) {
        const double x = rightToLeft ? width() - metrics.horizontalAdvance(line) : 0;
        p.drawText(QPointF(x, y), line);
        y += metrics.lineSpacing();
    }
}

void ElidedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace kestu
