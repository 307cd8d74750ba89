#pragma once
// Plays the application state's part towards the overlay: it keeps the card list, marks a
// dismissed card dismissed and flips a card's pin (showing the overlay when it has no window),
// pushing the whole list after each, as the application does; and it notes every report.
#include "panels/HUDPanelController.h"

#include <QList>
#include <QUuid>

namespace kestu::test {

class FakeCardOwner {
public:
    explicit FakeCardOwner(HUDPanelController& controller)
        : m_controller(controller)
    {
        controller.setOnDismiss([this](const QUuid& id) {
            dismissals.append(id);
            for (InsightCard& c : cards) {
                if (c.id == id) {
                    c.isDismissed = true;
                    break;
                }
            }
            m_controller.updateCards(cards);
        });
        controller.setOnTogglePin([this](const QUuid& id) {
            pinToggles.append(id);
            for (InsightCard& c : cards) {
                if (c.id == id) {
                    c.isPinned = !c.isPinned;
                    break;
                }
            }
            if (!m_controller.hasPanel())
                m_controller.show();
            m_controller.updateCards(cards);
        });
    }

    void push(const QList<InsightCard>& list)
    {
        cards = list;
        m_controller.updateCards(cards);
    }

    int dismissalsOf(const QUuid& id) const { return int(dismissals.count(id)); }

    QList<InsightCard> cards;
    QList<QUuid> dismissals; // in the order reported
    QList<QUuid> pinToggles;

private:
    HUDPanelController& m_controller;
};

} // namespace kestu::test
