/*
 * Hosts the overlay view in its window and keeps the window's X11 shapes in step with it. Each
 * shapeChanged leads through scheduleShapes() to applyShapes() on a later event-loop turn, while
 * present() applies the shapes directly before it maps a hidden window.
 */
#include "panels/HUDPanel.h"

#include "panels/HUDOverlayView.h"
#include "platform/x11/X11Desktop.h"
#include "ui/WindowHelpers.h"

#include <QTimer>
#include <QVBoxLayout>

namespace kestu {

namespace {

QList<QRect> rectangles(const QRegion& region)
{
    return QList<QRect>(region.begin(), region.end());
}

} // namespace

// Without X11 the shape calls are skipped, so the window is made translucent there whatever the
// compositor query says.
HUDPanel::HUDPanel(HUDCardStore& store, const QRect& frame)
    : m_translucent(X11Desktop::hasCompositor() || !X11Desktop::isAvailable())
{
    WindowHelpers::makeNonActivatingPanel(this);
    setWindowTitle(QStringLiteral("Kestu"));
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    m_overlay = new HUDOverlayView(store, 120, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_overlay);
    connect(m_overlay, &HUDOverlayView::shapeChanged, this, &HUDPanel::scheduleShapes);
    setGeometry(frame);
}

void HUDPanel::setFrame(const QRect& frame)
{
    setGeometry(frame);
    scheduleShapes();
}

void HUDPanel::present()
{
    if (!isVisible()) {
        // Lay out and cut the window to its cards before it is first mapped, so it never
        // shows as a whole opaque strip.
        winId();
        // winId() is called for its side effect, creating the native window that applyShapes()
        // requires.
        layout()->activate();
        applyShapes();
    }
    WindowHelpers::showWithoutActivating(this);
}

void HUDPanel::scheduleShapes()
{
    // Many changes in one turn, as animations can cause, share a single pass.
    if (m_shapesPending)
        return;
    m_shapesPending = true;
    QTimer::singleShot(0, this, &HUDPanel::applyShapes);
}

void HUDPanel::applyShapes()
{
    m_shapesPending = false;
    // Checked first because winId() would itself create the native window too early.
    if (!testAttribute(Qt::WA_WState_Created) || !X11Desktop::isAvailable())
        return;
    const WId window = winId();
    const QPoint offset = m_overlay->pos();
    if (!m_translucent)
        X11Desktop::setShape(window, X11Desktop::ShapeKind::bounding,
                             rectangles(m_overlay->visibleRegion().translated(offset)));
    X11Desktop::setShape(window, X11Desktop::ShapeKind::input, rectangles(m_overlay->inputRegion().translated(offset)));
}

} // namespace kestu
