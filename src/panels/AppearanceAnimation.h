#pragma once
#include <QElapsedTimer>
#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace kestu {

// The curve and length of a timed animation: `valueAt` maps the elapsed share of the time
// (0 to 1) to the share of the way (0 to 1; a spring may overshoot a little on the way).
struct AnimationCurve {
    int durationMs = 0;
    std::function<double(double)> valueAt;

    // A damped spring that settles (to within 0.1 %) after its natural length: `response` is
    // the period of the undamped spring in seconds, `dampingFraction` below 1 lets it overshoot.
    static AnimationCurve spring(double response, double dampingFraction);
    static AnimationCurve easeIn(double seconds);
    static AnimationCurve easeOut(double seconds);
    static AnimationCurve linear(double seconds);

    // The overlay's spring: response 0.4 s, damping fraction 0.8.
    static AnimationCurve overlaySpring() { return spring(0.4, 0.8); }
};

// Fades a widget in and slides it into place by a vertical offset the first time it is shown,
// after an optional delay. Until the entrance starts the widget is fully transparent and drawn
// `offset` pixels lower (negative: higher); its layout place does not change. Plays once per
// widget; when done it takes itself off the widget (the widget then draws as usual).
//
//     new AppearanceAnimation(row, index * 0.08, -8, AnimationCurve::overlaySpring());
//
// The widget owns it (as its graphics effect); hold it in a QPointer.
class AppearanceAnimation : public QGraphicsEffect {
    Q_OBJECT
public:
    AppearanceAnimation(QWidget* target, double delaySeconds, double offset, AnimationCurve animation);

    double delay() const { return m_delaySeconds; }
    // Whether the entrance has started.
    bool hasAppeared() const { return m_appeared; }
    // The current opacity (0 to 1) and vertical displacement in pixels.
    double opacity() const;
    double displacement() const;

Q_SIGNALS:
    void started();
    // The drawn opacity or position moved.
    void progressed();

protected:
    void draw(QPainter* painter) override;
    QRectF boundingRectFor(const QRectF& rect) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void shown();
    void start();
    void finish();

    QPointer<QWidget> m_target;
    double m_delaySeconds;
    double m_offset;
    AnimationCurve m_animation;
    bool m_shown = false;
    bool m_appeared = false;
    double m_progress = 0;
    QVariantAnimation* m_timeline = nullptr;
    QPixmap m_buffer; // the widget drawn for the current frame
};

} // namespace kestu
