#pragma once
#include "model/InsightCard.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>

namespace kestu {

// What the heads-up overlay shows: the cards, two flags that pick its placeholder when there
// are none, and the callbacks through which it reports the user's dismiss and pin actions (and
// its own auto-dismiss). The application state writes it; the overlay only reads it. It outlives
// every overlay panel. UI thread only.
class HUDCardStore : public QObject {
    Q_OBJECT
public:
    explicit HUDCardStore(QObject* parent = nullptr);

    // Replaces the cards with the given ones, in their order, without those that are dismissed
    // and not pinned. Always signals, even for an equal list.
    void update(const QList<InsightCard>& cards);
    const QList<InsightCard>& cards() const { return m_cards; }

    bool isLoadingModels() const { return m_isLoadingModels; }
    bool isSessionActive() const { return m_isSessionActive; }
    // Signal only when the value changes.
    void setLoadingModels(bool loading);
    void setSessionActive(bool active);

    // Run with a card's id; absent callbacks make the actions do nothing.
    std::function<void(const QUuid&)> onDismiss;
    std::function<void(const QUuid&)> onTogglePin;

    // The time the overlay takes the cards' ages against: the wall clock, unless a test holds
    // one of its own.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

Q_SIGNALS:
    void cardsChanged();
    void loadingModelsChanged(bool loading);
    void sessionActiveChanged(bool active);

private:
    QList<InsightCard> m_cards;
    bool m_isLoadingModels = false;
    bool m_isSessionActive = false;
};

} // namespace kestu
