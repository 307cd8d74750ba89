#pragma once
// Plays the application state's part towards the overlay: it keeps the card list, marks a
// dismissed card dismissed and flips a card's pin (showing the overlay when it has no window),
// pushing the whole list after each, as the application does; and it notes every report.
#include "panels/HUDPanelController.h"

#include <QElapsedTimer>
#include <QList>
#include <QUuid>

namespace kestu::test {

class FakeCardOwner {
public:
    struct Report {
        QUuid id;
        qint64 atMs; // since the owner was made
    };

    explicit FakeCardOwner(HUDPanelController& controller)
        : m_controller(controller)
    {
        m_clock.start();
        controller.setOnDismiss([this](const QUuid& id) {
            dismissals.append({id, m_clock.elapsed()});
            for (InsightCard& c : cards) {
                if (c.id == id) {
                    c.isDismissed = true;
                    break;
                }
            }
            m_controller.updateCards(cards);
        });
        controller.setOnTogglePin([this](const QUuid& id) {
            pinToggles.append({id, m_clock.elapsed()});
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

    int dismissalsOf(const QUuid& id) const
    {
        int n = 0;
        for (const Report& r : dismissals)
            n += r.id == id ? 1 : 0;
        return n;
    }

    qint64 elapsed() const { return m_clock.elapsed(); }

    QList<InsightCard> cards;
    QList<Report> dismissals;
    QList<Report> pinToggles;

private:
    HUDPanelController& m_controller;
    QElapsedTimer m_clock;
};

} // namespace kestu::test
