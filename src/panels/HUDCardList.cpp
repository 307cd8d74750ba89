/*
 * Shows cards as a scrolling column in which only rows on screen have a widget; the others are
 * kept as data with a height. A new list is matched to the old rows by id, every row gets a target
 * position, and rows that move glide there while widgets are built and dropped along the way.
 * These steps share m_rows, where toY is the target, y the current place and fromY the start of
 * the glide, all in content coordinates and without the shadow margin. Removed cards live on as
 * pictures in m_ghosts until their fade ends. geometryChanged tells listeners that visibleRegion()
 * and inputRegion() may have new answers.
 */
#include "panels/HUDCardList.h"

#include "panels/AppearanceAnimation.h"
#include "panels/CardView.h"
#include "ui/WindowHelpers.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVariantAnimation>

#include <cmath>

namespace kestu {

namespace {

constexpr int kPadding = 8;
constexpr int kSpacing = 8;
constexpr double kEntranceStep = 0.08;
constexpr double kEntranceOffset = -8;
constexpr double kCornerRadius = 10;
constexpr double kGhostScale = 0.95;

} // namespace

// The scrolled content: holds the row widgets and paints removed cards while they fade.
class HUDCardList::Content : public QWidget {
public:
    explicit Content(HUDCardList* list)
        : QWidget(list)
        , m_list(list)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
    }

protected:
    // Parents paint before their children, so a fading picture lies beneath the remaining cards as
    // they glide over its place.
    void paintEvent(QPaintEvent*) override
    {
        if (m_list->m_ghosts.empty())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const Ghost& ghost : m_list->m_ghosts) {
            // At progress 0.5 the scale is 0.975, so a 200 by 100 card is drawn at 195 by 97.5
            // around its old centre. The opacity is clamped because a curve may leave the range 0
            // to 1.
            const double scale = 1 - (1 - kGhostScale) * ghost.progress;
            QRectF target(0, 0, ghost.rect.width() * scale, ghost.rect.height() * scale);
            target.moveCenter(ghost.rect.center());
            p.setOpacity(std::clamp(1 - ghost.progress, 0.0, 1.0));
            p.drawPixmap(target, ghost.pixmap, QRectF(ghost.pixmap.rect()));
        }
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Only a new width matters here: layoutRows() sets the content's height itself, and
        // reacting to that would call it again from within.
        if (event->oldSize().width() != width())
            m_list->layoutRows(false);
    }

private:
    HUDCardList* m_list;
};

