/*
 * Lays a transparent child over a widget and moves a soft white band across it. The first show
 * creates an endless animation; each of its steps stores the phase and asks for a repaint, and
 * paintEvent turns the phase into a position. An event filter on the parent keeps the overlay at
 * the parent's size.
 */
#include "panels/ShimmerModifier.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace kestu {

ShimmerModifier::ShimmerModifier(QWidget* target)
    : QWidget(target)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(target->rect());
    target->installEventFilter(this);
    raise();
}

bool ShimmerModifier::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ShimmerModifier::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_sweep)
        return;
    m_sweep = new QVariantAnimation(this);
    m_sweep->setStartValue(-1.0);
    m_sweep->setEndValue(1.4);
    m_sweep->setDuration(2000);
    m_sweep->setLoopCount(-1);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_phase = value.toDouble();
        update();
    });
    m_sweep->start();
}

// For a width of 100 the band is 40 wide and starts at 30 + 100 × phase. It is therefore in view
// only between phases -0.7 and 0.7; the rest of each loop is a pause.
void ShimmerModifier::paintEvent(QPaintEvent*)
{
    const double w = width();
    const double band = 0.4 * w;
    const double left = (w - band) / 2 + m_phase * w;
    if (left >= w || left + band <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    QLinearGradient gradient(left, 0, left + band, 0);
    gradient.setColorAt(0, QColor(255, 255, 255, 0));
    gradient.setColorAt(0.5, QColor(255, 255, 255, 38));
    gradient.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(left, 0, band, height()), gradient);
}

} // namespace kestu
