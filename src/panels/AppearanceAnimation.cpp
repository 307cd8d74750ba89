/*
 * Plays a widget's entrance by painting it through a graphics effect whose opacity and vertical
 * shift follow one progress value. A Show event, or a queued call for a widget already visible,
 * leads to shown, which waits out the delay and calls start. The timeline then feeds its elapsed
 * share through the AnimationCurve into m_progress and asks for a repaint, and draw reads the
 * result through opacity and displacement. At the end finish takes the effect off the widget.
 */
#include "panels/AppearanceAnimation.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace kestu {

// Both arguments must be above zero, as both end up in divisors. For response 0.4 and damping 0.8,
// omega is about 15.7 and decay about 12.6, so the envelope falls to a thousandth after ln(1000) /
// 12.6, about 0.55 s, and durationMs is 550.
AnimationCurve AnimationCurve::spring(double response, double dampingFraction)
{
    const double omega = 2 * M_PI / response;
    const double decay = dampingFraction * omega;
    const double settle = std::log(1000.0) / decay;
    // The floor keeps the root real and `damped` above zero for a damping fraction of 1 or more;
    // valueAt divides by it.
    const double damped = omega * std::sqrt(std::max(1e-9, 1 - dampingFraction * dampingFraction));
    AnimationCurve curve;
    curve.durationMs = int(std::lround(settle * 1000));
    curve.valueAt = [=](double share) {
        // The formula is still up to about a thousandth off at the end, so the last step returns
        // exactly 1.
        if (share >= 1)
            return 1.0;
        const double t = share * settle;
        return 1 - std::exp(-decay * t) * (std::cos(damped * t) + decay / damped * std::sin(damped * t));
    };
    return curve;
}

namespace {

AnimationCurve eased(double seconds, QEasingCurve::Type type)
{
    AnimationCurve curve;
    curve.durationMs = int(std::lround(seconds * 1000));
    curve.valueAt = [easing = QEasingCurve(type)](double share) { return easing.valueForProgress(share); };
    return curve;
}

} // namespace

AnimationCurve AnimationCurve::easeIn(double seconds) { return eased(seconds, QEasingCurve::InQuad); }
AnimationCurve AnimationCurve::easeOut(double seconds) { return eased(seconds, QEasingCurve::OutQuad); }
AnimationCurve AnimationCurve::linear(double seconds) { return eased(seconds, QEasingCurve::Linear); }

// ---- AppearanceAnimation --------------------------------------------------------------------

AppearanceAnimation::AppearanceAnimation(QWidget* target, double delaySeconds, double offset, AnimationCurve animation)
    : QGraphicsEffect(target)
    , m_target(target)
    , m_delaySeconds(delaySeconds)
    , m_offset(offset)
    , m_animation(std::move(animation))
{
    target->setGraphicsEffect(this);
    target->installEventFilter(this);
    // A visible widget gets no new Show event to start from. The call is queued, so the creator
    // can still connect to the signals first.
    if (target->isVisible())
        QTimer::singleShot(0, this, &AppearanceAnimation::shown); // already on screen: shown now
}

void AppearanceAnimation::shown()
{
    if (m_shown)
        return;
    // Set before the delay runs, so hiding and showing the widget again while it waits cannot
    // start a second timeline.
    m_shown = true;
    if (m_delaySeconds > 0)
        QTimer::singleShot(int(std::lround(m_delaySeconds * 1000)), Qt::PreciseTimer, this, &AppearanceAnimation::start);
    else
        start();
}

double AppearanceAnimation::opacity() const
{
    return std::clamp(m_progress, 0.0, 1.0);
}

double AppearanceAnimation::displacement() const
{
    return m_offset * (1 - m_progress);
}

bool AppearanceAnimation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target && event->type() == QEvent::Show)
        shown();
    return QGraphicsEffect::eventFilter(watched, event);
}

void AppearanceAnimation::start()
{
    m_appeared = true;
    Q_EMIT started();
    m_timeline = new QVariantAnimation(this);
    m_timeline->setStartValue(0.0);
    m_timeline->setEndValue(1.0);
    m_timeline->setDuration(std::max(1, m_animation.durationMs));
    // The timeline keeps its default linear easing, so the value is the plain elapsed share and
    // the curve is applied once, here.
    connect(m_timeline, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = m_animation.valueAt(value.toDouble());
        update();
        Q_EMIT progressed();
    });
    connect(m_timeline, &QVariantAnimation::finished, this, &AppearanceAnimation::finish);
    m_timeline->start();
}

// The removal waits for the next turn of the event loop: it deletes this effect and its child
// timeline, whose finished signal is still being delivered here.
void AppearanceAnimation::finish()
{
    m_progress = 1;
    m_buffer = QPixmap();
    Q_EMIT progressed();
    // Done: the widget draws by itself again (the effect deletes itself with this call).
    QTimer::singleShot(0, m_target, [target = m_target, self = QPointer<AppearanceAnimation>(this)] {
        if (target && self && target->graphicsEffect() == self)
            target->setGraphicsEffect(nullptr);
    });
}

void AppearanceAnimation::draw(QPainter* painter)
{
    const double alpha = opacity();
    const double dy = displacement();
    if (alpha <= 0)
        return;
    if (alpha >= 1 && std::abs(dy) < 0.01) {
        drawSource(painter);
        return;
    }
    if (!m_target)
        return;
    // The widget drawn apart, then blended in at the opacity. One buffer serves every frame of
    // the entrance: a fresh one per frame costs its allocation and first touch each time.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : qApp->devicePixelRatio();
    const QSize size = m_target->size() * dpr;
    if (size.isEmpty())
        return;
    // A change of size or of pixel ratio, such as a move to another screen, needs a new buffer. A
    // 100 x 28 widget at ratio 2 takes 200 x 56 pixels.
    if (m_buffer.size() != size || m_buffer.devicePixelRatio() != dpr) {
        m_buffer = QPixmap(size);
        m_buffer.setDevicePixelRatio(dpr);
    }
    m_buffer.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves unpainted areas transparent, so what lies
    // behind the widget shows through during the fade.
    m_target->render(&m_buffer, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->save();
    painter->setOpacity(painter->opacity() * alpha);
    painter->drawPixmap(QPointF(0, dy), m_buffer);
    painter->restore();
}

// Widens the area on the side the widget comes from, or the shifted picture would be cut off:
// offset -8 adds 8 pixels at the top, offset 8 adds them at the bottom.
QRectF AppearanceAnimation::boundingRectFor(const QRectF& rect) const
{
    return rect.adjusted(0, std::min(0.0, m_offset), 0, std::max(0.0, m_offset));
}

} // namespace kestu