HUDCardList::HUDCardList(std::function<void(const QUuid&)> onDismiss, std::function<void(const QUuid&)> onTogglePin,
                         QWidget* parent)
    : QScrollArea(parent)
    , m_onDismiss(std::move(onDismiss))
    , m_onTogglePin(std::move(onTogglePin))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 8px 1px 8px 1px; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 150); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_content = new Content(this);
    setWidget(m_content);
    m_content->setAutoFillBackground(false); // setWidget() turns it on: the cards' gaps stay clear
    setWidgetResizable(true);
    m_content->setFixedHeight(0);

    m_glide = new QVariantAnimation(this);
    m_glide->setStartValue(0.0);
    m_glide->setEndValue(1.0);
    const AnimationCurve spring = AnimationCurve::overlaySpring();
    m_glide->setDuration(spring.durationMs);
    // The curve is captured by value, since `spring` ends with the constructor. A row going from
    // 100 to 200 stands at 125 when the share is 0.25.
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this, curve = spring.valueAt](const QVariant& value) {
        const double share = curve(value.toDouble());
        for (Row& row : m_rows)
            row.y = row.fromY + (row.toY - row.fromY) * share;
        placeViews();
        updateBuiltRows();
    });
    // Puts the rows exactly on their targets, whatever value the curve ended with.
    connect(m_glide, &QVariantAnimation::finished, this, [this] {
        for (Row& row : m_rows)
            row.y = row.fromY = row.toY;
        placeViews();
        updateBuiltRows();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateBuiltRows(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &HUDCardList::geometryChanged);
}

HUDCardList::~HUDCardList() = default;

// The viewport's width less the padding on both sides, so 300 gives 284; never below 1, even
// before the viewport has a real size.
int HUDCardList::cardWidth() const
{
    return std::max(1, viewport()->width() - 2 * kPadding);
}

// Reuses the row of each known id together with its widget, so a kept card plays no second
// entrance. Only a change in the ids or their order makes rows glide; new content under the same
// ids is laid out at once.
void HUDCardList::setCards(const QList<InsightCard>& cards)
{
    QHash<QUuid, std::size_t> previous;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        previous.insert(m_rows[i].card.id, i);
    std::vector<bool> kept(m_rows.size(), false);

    std::vector<Row> next;
    next.reserve(std::size_t(cards.size()));
    // Walks backwards, so the last card in the list becomes the top row.
    for (qsizetype i = cards.size() - 1; i >= 0; --i) {
        const InsightCard& card = cards[i];
        auto it = previous.constFind(card.id);
        // An old row can be taken over once; a second card with the same id gets a row of its own.
        if (it != previous.constEnd() && !kept[*it]) {
            kept[*it] = true;
            Row row = std::move(m_rows[*it]);
            row.card = card;
            if (row.view)
                row.view->setCard(card);
            next.push_back(std::move(row));
        } else {
            next.push_back(Row {card, CardView::estimatedCardHeight(card, cardWidth()), cardWidth()});
        }
    }
    bool idsChanged = next.size() != m_rows.size();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // The widgets belong to m_content, not to the rows, so replacing m_rows would leave them
        // in place. They have to be dropped while the old rows still exist.
        if (!kept[i])
            drop(m_rows[i], true);
    }
    if (!idsChanged) {
        for (std::size_t i = 0; i < next.size(); ++i)
            idsChanged = idsChanged || next[i].card.id != m_rows[i].card.id;
    }
    m_rows = std::move(next);
    layoutRows(idsChanged);
}

// Stacks the rows from the top: heights 100 and 60 give targets 8 and 116 and a content height of
// 184. The spacing after the last row serves as the bottom padding.
void HUDCardList::assignPositions()
{
    double y = kPadding;
    for (Row& row : m_rows) {
        row.toY = y;
        y += row.height + kSpacing;
    }
    m_content->setFixedHeight(m_rows.empty() ? 0 : int(std::ceil(y)));
}

void HUDCardList::layoutRows(bool glide)
{
    // The content's resizeEvent also leads here, so nothing is done until the constructor has made
    // the animation.
    if (!m_glide)
        return;
    const int width = cardWidth();
    for (Row& row : m_rows) {
        // A built row is measured, with the shadow margin added for the widget and taken off
        // again. A row without a widget is estimated only when the width has changed, so a height
        // measured earlier survives scrolling away.
        if (row.view)
            row.height = row.view->heightForWidth(width + 2 * CardView::shadowMargin) - 2 * CardView::shadowMargin;
        else if (row.heightFor != width)
            row.height = CardView::estimatedCardHeight(row.card, width);
        row.heightFor = width;
    }
    assignPositions();
    bool moving = false;
    for (Row& row : m_rows) {
        // A row never placed before goes straight to its target, as it has no earlier place to
        // glide from. During a running glide, y is where the row is seen now, so the new glide
        // continues from there without a jump.
        if (glide && row.placed && std::abs(row.y - row.toY) > 0.5) {
            row.fromY = row.y;
            moving = true;
        } else {
            row.y = row.fromY = row.toY;
        }
        row.placed = true;
    }
    // Stopping midway does not emit finished(), so the rows keep the positions set above.
    m_glide->stop();
    placeViews();
    updateBuiltRows();
    if (moving)
        m_glide->start();
}

void HUDCardList::placeViews()
{
    const int m = CardView::shadowMargin;
    const int width = cardWidth();
    for (const Row& row : m_rows) {
        if (row.view)
            row.view->setGeometry(kPadding - m, int(std::lround(row.y)) - m, width + 2 * m, row.height + 2 * m);
    }
    Q_EMIT geometryChanged();
}

