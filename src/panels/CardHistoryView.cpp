/*
 * Shows a session's cards as a scrolling list above a strip that can be dragged to change the
 * height. Cards come in through setCards as a whole list; the model works out what was added or
 * changed, and the delegate paints straight from the model's cards. A click goes out through
 * onTogglePin and leaves the model as it is. The view keeps no height of its own: a drag writes it
 * to the settings, and sectionHeight reads it back for the layout and the size hint.
 */
#include "panels/CardHistoryView.h"

#include "core/LocaleDateFormatter.h"
#include "model/SettingsStore.h"
#include "model/StandardColors.h"
#include "platform/UserDefaults.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace kestu {

namespace {

constexpr int rowHeight = 28;
constexpr int rowSpacing = 4;

// Made on first use and then shared, since paint needs it for each row it draws.
const LocaleDateFormatter& clockFormatter()
{
    static const LocaleDateFormatter formatter(QStringLiteral("HH:mm"));
    return formatter;
}

} // namespace

// The session's cards, newest first.
class CardHistoryModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_cards.size()); }

    // Gives out the title alone; the delegate takes the other fields from card().
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_cards.size())
            return {};
        if (role == Qt::DisplayRole)
            return card(index.row()).title;
        return {};
    }

    // Turns a row into a position in the oldest-first list: with 3 cards, row 0 is index 2 and row
    // 2 is index 0. The row must be in range.
    const InsightCard& card(int row) const { return m_cards.at(m_cards.size() - 1 - row); }

    // Takes the whole list: cards added at its end become new top rows, changed cards are
    // redrawn, anything else starts over.
    void setCards(const QList<InsightCard>& cards)
    {
        const qsizetype kept = m_cards.size();
        // The new list counts as a continuation when it is at least as long and its first `kept`
        // ids match in order. An empty model passes too, so the first cards arrive as inserted
        // rows.
        bool sameStart = cards.size() >= kept;
        for (qsizetype i = 0; sameStart && i < kept; ++i)
            sameStart = cards.at(i).id == m_cards.at(i).id;
        if (!sameStart) {
            beginResetModel();
            m_cards = cards;
            endResetModel();
            return;
        }
        // Collected while the old cards are still there to compare with.
        QList<int> changed;
        for (qsizetype i = 0; i < kept; ++i) {
            const InsightCard& before = m_cards.at(i);
            const InsightCard& after = cards.at(i);
            // These are the fields the delegate draws. A field newly used in paint must be
            // compared here as well, or its changes stay unseen until some other repaint.
            if (before.isPinned != after.isPinned || before.isDismissed != after.isDismissed ||
                before.title != after.title || before.source != after.source || before.timestamp != after.timestamp)
                changed.append(int(i));
        }
        const qsizetype added = cards.size() - kept;
        // Appended cards are the newest, so they enter at the top: going from 3 to 5 cards inserts
        // rows 0 and 1. The begin call has to come before m_cards changes and the end call after
        // it, or the view's row count goes out of step.
        if (added > 0)
            beginInsertRows({}, 0, int(added) - 1);
        m_cards = cards;
        if (added > 0)
            endInsertRows();
        for (int i : changed) {
            // Counted in the new list, after the insertion: with 5 cards, a change at index 2
            // redraws row 2, and one at index 0 redraws row 4.
            const QModelIndex row = index(int(m_cards.size()) - 1 - i);
            Q_EMIT dataChanged(row, row);
        }
    }

private:
    QList<InsightCard> m_cards; // oldest first, as the application state keeps them
};

namespace {

// One compact row: source symbol, title over time, pin mark.
class CardHistoryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The gap between rows is part of the item, 28 + 4 = 32 pixels, and paint takes it off
        // again at the bottom. A click in the gap therefore still hits the row above it.
        return {0, rowHeight + rowSpacing};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Holds only while the list shows a CardHistoryModel directly; with a proxy model in
        // between, the cast would be wrong.
        const auto* model = static_cast<const CardHistoryModel*>(index.model());
        const InsightCard& card = model->card(index.row());
        // A pin outweighs a dismissal: a card that is both keeps its source colour and normal
        // title.
        const bool faded = card.isDismissed && !card.isPinned;
        const QColor colour = faded ? StandardColors::gray()
                              : card.source == InsightCard::Source::proactive ? StandardColors::blue()
                                                                               : StandardColors::orange();
        const QRect r = option.rect.adjusted(0, 0, 0, -rowSpacing);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);

        const int symbol = 11;
        const int symbolWidth = 14;
        Icons::paint(*painter, QRectF(r.x(), r.y() + (r.height() - symbol) / 2.0, symbolWidth, symbol),
                     card.source == InsightCard::Source::proactive ? QStringLiteral("sparkles")
                                                                    : QStringLiteral("questionmark.circle"),
                     colour);

        // QRect::right() is the last pixel inside, hence the + 1. In a row from x = 0 that is 200
        // wide, the pin starts at 188, the text at 20, and 162 pixels are left for the text.
        const QRect pin(r.right() + 1 - 12, r.y() + (r.height() - symbol) / 2, 12, symbol);
        if (card.isPinned)
            Icons::paint(*painter, pin, QStringLiteral("pin.fill"), StandardColors::teal());
        else
            Icons::paint(*painter, pin, card.isDismissed ? QStringLiteral("pin.slash") : QStringLiteral("pin"),
                         Theme::tertiary(option.palette));

        const int textLeft = r.x() + symbolWidth + 6;
        const int textWidth = pin.left() - 6 - textLeft;
        const QFont titleFont = Theme::font(Theme::TextStyle::caption);
        const QFont timeFont = Theme::font(Theme::TextStyle::caption2);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics timeMetrics(timeFont);
        const int blockHeight = titleMetrics.height() + 1 + timeMetrics.height();
        const int top = r.y() + (r.height() - blockHeight) / 2;
        QString title = card.title;
        // A line break would spoil the single-line title, so it becomes a space before the text is
        // measured and shortened.
        title.replace(u'\n', u' ');
        painter->setFont(titleFont);
        painter->setPen(faded ? Theme::secondary(option.palette) : Theme::primary(option.palette));
        painter->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
        painter->setFont(timeFont);
        painter->setPen(Theme::tertiary(option.palette));
        painter->drawText(QRect(textLeft, top + titleMetrics.height() + 1, textWidth, timeMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, clockFormatter().format(card.timestamp));
        painter->restore();
    }
};

} // namespace

