#include "menubar/PastSessionsList.h"

#include "menubar/PastSessionsAccessible.h"
#include "menubar/PastSessionsModel.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QProxyStyle>
#include <QScrollBar>

#include <algorithm>

namespace kestu {

namespace {

// The scroll bar, slim as a scroll indicator: the rows need the width for their titles.
class SlimScrollBarStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return 8;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

PastSessionsList::PastSessionsList(PastSessionsModel& model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
{
    PastSessionsAccessible::install();
    setModel(&model);
    auto* delegate = new PastSessionDelegate(this);
    setItemDelegate(delegate);
    connect(delegate, &PastSessionDelegate::partClicked, this, &PastSessionsList::press);
    // The list takes no selection of its own: the popover mirrors the application's into it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* slim = new SlimScrollBarStyle;
    slim->setParent(verticalScrollBar());
    verticalScrollBar()->setStyle(slim);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Past Sessions"));
    viewport()->setAutoFillBackground(false);

    // A reload keeps the keyboard on the same session wherever it moved (sessions stored
    // meanwhile come in above it), so Delete never reaches a neighbour. When that session is gone
    // the keyboard keeps its place, or takes the last row when the list got shorter: after a
    // delete it rests on the row that took the deleted one's place.
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_rowBeforeReset = currentIndex().row();
        const std::optional<SessionSummary> entry = m_model.entry(m_rowBeforeReset);
        m_folderBeforeReset = entry ? entry->directoryURL : QUrl();
    });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        if (PastSessionsAccessible* accessible = PastSessionsAccessible::of(this))
            accessible->dropRows();
        const int row = std::exchange(m_rowBeforeReset, -1);
        const QUrl folder = std::exchange(m_folderBeforeReset, QUrl());
        if (row < 0 || m_model.rowCount() == 0)
            return;
        const int moved = folder.isEmpty() ? -1 : m_model.rowOf(folder);
        setCurrentIndex(m_model.index(moved >= 0 ? moved : std::min(row, m_model.rowCount() - 1)));
    });
}

bool PastSessionsList::isEnabled(int row, Part part) const
{
    if (row < 0 || row >= m_model.rowCount() || part == Part::none)
        return false;
    return part != Part::remove || !m_model.isLive(row);
}

QRect PastSessionsList::partRect(int row, Part part) const
{
    const QModelIndex index = m_model.index(row);
    if (!index.isValid())
        return {};
    const bool hasDate = !index.data(PastSessionsModel::DateRole).toString().isEmpty();
    return PastSessionDelegate::target(PastSessionDelegate::layout(visualRect(index), hasDate), part);
}

void PastSessionsList::press(int row, Part part)
{
    if (!isEnabled(row, part))
        return;
    if (currentIndex().row() != row)
        setCurrentIndex(m_model.index(row));
    setFocusedPart(part);
    switch (part) {
    case Part::select: Q_EMIT selectPressed(row); break;
    case Part::rename: Q_EMIT renamePressed(row); break;
    case Part::remove: Q_EMIT deletePressed(row); break;
    case Part::reveal: Q_EMIT revealPressed(row); break;
    case Part::none: break;
    }
}

QList<PastSessionsList::Part> PastSessionsList::stops(int row) const
{
    QList<Part> parts{Part::select};
    for (const Part button : {Part::rename, Part::remove, Part::reveal}) {
        if (isEnabled(row, button))
            parts << button;
    }
    return parts;
}

bool PastSessionsList::stepPart(int step)
{
    const int row = currentIndex().row();
    if (row < 0)
        return false;
    const QList<Part> parts = stops(row);
    const int next = int(std::max<qsizetype>(parts.indexOf(m_part), 0)) + step;
    if (next < 0 || next >= parts.size())
        return false;
    setFocusedPart(parts.at(next));
    return true;
}

void PastSessionsList::setFocusedPart(Part part)
{
    m_part = part;
    viewport()->update();
    const int row = currentIndex().row();
    if (row < 0 || !hasFocus() || !QAccessible::isActive())
        return;
    PastSessionsAccessible* accessible = PastSessionsAccessible::of(this);
    if (QAccessibleInterface* focused = accessible ? accessible->part(row, part) : nullptr) {
        QAccessibleEvent event(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void PastSessionsList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // A new row starts on the row itself; assistive tools hear of it from the list.
    m_part = Part::select;
    QListView::currentChanged(current, previous);
    viewport()->update();
}

void PastSessionsList::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().row();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const auto handled = [&] {
        m_keyboardFocus = true;
        viewport()->update();
        event->accept();
    };
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
            stepPart(event->key() == Qt::Key_Right ? 1 : -1);
            return handled();
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            handled();
            return press(row, m_part);
        case Qt::Key_F2:
            handled();
            return press(row, Part::rename);
        case Qt::Key_Delete:
            handled();
            return press(row, Part::remove);
        default:
            break;
        }
    }
    // The Menu key arrives as a context menu event of its own.
    if (modifiers == Qt::ShiftModifier && event->key() == Qt::Key_F10) {
        handled();
        if (row >= 0)
            showButtonsMenu(row, viewport()->mapToGlobal(partRect(row, m_part).bottomLeft()));
        return;
    }
    QListView::keyPressEvent(event);
    if (event->isAccepted())
        handled();
}

bool PastSessionsList::focusNextPrevChild(bool next)
{
    // Tab walks the current row's buttons before it leaves the list.
    if (hasFocus() && stepPart(next ? 1 : -1)) {
        m_keyboardFocus = true;
        return true;
    }
    return QListView::focusNextPrevChild(next);
}

void PastSessionsList::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    switch (event->reason()) {
    case Qt::TabFocusReason:
        m_keyboardFocus = true;
        setFocusedPart(Part::select);
        break;
    case Qt::BacktabFocusReason:
        // Coming back from below, the keyboard lands where Tab left: the row's last button.
        m_keyboardFocus = true;
        setFocusedPart(stops(currentIndex().row()).constLast());
        break;
    case Qt::MouseFocusReason:
        m_keyboardFocus = false;
        break;
    default:
        break;
    }
    viewport()->update();
}

void PastSessionsList::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    viewport()->update();
}

void PastSessionsList::mousePressEvent(QMouseEvent* event)
{
    m_keyboardFocus = false;
    viewport()->update();
    QListView::mousePressEvent(event);
}

void PastSessionsList::contextMenuEvent(QContextMenuEvent* event)
{
    int row = currentIndex().row();
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse)
        row = indexAt(event->pos()).row();
    else if (row >= 0)
        at = viewport()->mapToGlobal(partRect(row, m_part).bottomLeft());
    if (row < 0)
        return event->ignore();
    event->accept();
    showButtonsMenu(row, at);
}

void PastSessionsList::showButtonsMenu(int row, const QPoint& globalPosition)
{
    const QPersistentModelIndex index = m_model.index(row);
    QMenu menu(this);
    for (const Part part : {Part::rename, Part::remove, Part::reveal}) {
        QAction* action = menu.addAction(PastSessionDelegate::buttonName(part));
        action->setEnabled(isEnabled(row, part));
        action->setData(int(part));
    }
    const QAction* chosen = menu.exec(globalPosition);
    // The list may have been reloaded meanwhile: then the row is gone.
    if (chosen && index.isValid())
        press(index.row(), Part(chosen->data().toInt()));
}

void PastSessionsList::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    const int row = currentIndex().row();
    if (!hasFocus() || !m_keyboardFocus || row < 0)
        return;
    // The focus ring: round as the selection's highlight, in the highlight colour.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(partRect(row, m_part)).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
}

} // namespace kestu