// Builds the rows that are on screen and drops those that left it. Building measures a row;
// when its height differs from the estimate, the rows below move, and a row above the top of
// the view keeps the visible rows in place by scrolling with it.
void HUDCardList::updateBuiltRows()
{
    // Hidden, the viewport has no size of its own yet, and nothing is on screen.
    if (m_updating || !isVisible())
        return;
    // Moving the content or the scroll bar below emits signals that lead back here; the flag stops
    // that from re-entering the loop.
    m_updating = true;
    // New heights shift rows on or off the screen, so the check repeats until no height changes.
    // The limit on passes guarantees an end.
    for (std::size_t pass = 0; pass <= m_rows.size(); ++pass) {
        const int top = verticalScrollBar()->value();
        const int bottom = top + viewport()->height();
        bool resized = false;
        int scrollBy = 0;
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            Row& row = m_rows[i];
            const auto onScreen = [&](double y) { return y < bottom && y + row.height > top; };
            // Counts both the target and the current place, so a gliding row has its widget at
            // either end of its path.
            const bool visible = viewport()->height() > 0 && (onScreen(row.toY) || onScreen(row.y));
            if (visible && !row.view) {
                const int before = row.height;
                build(row, int(i));
                if (row.height != before) {
                    resized = true;
                    // With the view's top at 500, a row at 450 that grows from 100 to 130 pushes
                    // the next one from 558 to 588. Scrolling by the same 30 leaves that next row
                    // 58 below the top, as before.
                    if (row.toY < top)
                        scrollBy += row.height - before;
                }
            } else if (!visible && row.view) {
                drop(row, false);
            }
        }
        if (!resized)
            break;
        std::vector<double> before;
        before.reserve(m_rows.size());
        for (const Row& row : m_rows)
            before.push_back(row.toY);
        assignPositions();
        // Shifts the current and starting places along with the target, so a running glide keeps
        // its remaining distance.
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            const double shift = m_rows[i].toY - before[i];
            m_rows[i].y += shift;
            m_rows[i].fromY += shift;
        }
        placeViews();
        // Comes after assignPositions() because the scroll bar limits the value to its range,
        // which depends on the content's height.
        if (scrollBy != 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + scrollBy);
    }
    m_updating = false;
    Q_EMIT geometryChanged();
}

void HUDCardList::build(Row& row, int index)
{
    // The id is captured by value: row objects move whenever setCards() rebuilds the list, so a
    // reference to one would not last as long as the widget.
    const QUuid id = row.card.id;
    auto* view = new CardView(
        row.card, [this, id] { if (m_onDismiss) m_onDismiss(id); },
        [this, id] { if (m_onTogglePin) m_onTogglePin(id); }, m_content);
    const int m = CardView::shadowMargin;
    row.height = view->heightForWidth(cardWidth() + 2 * m) - 2 * m;
    row.heightFor = cardWidth();
    row.view = view;
    view->setGeometry(kPadding - m, int(std::lround(row.y)) - m, cardWidth() + 2 * m, row.height + 2 * m);
    // The second argument grows with the row's index, 0 for the top row and 0.24 for index 3.
    auto* entrance = new AppearanceAnimation(view, index * kEntranceStep, kEntranceOffset,
                                             AnimationCurve::overlaySpring());
    connect(entrance, &AppearanceAnimation::progressed, this, &HUDCardList::geometryChanged);
    // A child added to a parent that is already visible stays hidden until shown.
    view->show();
    // Sent from inside the loop in updateBuiltRows(), which holds references into m_rows, so a
    // directly connected slot must not replace the cards.
    Q_EMIT rowCameOnScreen(row.card);
}

