/*
 * Shows either the store's card list or an animated placeholder, and starts the timers that report
 * cards for dismissal. Any of the store's three change signals runs refresh(), which reads the
 * whole state again, feeds the list and replaces the placeholder if its kind changed. In the other
 * direction, dismiss and pin actions go from the list to the store's callbacks, and a row coming
 * on screen can start a timer owned by the store. Changes of geometry leave as shapeChanged, after
 * which the window asks for the two regions.
 */
#include "panels/HUDOverlayView.h"

#include "panels/AppearanceAnimation.h"
#include "panels/HUDCardList.h"
#include "ui/WindowHelpers.h"
#include "panels/HUDCardStore.h"
#include "panels/ShimmerModifier.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <limits>

namespace kestu {

namespace {

constexpr double kPlaceholderRadius = 12;

// A 24-pixel symbol that keeps moving: turning (the hourglass) or pulsing (the sparkles).
class SymbolView : public QWidget {
public:
    enum class Effect { rotate, pulse };

    SymbolView(const QString& symbol, Effect effect, QWidget* parent)
        : QWidget(parent)
        , m_symbol(symbol)
        , m_effect(effect)
    {
        setFixedSize(28, 28);
        auto* motion = new QVariantAnimation(this);
        motion->setStartValue(0.0);
        motion->setEndValue(1.0);
        motion->setDuration(effect == Effect::rotate ? 2000 : 1500);
        motion->setLoopCount(-1);
        connect(motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_phase = v.toDouble();
            update();
        });
        motion->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(-12, -12, 24, 24);
        p.translate(width() / 2.0, height() / 2.0);
        if (m_effect == Effect::rotate) {
            // Half a turn with a pause, like an hourglass being flipped.
            const double share = std::clamp((m_phase - 0.5) / 0.5, 0.0, 1.0);
            // Smoothstep eases the turn in and out: at phase 0.625 share is 0.25 and eased about
            // 0.16, some 28 degrees; at phase 0.75 both are 0.5, which is 90 degrees.
            const double eased = share * share * (3 - 2 * share);
            p.rotate(180 * eased + (m_flips % 2) * 180);
            if (m_phase > 0.99 && !m_flipped) {
                ++m_flips;
                m_flipped = true;
            } else if (m_phase < 0.5) {
                m_flipped = false;
            }
        } else {
            // Opacity swings from 1.0 at phase 0 down to 0.1 at phase 0.5 and back, so the loop
            // restarts without a jump.
            p.setOpacity(0.55 + 0.45 * std::cos(m_phase * 2 * M_PI));
        }
        Icons::paint(p, box, m_symbol, Theme::secondary(palette()));
    }

private:
    QString m_symbol;
    Effect m_effect;
    double m_phase = 0;
    int m_flips = 0;
    bool m_flipped = false;
};

// The card-free state: a symbol and one or two lines of text on the material, with a light
// band sweeping over it.
class PlaceholderView : public QWidget {
public:
    PlaceholderView(HUDOverlayView::Placeholder kind, QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(8);
        // Every kind but loading gets the listening look, so callers must not pass none.
        const bool loading = kind == HUDOverlayView::Placeholder::loading;
        column->addWidget(new SymbolView(loading ? QStringLiteral("hourglass") : QStringLiteral("sparkles"),
                                         loading ? SymbolView::Effect::rotate : SymbolView::Effect::pulse, this),
                          0, Qt::AlignHCenter);
        column->addWidget(label(loading ? QStringLiteral("Getting ready...") : QStringLiteral("Listening..."),
                                Theme::TextStyle::caption, Theme::secondary(palette())),
                          0, Qt::AlignHCenter);
        if (!loading) {
            QLabel* hint = label(QStringLiteral("Cards will appear when actionable topics are detected"),
                                 Theme::TextStyle::caption2, Theme::secondary(palette()));
            hint->setWordWrap(true);
            // Added without an alignment, so the label gets the column's full width to wrap in;
            // its own alignment centres the text.
            column->addWidget(hint);
        }
        new ShimmerModifier(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kPlaceholderRadius, kPlaceholderRadius);
        p.fillPath(shape, Theme::material(this));
        QColor edge = Theme::primary(palette());
        edge.setAlphaF(window()->testAttribute(Qt::WA_TranslucentBackground) ? 0.08f : 0.18f);
        QPen border(edge);
        border.setCosmetic(true);
        p.setPen(border);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPlaceholderRadius, kPlaceholderRadius);
    }

private:
    QLabel* label(const QString& text, Theme::TextStyle style, const QColor& colour)
    {
        auto* l = new QLabel(text, this);
        l->setFont(Theme::font(style));
        l->setAlignment(Qt::AlignHCenter);
        l->setTextFormat(Qt::PlainText);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, colour);
        l->setPalette(pal);
        return l;
    }
};

} // namespace

