#include "menubar/PathLabel.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace kestu {

PathLabel::PathLabel(bool framed, QWidget* parent)
    : QWidget(parent)
    , m_framed(framed)
{
    setFont(Theme::monospacedFont(Theme::TextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PathLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

QString PathLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideMiddle, width() - 2 * padding());
}

QSize PathLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text) + 2 * padding(), fontMetrics().height() + 2 * padding()};
}

QSize PathLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("~/…")) + 2 * padding(), sizeHint().height()};
}

void PathLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_framed) {
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08);
        QPainterPath field;
        field.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(field, fill);
    }
    painter.setPen(Theme::secondary());
    painter.drawText(rect().adjusted(padding(), padding(), -padding(), -padding()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownText());
}

} // namespace kestu