void HUDCardList::drop(Row& row, bool fade)
{
    CardView* view = row.view;
    if (!view)
        return;
    // Cleared first, so the region methods no longer count this widget, even though it is deleted
    // later.
    row.view.clear();
    if (fade && view->isVisible()) {
        // Taken before the widget is hidden, and without its shadow margin. The rectangle is in
        // content coordinates, so the picture scrolls with the rows.
        Ghost ghost {view->grab(view->cardRect()), QRectF(view->cardRect().translated(view->pos()))};
        m_ghosts.push_back(ghost);
        auto* fading = new QVariantAnimation(this);
        const AnimationCurve spring = AnimationCurve::overlaySpring();
        fading->setStartValue(0.0);
        fading->setEndValue(1.0);
        fading->setDuration(spring.durationMs);
        // Copies of a pixmap share their cache key, which therefore finds the right ghost even
        // after others have been erased and the vector has shifted.
        const QPixmap key = ghost.pixmap;
        connect(fading, &QVariantAnimation::valueChanged, this, [this, key, curve = spring.valueAt](const QVariant& v) {
            for (Ghost& g : m_ghosts) {
                if (g.pixmap.cacheKey() == key.cacheKey())
                    g.progress = curve(v.toDouble());
            }
            m_content->update();
            Q_EMIT geometryChanged();
        });
        connect(fading, &QVariantAnimation::finished, this, [this, key] {
            std::erase_if(m_ghosts, [&](const Ghost& g) { return g.pixmap.cacheKey() == key.cacheKey(); });
            m_content->update();
            Q_EMIT geometryChanged();
        });
        fading->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // A button of this row may be the one being clicked right now: delete it later.
    view->hide();
    view->deleteLater();
}

QList<CardView*> HUDCardList::builtRows() const
{
    QList<CardView*> out;
    for (const Row& row : m_rows) {
        if (row.view)
            out.append(row.view);
    }
    return out;
}

// In this widget's coordinates. During the entrance the card is painted away from its layout
// place, so both places are joined: a displacement of -8 extends the rectangle 8 pixels upwards.
QRect HUDCardList::cardRectOnScreen(const CardView* view) const
{
    QRect rect = view->cardRect().translated(view->mapTo(this, QPoint(0, 0)));
    if (auto* entrance = qobject_cast<AppearanceAnimation*>(view->graphicsEffect())) {
        const int dy = int(std::lround(entrance->displacement()));
        rect = rect.united(rect.translated(0, dy));
    }
    return rect;
}

QRegion HUDCardList::visibleRegion() const
{
    const QRect port = viewport()->geometry();
    QRegion region;
    for (const Row& row : m_rows) {
        if (row.view && row.view->isVisible())
            region += WindowHelpers::roundedRegion(cardRectOnScreen(row.view), kCornerRadius);
    }
    // Uses the full rectangle, which also covers the picture as it shrinks.
    for (const Ghost& ghost : m_ghosts)
        region += ghost.rect.toAlignedRect().translated(m_content->mapTo(this, QPoint(0, 0)));
    // The clip must come before the scroll bar is added, because the bar lies outside the viewport
    // and would be cut away.
    region &= port;
    const QScrollBar* bar = verticalScrollBar();
    if (bar->isVisible()) {
        // Filled by hand because QScrollBar's initStyleOption() is protected. Only the handle
        // counts as visible, since the rest of the bar is transparent.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        region += handle.translated(bar->mapTo(this, QPoint(0, 0)));
    }
    return region;
}

// Differs from visibleRegion() in what takes the mouse: fading pictures are left out, cards count
// as full rectangles, and the whole scroll bar is included, not just its handle.
QRegion HUDCardList::inputRegion() const
{
    const QRect port = viewport()->geometry();
    QRegion region;
    for (const Row& row : m_rows) {
        if (row.view && row.view->isVisible())
            region += cardRectOnScreen(row.view);
    }
    region &= port;
    const QScrollBar* bar = verticalScrollBar();
    if (bar->isVisible())
        region += QRect(bar->mapTo(this, QPoint(0, 0)), bar->size());
    return region;
}

void HUDCardList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // A change in height alone does not lay out the rows again, but it can bring some into view or
    // out of it.
    updateBuiltRows();
}

void HUDCardList::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // No widgets are built while the list is hidden, so this builds the first ones, at the real
    // width and without a glide.
    layoutRows(false);
}

} // namespace kestu
