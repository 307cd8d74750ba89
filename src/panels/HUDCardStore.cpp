/*
 * Filters and stores the overlay's cards and placeholder flags, assigning each new value before
 * its signal goes out because listeners read the store back.
 */
#include "panels/HUDCardStore.h"

namespace kestu {

HUDCardStore::HUDCardStore(QObject* parent)
    : QObject(parent)
{
}

void HUDCardStore::update(const QList<InsightCard>& cards)
{
    QList<InsightCard> kept;
    kept.reserve(cards.size());
    for (const InsightCard& card : cards) {
        if (!card.isDismissed || card.isPinned)
            kept.append(card);
    }
    // Built aside and moved in whole, so `cards` may even be the list that cards() returns.
    m_cards = std::move(kept);
    Q_EMIT cardsChanged();
}

void HUDCardStore::setLoadingModels(bool loading)
{
    if (loading == m_isLoadingModels)
        return;
    m_isLoadingModels = loading;
    Q_EMIT loadingModelsChanged(loading);
}

void HUDCardStore::setSessionActive(bool active)
{
    if (active == m_isSessionActive)
        return;
    m_isSessionActive = active;
    Q_EMIT sessionActiveChanged(active);
}

} // namespace kestu
