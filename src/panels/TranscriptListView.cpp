/*
 * Shows the transcript and keeps its scroll position sensible while rows come, go and change
 * height. Model changes make the delegate forget what it knew of the rows, and then lead to a
 * relayout, a scroll to the end, or both. These are put off to the next turn of the event loop and
 * merged through m_relayoutPending and m_scrollPending, so a burst of changes costs one pass.
 * Exact row heights are filled in by measureSome in short slices, and m_frame repaints the areas
 * that the delegate reports as still animating.
 */
#include "panels/TranscriptListView.h"

#include "panels/ThumbnailCache.h"
#include "panels/TranscriptListModel.h"
#include "panels/TranscriptRowDelegate.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QVariantAnimation>

namespace kestu {

TranscriptListView::TranscriptListView(TranscriptListModel& model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("transcriptList"));
    m_thumbnails = new ThumbnailCache(this);
    m_delegate = new TranscriptRowDelegate(*m_thumbnails, this);
    setItemDelegate(m_delegate);
    setModel(&model);
    setFrameShape(QFrame::NoFrame);
    // The rows sit on the panel's own background, margins included.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setViewportMargins(12, 12, 12, 12);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    verticalScrollBar()->setSingleStep(20);

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(200);
    m_scroll->setEasingCurve(QEasingCurve::OutQuad);
    // The animation drives the scroll bar itself, so other code that moves the bar has to stop
    // m_scroll first or be overwritten at its next step.
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });

    m_frame.setSingleShot(true);
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, [this] { viewport()->update(m_frameArea); });

    m_measure.setSingleShot(true);
    m_measure.setInterval(0);
    connect(&m_measure, &QTimer::timeout, this, &TranscriptListView::measureSome);

    connect(m_delegate, &TranscriptRowDelegate::heightsChanged, this, &TranscriptListView::scheduleRelayout);
    connect(m_thumbnails, &ThumbnailCache::decoded, this, [this](const QUuid&) { scheduleRelayout(); });
    // The delegate's caches are emptied before the reset, so no size asked for during it comes
    // from the old rows.
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_delegate->forgetAll(); });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        m_measure.start();
        m_scrollPending = false;
        QTimer::singleShot(0, this, [this] { scrollToEnd(false); });
    });
    // The rowsAboutToBeRemoved override runs while the rows still exist, so the scroll is
    // requested from the signal sent after they are gone.
    connect(&model, &QAbstractItemModel::rowsRemoved, this, [this] { rowCountChanged(); });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // With a modifier held, a click extends or toggles the selection and must not open the
        // card as well.
        if (!index.isValid() || QApplication::keyboardModifiers() != Qt::NoModifier)
            return;
        const auto& line = m_model.line(index.row());
        if (line.speaker == TranscriptLine::Speaker::card && line.linkedCardId && onCardClicked)
            onCardClicked(*line.linkedCardId);
    });
}

TranscriptListView::~TranscriptListView() = default;

QSize TranscriptListView::minimumSizeHint() const
{
    return {QListView::minimumSizeHint().width(), 24};
}

bool TranscriptListView::isScrollingToEnd() const
{
    return m_scrollPending || m_scroll->state() == QAbstractAnimation::Running;
}

void TranscriptListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Text wraps by width alone, so a change of height only needs no new measuring.
    if (viewport()->width() != m_delegate->width()) {
        m_delegate->setWidth(viewport()->width());
        scheduleRelayout();
        m_measure.start();
    }
}

void TranscriptListView::scheduleRelayout()
{
    if (m_relayoutPending)
        return;
    m_relayoutPending = true;
    QTimer::singleShot(0, this, [this] {
        m_relayoutPending = false;
        relayout(false);
    });
}

