#pragma once
#include "model/InsightCard.h"

#include <QRegion>
#include <QWidget>

namespace kestu {

class HUDCardList;
class HUDCardStore;

// The content of the heads-up panel: the store's cards as a scrolling stack, newest on top
// (HUDCardList), or with no cards a placeholder: "Getting ready..." while the speech models
// load, else "Listening..." while a session runs, else nothing at all.
//
// Every card that is not pinned when its row comes on screen is reported to the store's
// dismiss callback `autoFadeDelay` seconds after the card's time by the store's clock (on the
// next turn of the event loop when it is older). The report is never cancelled and does not look
// at the card again; it outlives the view: it waits in a single-shot timer that is a child of
// the store, named after the card's id.
class HUDOverlayView : public QWidget {
    Q_OBJECT
public:
    enum class Placeholder { none, loading, listening };

    explicit HUDOverlayView(HUDCardStore& store, double autoFadeDelay = 120, QWidget* parent = nullptr);

    double autoFadeDelay() const { return m_autoFadeDelay; }
    Placeholder placeholder() const { return m_placeholderKind; }
    QWidget* placeholderView() const { return m_placeholder; }
    HUDCardList* cardList() const { return m_list; }

    // What is drawn and what takes clicks, in this widget's coordinates (see HUDCardList);
    // the placeholder counts for both.
    QRegion visibleRegion() const;
    QRegion inputRegion() const;

Q_SIGNALS:
    // The drawn or clickable parts changed.
    void shapeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void startAutoFadeTimer(const InsightCard& card);

    HUDCardStore& m_store;
    double m_autoFadeDelay;
    HUDCardList* m_list = nullptr;
    QWidget* m_placeholder = nullptr;
    Placeholder m_placeholderKind = Placeholder::none;
};

} // namespace kestu