HUDOverlayView::HUDOverlayView(HUDCardStore& store, double autoFadeDelay, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_autoFadeDelay(autoFadeDelay)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The callbacks are looked up at each call, so ones set or replaced after construction still
    // take effect.
    HUDCardStore* s = &m_store;
    m_list = new HUDCardList(
        [s](const QUuid& id) { if (s->onDismiss) s->onDismiss(id); },
        [s](const QUuid& id) { if (s->onTogglePin) s->onTogglePin(id); }, this);
    column->addWidget(m_list, 1);
    // With the list hidden, this spacer takes the spare height and the placeholder stays at its
    // preferred height on top; a visible list has stretch 1 and leaves the spacer nothing.
    column->addStretch(0);
    connect(m_list, &HUDCardList::rowCameOnScreen, this, &HUDOverlayView::startAutoFadeTimer);
    connect(m_list, &HUDCardList::geometryChanged, this, &HUDOverlayView::shapeChanged);
    connect(&m_store, &HUDCardStore::cardsChanged, this, &HUDOverlayView::refresh);
    connect(&m_store, &HUDCardStore::loadingModelsChanged, this, &HUDOverlayView::refresh);
    connect(&m_store, &HUDCardStore::sessionActiveChanged, this, &HUDOverlayView::refresh);
    // Runs after the connections are made, so nothing the list signals about cards already in the
    // store is lost.
    refresh();
}

void HUDOverlayView::refresh()
{
    const bool hasCards = !m_store.cards().isEmpty();
    m_list->setCards(m_store.cards());
    m_list->setVisible(hasCards);

    Placeholder wanted = Placeholder::none;
    if (!hasCards)
        wanted = m_store.isLoadingModels() ? Placeholder::loading
                 : m_store.isSessionActive() ? Placeholder::listening
                                             : Placeholder::none;
    // Rebuilt only when the kind changes: store updates that leave it alone must not restart the
    // symbol's animation.
    if (wanted != m_placeholderKind) {
        delete m_placeholder;
        m_placeholder = nullptr;
        m_placeholderKind = wanted;
        if (wanted != Placeholder::none) {
            m_placeholder = new PlaceholderView(wanted, this);
            // The layout places the new widget only after the signal at the end of this method, so
            // its later moves and resizes are watched and reported too.
            m_placeholder->installEventFilter(this);
            static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_placeholder);
        }
    }
    Q_EMIT shapeChanged();
}

bool HUDOverlayView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_placeholder && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        Q_EMIT shapeChanged();
    return QWidget::eventFilter(watched, event);
}

void HUDOverlayView::startAutoFadeTimer(const InsightCard& card)
{
    if (card.isPinned)
        return;
    const qint64 age = card.timestamp.msecsTo(m_store.now());
    // With a delay of 120 s, a card 30 s old waits 90,000 ms and one 300 s old waits 0. A
    // timestamp ahead of the clock makes the wait longer, and the upper bound keeps it within
    // QTimer's int interval.
    const qint64 wait = std::clamp<qint64>(qint64(m_autoFadeDelay * 1000) - age, 0, std::numeric_limits<int>::max());
    // The store owns it: the report outlives this view and the panel.
    auto* report = new QTimer(&m_store);
    report->setObjectName(card.id.toString(QUuid::WithoutBraces));
    report->setSingleShot(true);
    // Qt's default coarse timer may be 5% off, which is 6 s in a wait of 120.
    report->setTimerType(Qt::PreciseTimer);
    report->setInterval(int(wait));
    connect(report, &QTimer::timeout, &m_store, [store = &m_store, report, id = card.id] {
        // Deferred because the timer is still emitting this signal. A row that came on screen
        // repeatedly has several timers, so the callback can get the same id more than once.
        report->deleteLater();
        if (store->onDismiss)
            store->onDismiss(id);
    });
    report->start();
}

QRegion HUDOverlayView::visibleRegion() const
{
    QRegion region;
    if (m_placeholder)
        region += WindowHelpers::roundedRegion(m_placeholder->geometry(), kPlaceholderRadius);
    // The list reports in its own coordinates, hence the shift by its position.
    if (m_list->isVisible())
        region += m_list->visibleRegion().translated(m_list->pos());
    return region;
}

QRegion HUDOverlayView::inputRegion() const
{
    QRegion region;
    if (m_placeholder)
        region += m_placeholder->geometry();
    if (m_list->isVisible())
        region += m_list->inputRegion().translated(m_list->pos());
    return region;
}

} // namespace kestu
