#pragma once
#include "model/InsightCard.h"
#include "ui/WindowHelpers.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace kestu {

class ElidedLabel;
class FormattedBodyView;

// One insight card of the overlay: the source symbol, the title (at most two lines), the time,
// copy, pin and dismiss buttons, and the formatted body. Error cards are tinted red, pinned
// cards teal (red wins); a freshly built card glows in its source colour for two seconds.
// Pinning and dismissing go to the two actions; a missing action leaves its button out. The
// card's background moves the window when dragged. Never takes the keyboard focus.
//
// The widget is larger than the card by `shadowMargin` on every side, room for the soft shadow
// drawn around it when the window is translucent; `cardRect()` is the card itself.
class CardView : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadowMargin = 6;

    CardView(const InsightCard& card, std::function<void()> onDismiss, std::function<void()> onTogglePin,
             QWidget* parent = nullptr);

    // A fresh copy of the card (the same id): updates the pin symbol, tooltip, tint and dismiss
    // button; the glow does not replay.
    void setCard(const InsightCard& card);
    const InsightCard& card() const { return m_card; }

    QRect cardRect() const;
    // The height the card needs at a card width (without the shadow margin); an estimate that
    // builds no widget, for cards not built yet.
    static int estimatedCardHeight(const InsightCard& card, int cardWidth);

    // The glow's current opacity (0.15 when built, 0 two seconds after first shown).
    double glowOpacity() const { return m_glow; }

    // Parts, for tests.
    QToolButton* copyButton() const { return m_copy; }
    QToolButton* pinButton() const { return m_pin; }
    QToolButton* dismissButton() const { return m_dismiss; }
    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* timeLabel() const { return m_time; }
    FormattedBodyView* bodyView() const { return m_body; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void copyBody();
    void applyCard();

    InsightCard m_card;
    std::function<void()> m_onDismiss;
    std::function<void()> m_onTogglePin;
    QLabel* m_icon = nullptr;
    ElidedLabel* m_title = nullptr;
    QLabel* m_time = nullptr;
    QToolButton* m_copy = nullptr;
    QToolButton* m_pin = nullptr;
    QToolButton* m_dismiss = nullptr;
    FormattedBodyView* m_body = nullptr;
    QWidget* m_glowLayer = nullptr;
    double m_glow = 0.15;
    bool m_isNew = true;
    QVariantAnimation* m_glowFade = nullptr;
    BackgroundDrag m_drag;
};

} // namespace kestu
