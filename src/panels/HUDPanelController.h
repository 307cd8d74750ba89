#pragma once
#include "app/PanelServices.h"
#include "panels/HUDCardStore.h"
#include "platform/x11/MainScreen.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>
#include <vector>

namespace kestu {

class HUDPanel;

// Owns the overlay's card store for the application's lifetime and its window while shown.
// The window is made by show() at the right edge of the main screen's visible area (and made
// anew after every hide(), starting fresh: entrances, glows and auto-dismiss timers play
// again); a screen change puts a shown window back to that frame, also after the user dragged
// it. X11 cannot float a window beside another application's full-screen window: a focused
// full-screen window may cover the overlay.
class HUDPanelController : public QObject, public HUDPanelControllerProtocol {
    Q_OBJECT
public:
    explicit HUDPanelController(QObject* parent = nullptr);
    ~HUDPanelController() override;

    void show() override;
    void hide() override;
    bool hasPanel() const override;
    // show() without a window, else hide().
    void toggle();

    void updateCards(const QList<InsightCard>& cards) override;
    void updateSessionState(bool isActive) override;
    void updateLoadingState(bool isLoading) override;
    void setOnDismiss(std::function<void(const QUuid&)> onDismiss) override;
    void setOnTogglePin(std::function<void(const QUuid&)> onTogglePin) override;

    HUDCardStore& cardStore() { return m_cardStore; }
    // The window while shown, else null.
    HUDPanel* panel() const { return m_panel.get(); }

    // The overlay's frame on a screen's visible area (Qt coordinates): 340 wide, 20 inside the
    // right edge, 20 from the top and the bottom.
    static QRect panelFrame(const QRect& visibleFrame);

private:
    void screensChanged();

    HUDCardStore m_cardStore;
    std::unique_ptr<HUDPanel> m_panel;
    std::vector<QPointer<HUDPanel>> m_closing; // hidden, deleted on the next event-loop turn
    MainScreen m_screens;
};

} // namespace kestu
