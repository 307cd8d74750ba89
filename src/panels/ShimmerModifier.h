#pragma once
#include <QWidget>

class QVariantAnimation;

namespace kestu {

// A light band that sweeps across a widget from left to right every 2 seconds, over and over
// ("still working"), clipped to a rounded rectangle of radius 12. It covers its parent, takes
// no clicks, and starts when first shown. `phase` is the band's horizontal shift as a multiple
// of the width: from -1 to 1.4.
class ShimmerModifier : public QWidget {
    Q_OBJECT
public:
    explicit ShimmerModifier(QWidget* target);

    double phase() const { return m_phase; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double m_phase = -1;
    QVariantAnimation* m_sweep = nullptr;
};

} // namespace kestu