// Lays the rows out again and keeps what the user looks at in place: the end when the list
// was scrolled to its end and `keepEnd` holds, otherwise the first visible row.
void TranscriptListView::relayout(bool keepEnd)
{
    QScrollBar* bar = verticalScrollBar();
    // The end test and the anchor's position must be read before doItemsLayout changes the range
    // and moves the rows.
    const bool atEnd = keepEnd && bar->value() >= bar->maximum();
    const QModelIndex anchor = indexAt(QPoint(0, 0));
    const int anchorTop = anchor.isValid() ? visualRect(anchor).top() : 0;
    doItemsLayout();
    if (atEnd)
        bar->setValue(bar->maximum());
    else if (anchor.isValid() && !isScrollingToEnd())
        bar->setValue(bar->value() + visualRect(anchor).top() - anchorTop);
    // A running scroll was aimed at the old maximum; this lets it finish at the new end.
    if (m_scroll->state() == QAbstractAnimation::Running)
        m_scroll->setEndValue(bar->maximum());
    viewport()->update();
}

void TranscriptListView::measureSome()
{
    bool remaining = false;
    // Each slice gets 8 ms, then the zero timer starts the next one, so input and painting get
    // their turn in between. The layout is redone only when a height really changed.
    if (m_delegate->measurePending(m_model, 8, &remaining))
        relayout(true);
    if (remaining)
        m_measure.start();
}

void TranscriptListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    rowCountChanged();
}

void TranscriptListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // The ids can be looked up only while the rows are still in the model, which removes them
    // after this call. Their pictures go too.
    for (int row = start; row <= end; ++row)
        m_delegate->forget(m_model.line(row).id, true);
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void TranscriptListView::rowCountChanged()
{
    if (m_scrollPending)
        return;
    // Several inserts or removals in one turn share a single scroll, which starts once they are
    // all in the model.
    m_scrollPending = true;
    QTimer::singleShot(0, this, [this] {
        m_scrollPending = false;
        scrollToEnd(true);
    });
}

void TranscriptListView::scrollToEnd(bool animated)
{
    if (m_model.rowCount() == 0)
        return;
    // The scroll bar's maximum covers new rows only after the pending layout has run, so it is
    // forced before the maximum is read.
    executeDelayedItemsLayout();
    QScrollBar* bar = verticalScrollBar();
    m_scroll->stop();
    if (!animated || bar->value() == bar->maximum()) {
        bar->setValue(bar->maximum());
        return;
    }
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(bar->maximum());
    m_scroll->start();
}

void TranscriptListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles)
{
    // Drops the measured height and text layout but keeps the picture, which saves decoding it
    // again for a change of text.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        m_delegate->forget(m_model.line(row).id, false);
    QListView::dataChanged(topLeft, bottomRight, roles);
    scheduleRelayout();
}

void TranscriptListView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // Each paint hands over the areas still in motion and arms the single-shot timer for one more
    // repaint of just those. The chain ends by itself when a paint reports none.
    m_frameArea = m_delegate->takeAnimatingArea();
    if (!m_frameArea.isEmpty())
        m_frame.start();
}

bool TranscriptListView::viewportEvent(QEvent* event)
{
    // Rows have no hover look: the pointer passing over them repaints nothing.
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return false;
    default:
        return QListView::viewportEvent(event);
    }
}

void TranscriptListView::wheelEvent(QWheelEvent* event)
{
    // Without this the running animation would pull the list back from where the user turned the
    // wheel.
    m_scroll->stop();
    QListView::wheelEvent(event);
}

void TranscriptListView::copySelection() const
{
    const QString text = m_model.copyText(selectionModel()->selectedIndexes());
    // With nothing selected the clipboard keeps its contents.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TranscriptListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void TranscriptListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // A right click outside the selection selects that row alone; one inside it leaves the
    // selection whole, so several rows can be copied.
    if (index.isValid() && !selectionModel()->isSelected(index))
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, &TranscriptListView::copySelection);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(selectionModel()->hasSelection());
    menu.exec(event->globalPos());
}

} // namespace kestu
