#pragma once
#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>

namespace kestu {

// Paints one past-session row of the popover (selection mark, title, date, statistics and the
// rename, delete and reveal buttons) and reports clicks on its parts. A click anywhere on the row
// outside the three buttons is one on the row itself (it toggles the selection).
class PastSessionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    enum class Part { none, select, rename, remove, reveal };

    // Where each part of a row lies within the row's rectangle.
    struct Layout {
        QRect background;
        QRect stateIcon;
        QRect title;
        QRect date;       // empty without a display name
        QRect stats[3];   // icon and count of lines, cards, screenshots
        QRect rename;
        QRect remove;
        QRect reveal;
    };
    static Layout layout(const QRect& row, bool hasDate);
    // The font of a row's title.
    static QFont titleFont();
    static Part partAt(const QRect& row, bool hasDate, const QPoint& position);
    // Where a part takes clicks: a button's square of the least click target around its symbol,
    // over the row's height; the row's highlight for Part::select.
    static QRect target(const Layout& layout, Part part);
    // A button's name, as its tooltip shows it ("Rename", "Delete", "Open in File Manager").
    static QString buttonName(Part part);
    // The whole title and date when the row's column cut them and the pointer is on them; else empty.
    static QString cutTitle(const QRect& row, const QModelIndex& index, const QPoint& position);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    void partClicked(int row, kestu::PastSessionDelegate::Part part);
};

} // namespace kestu
