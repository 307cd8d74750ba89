/*
 * Passes the application's state and callbacks to the card store, and creates and retires the
 * window that displays them. The store takes updates with or without a window, so a window made
 * later starts from the current state. hide() only queues the deletion, which is why closing
 * windows are tracked until they are gone.
 */
#include "panels/HUDPanelController.h"

#include "model/SettingsStore.h"
#include "panels/HUDPanel.h"

namespace kestu {

HUDPanelController::HUDPanelController(QObject* parent)
    : QObject(parent)
{
    connect(&m_screens, &MainScreen::changed, this, &HUDPanelController::screensChanged);
}

HUDPanelController::~HUDPanelController()
{
    // Windows refer to m_cardStore and must go before it. Those in m_closing may still await their
    // deferred deletion; ones already deleted read as null, and deleting null does nothing.
    m_panel.reset();
    for (const QPointer<HUDPanel>& closing : m_closing)
        delete closing.data();
}

QRect HUDPanelController::panelFrame(const QRect& visibleFrame)
{
    const int margin = int(LayoutConstants::screenEdgePadding);
    const int width = int(LayoutConstants::hudWidth);
    // A visible area of 1920 × 1040 at (0, 0) gives x = 1920 - 340 - 20 = 1560, y = 20 and height
    // 1000.
    return QRect(visibleFrame.x() + visibleFrame.width() - width - margin, visibleFrame.y() + margin, width,
                 visibleFrame.height() - 2 * margin);
}

void HUDPanelController::show()
{
    if (m_panel)
        return;
    m_panel = std::make_unique<HUDPanel>(m_cardStore, panelFrame(MainScreen::visibleFrame()));
    m_panel->present();
}

void HUDPanelController::hide()
{
    if (!m_panel)
        return;
    // The request may come from inside the window (a button's action): delete it once that
    // event is done.
    HUDPanel* panel = m_panel.release();
    panel->hide();
    panel->deleteLater();
    // Drops entries whose windows are already deleted, so repeated hiding does not grow the
    // vector.
    std::erase_if(m_closing, [](const QPointer<HUDPanel>& p) { return p.isNull(); });
    m_closing.emplace_back(panel);
}

bool HUDPanelController::hasPanel() const
{
    return m_panel != nullptr;
}

void HUDPanelController::toggle()
{
    if (m_panel)
        hide();
    else
        show();
}

void HUDPanelController::updateCards(const QList<InsightCard>& cards)
{
    m_cardStore.update(cards);
}

void HUDPanelController::updateSessionState(bool isActive)
{
    m_cardStore.setSessionActive(isActive);
}

void HUDPanelController::updateLoadingState(bool isLoading)
{
    m_cardStore.setLoadingModels(isLoading);
}

void HUDPanelController::setOnDismiss(std::function<void(const QUuid&)> onDismiss)
{
    m_cardStore.onDismiss = std::move(onDismiss);
}

void HUDPanelController::setOnTogglePin(std::function<void(const QUuid&)> onTogglePin)
{
    m_cardStore.onTogglePin = std::move(onTogglePin);
}

void HUDPanelController::screensChanged()
{
    if (m_panel)
        m_panel->setFrame(panelFrame(MainScreen::visibleFrame()));
}

} // namespace kestu
