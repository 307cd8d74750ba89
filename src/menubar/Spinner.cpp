/*
 * Draws eight spokes around the centre and makes the darkest one travel clockwise. The timer
 * advances the step and asks for a repaint, and the paint code derives each spoke's opacity from
 * that step. Showing and hiding the widget start and stop the timer.
 */
#include "menubar/Spinner.h"

#include <QPainter>
#include <QTimer>

namespace kestu {

namespace {
constexpr int spokes = 8;
}

Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(sizeHint());
    m_timer->setInterval(100);
    // The step wraps from 7 to 0, so a full turn takes 800 ms.
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) { m_timer->start(); }
void Spinner::hideEvent(QHideEvent*) { m_timer->stop(); }

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0;
    QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the others fade behind it.
        const int age = (m_step - i + spokes) % spokes;
        // Age 0 gives opacity 1.0 and age 7 gives 1 - 7 * 0.8 / 8 = 0.3.
        colour.setAlphaF(1.0 - age * 0.8 / spokes);
        painter.setPen(QPen(colour, radius / 4.0, Qt::SolidLine, Qt::RoundCap));
        // Without save and restore the rotations would add up from spoke to spoke.
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
        painter.restore();
    }
}

} // namespace kestu