// The strip below the history that drags its height.
class CardHistoryHandle : public QWidget {
public:
    explicit CardHistoryHandle(CardHistoryView* owner)
        : QWidget(owner)
        , m_owner(owner)
    {
        setObjectName(QStringLiteral("cardHistoryHandle"));
        setFixedHeight(CardHistoryView::handleHeight);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor fill = Theme::secondary(palette());
        fill.setAlphaF(fill.alphaF() * 0.3f);
        p.fillRect(rect(), fill);
    }

    // Notes where the press was but starts no drag yet; a height of 0 stands for "not dragging".
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressY = event->globalPosition().y();
        m_dragStartHeight = 0;
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // Global coordinates, because the strip itself moves as the section above it grows or
        // shrinks.
        const double y = event->globalPosition().y();
        // The first move of a whole pixel starts the drag, so a plain click writes nothing to the
        // settings.
        if (m_dragStartHeight == 0) {
            if (std::abs(y - m_pressY) < 1)
                return;
            m_dragStartHeight = m_owner->savedHeight();
            m_dragStartY = m_pressY;
        }
        // Measured from the press and not from the last move, so rounding does not add up. Pressed
        // at 500 with a saved height of 100, a pointer at 530 asks for 130.
        m_owner->dragTo(m_dragStartHeight + (y - m_dragStartY));
    }

    void mouseReleaseEvent(QMouseEvent*) override
    {
        m_dragStartHeight = 0;
        m_dragStartY = 0;
    }

private:
    CardHistoryView* m_owner;
    double m_pressY = 0;
    double m_dragStartHeight = 0;
    double m_dragStartY = 0;
};

CardHistoryView::CardHistoryView(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("cardHistory"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_section = new QWidget(this);
    auto* section = new QVBoxLayout(m_section);
    section->setContentsMargins(12, 6, 12, 6);
    section->setSpacing(4);
    m_header = new QLabel(m_section);
    m_header->setObjectName(QStringLiteral("cardHistoryHeader"));
    m_header->setFont(Theme::font(Theme::TextStyle::caption));
    {
        QPalette palette = m_header->palette();
        palette.setColor(QPalette::WindowText, Theme::secondary(palette));
        m_header->setPalette(palette);
    }
    section->addWidget(m_header);

    m_model = new CardHistoryModel(this);
    m_list = new QListView(m_section);
    m_list->setObjectName(QStringLiteral("cardHistoryList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CardHistoryDelegate(m_list));
    // Lets the list measure one row for all of them, which holds because sizeHint ignores the
    // card.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->setCursor(Qt::PointingHandCursor);
    // Reports the id and not the row, since rows shift when cards are added. The pin mark changes
    // when setCards brings the changed card; without a callback a click does nothing.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && onTogglePin)
            onTogglePin(m_model->card(index.row()).id);
    });
    section->addWidget(m_list, 1);
    column->addWidget(m_section);

    m_handle = new CardHistoryHandle(this);
    column->addWidget(m_handle);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The layout may shrink the section to this minimum when space is short, but does not stretch
    // it past the stored height.
    m_section->setMinimumHeight(int(minimumHeight));
    m_section->setMaximumHeight(sectionHeight());
    updateHeader();
}

CardHistoryView::~CardHistoryView() = default;

void CardHistoryView::setCards(const QList<InsightCard>& cards)
{
    m_model->setCards(cards);
    updateHeader();
}

// Counts all cards in the model, dismissed ones included.
void CardHistoryView::updateHeader()
{
    m_header->setText(QStringLiteral("Card History (%1)").arg(m_model->rowCount()));
}

// The height as the settings give it, with no limits applied; sectionHeight adds those.
double CardHistoryView::savedHeight() const
{
    return SettingsStore(m_defaults).cardHistoryHeight();
}

int CardHistoryView::sectionHeight() const
{
    // A stored height below the minimum is raised to it here, and the stored value stays as it is.
    const double height = std::max(savedHeight(), minimumHeight);
    // Drawn as stored, but no taller than a window can be.
    return int(std::min(height, double(QWIDGETSIZE_MAX / 2)));
}

QSize CardHistoryView::sizeHint() const
{
    return {QWidget::sizeHint().width(), sectionHeight() + handleHeight};
}

QSize CardHistoryView::minimumSizeHint() const
{
    return {QWidget::minimumSizeHint().width(), int(minimumHeight) + handleHeight};
}

void CardHistoryView::dragTo(double height)
{
    // These limits apply to drags; a larger height already in the settings is still drawn by
    // sectionHeight.
    height = std::clamp(height, minimumHeight, maximumDragHeight);
    // Drawn at the stored height: a height not stored leaves the section as it was.
    if (!SettingsStore(m_defaults).setCardHistoryHeight(height))
        return;
    m_section->setMaximumHeight(sectionHeight());
    // The size hint follows the stored height, so the parent layout has to be told to ask for it
    // again.
    updateGeometry();
}

} // namespace kestu
