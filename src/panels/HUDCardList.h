#pragma once
#include "model/InsightCard.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QScrollArea>
#include <QUuid>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace kestu {

class CardView;

// The overlay's card stack: one row per card, newest on top, 8 pixels apart inside 8 pixels
// of padding, in a vertical scroll area.
//
// Rows are built lazily: only rows on screen exist as widgets. A row that scrolls out of view
// is dropped and built anew when it comes back; a row "comes on screen" whenever it is built
// (a new card, a row scrolled back into view, a new list), which plays its entrance (a fade
// and an 8-pixel drop, index × 80 ms after showing) and its card's glow. Rows keep their
// identity (the card's id) across pushes, so rows that stay do not replay either. When the
// list of ids changes, rows glide to their new places on the overlay spring; removed rows
// shrink to 0.95 and fade out.
class HUDCardList : public QScrollArea {
    Q_OBJECT
public:
    // The actions every card gets, called with the card's id.
    HUDCardList(std::function<void(const QUuid&)> onDismiss, std::function<void(const QUuid&)> onTogglePin,
                QWidget* parent = nullptr);
    ~HUDCardList() override;

    // The cards oldest first, as the store holds them (shown newest first).
    void setCards(const QList<InsightCard>& cards);
    qsizetype count() const { return qsizetype(m_rows.size()); }

    // The rows built now, top to bottom.
    QList<CardView*> builtRows() const;

    // What is drawn and what takes clicks, in this widget's coordinates: the cards on screen
    // (clipped to the viewport; rounded when `rounded`), removed cards while they fade, and the
    // scroll bar (its handle only for the drawn part) while it shows.
    QRegion visibleRegion() const;
    QRegion inputRegion() const;

Q_SIGNALS:
    void rowCameOnScreen(const InsightCard& card);
    // A card moved, was built, dropped or is fading, or the list scrolled.
    void geometryChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        InsightCard card;
        int height;         // the card's height (without the shadow margin): measured when the row
                            // was built, else estimated
        int heightFor;      // the card width `height` is for
        double y = 0;       // top of the card now (content coordinates)
        double fromY = 0;   // where a glide started
        double toY = 0;     // where the row belongs
        bool placed = false;
        QPointer<CardView> view;
    };
    struct Ghost {
        QPixmap pixmap;
        QRectF rect; // where the card was (content coordinates)
        double progress = 0;
    };
    class Content;

    int cardWidth() const;
    void layoutRows(bool glide);
    void assignPositions();
    void placeViews();
    void updateBuiltRows();
    void build(Row& row, int index);
    void drop(Row& row, bool fade);
    QRect cardRectOnScreen(const CardView* view) const;

    std::function<void(const QUuid&)> m_onDismiss;
    std::function<void(const QUuid&)> m_onTogglePin;
    Content* m_content = nullptr;
    std::vector<Row> m_rows;
    std::vector<Ghost> m_ghosts;
    QVariantAnimation* m_glide = nullptr;
    bool m_updating = false;
};

} // namespace kestu
