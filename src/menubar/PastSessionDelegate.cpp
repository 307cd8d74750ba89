#include "menubar/PastSessionDelegate.h"

#include "menubar/PastSessionsModel.h"
#include "model/StandardColors.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace kestu {

namespace {

constexpr int kPadX = 4;
constexpr int kPadY = 2;
constexpr int kRowGap = 4;   // between the highlights of two rows
constexpr int kSymbol = 12;   // a symbol at the caption size: the state mark and the three buttons
// Each button takes clicks in a square of the least click target around its symbol, over the
// row's height; the three squares stand side by side at the row's end.
constexpr int kTarget = Theme::minimumClickTarget;
constexpr int kTargetMargin = (kTarget - kSymbol) / 2;
constexpr int kButton = kTarget - 2 * kPadY;   // the least height of a row's content
// The targets take 8 pixels more than the symbols alone would: the gaps between the state mark,
// the title and the statistics are 2 narrower for it, so that a date and time still fit.
constexpr int kSpacing = 4;
constexpr int kStatIcon = 12;
constexpr int kStatText = 28;
constexpr int kStatGap = 2;
constexpr int kStatSpacing = 6;

// The row's widths were drawn for a narrow system face. The desktop's default sans sets the same
// text about a tenth wider, so the row's captions (title, date and counts) are a pixel smaller
// than elsewhere: a session's date and time then fit the width left for its title.
constexpr int kCaptionPixels = 9;

QFont rowFont(Theme::TextStyle style)
{
    QFont font = Theme::font(style);
    font.setPixelSize(kCaptionPixels);
    return font;
}

QFont countFont()
{
    QFont font = Theme::monospacedFont(Theme::TextStyle::caption2);
    font.setPixelSize(kCaptionPixels);
    return font;
}

int lineHeight(Theme::TextStyle style)
{
    return QFontMetrics(rowFont(style)).height();
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The height of a row's content: its text lines, or a button where that is taller.
int contentHeight(bool hasDate)
{
    int height = lineHeight(Theme::TextStyle::caption);
    if (hasDate)
        height += 1 + lineHeight(Theme::TextStyle::caption2);
    return std::max(height, kButton);
}

const char* const kStatSymbols[3] = {"text.page", "rectangle.on.rectangle", "camera"};
const int kStatRoles[3] = {PastSessionsModel::TranscriptCountRole, PastSessionsModel::CardCountRole,
                           PastSessionsModel::ScreenshotCountRole};

} // namespace

QFont PastSessionDelegate::titleFont()
{
    return rowFont(Theme::TextStyle::caption);
}

PastSessionDelegate::Layout PastSessionDelegate::layout(const QRect& row, bool hasDate)
{
    Layout l;
    // The highlight takes the row's top; the gap to the next row lies below it.
    l.background = QRect(row.topLeft(), QSize(row.width(), contentHeight(hasDate) + 2 * kPadY));
    const QRect content = l.background.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const int centreY = content.center().y();
    const auto square = [centreY](int right, int size) { return QRect(right - size + 1, centreY - size / 2, size, size); };

    l.reveal = square(l.background.right() - kTargetMargin, kSymbol);
    l.remove = square(l.reveal.left() - 2 * kTargetMargin - 1, kSymbol);
    l.rename = square(l.remove.left() - 2 * kTargetMargin - 1, kSymbol);

    const int statWidth = kStatIcon + kStatGap + kStatText;
    int right = l.rename.left() - kTargetMargin - 1;
    for (int i = 2; i >= 0; --i) {
        l.stats[i] = QRect(right - statWidth + 1, content.top(), statWidth, content.height());
        right = l.stats[i].left() - kStatSpacing - 1;
    }

    l.stateIcon = square(content.left() + kSymbol - 1, kSymbol);
    const int textLeft = l.stateIcon.right() + 1 + kSpacing;
    const int textRight = l.stats[0].left() - kSpacing - 1;
    const int titleHeight = lineHeight(Theme::TextStyle::caption);
    if (hasDate) {
        const int dateHeight = lineHeight(Theme::TextStyle::caption2);
        const int top = centreY - (titleHeight + 1 + dateHeight) / 2;
        l.title = QRect(QPoint(textLeft, top), QPoint(textRight, top + titleHeight - 1));
        l.date = QRect(QPoint(textLeft, l.title.bottom() + 2), QPoint(textRight, l.title.bottom() + 1 + dateHeight));
    } else {
        l.title = QRect(QPoint(textLeft, centreY - titleHeight / 2), QPoint(textRight, centreY - titleHeight / 2 + titleHeight - 1));
    }
    return l;
}

PastSessionDelegate::Part PastSessionDelegate::partAt(const QRect& row, bool hasDate, const QPoint& position)
{
    const Layout l = layout(row, hasDate);
    if (!l.background.contains(position))
        return Part::none;
    for (const Part button : {Part::rename, Part::remove, Part::reveal}) {
        if (target(l, button).contains(position))
            return button;
    }
    return position.x() < target(l, Part::rename).left() ? Part::select : Part::none;
}

QRect PastSessionDelegate::target(const Layout& l, Part part)
{
    const auto square = [&](const QRect& symbol) {
        return QRect(symbol.left() - kTargetMargin, l.background.top(), kTarget, l.background.height());
    };
    switch (part) {
    case Part::select: return l.background;
    case Part::rename: return square(l.rename);
    case Part::remove: return square(l.remove);
    case Part::reveal: return square(l.reveal);
    case Part::none: break;
    }
    return {};
}

QString PastSessionDelegate::buttonName(Part part)
{
    switch (part) {
    case Part::rename: return QStringLiteral("Rename");
    case Part::remove: return QStringLiteral("Delete");
    case Part::reveal: return QStringLiteral("Open in File Manager");
    case Part::select:
    case Part::none: break;
    }
    return {};
}

QSize PastSessionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool hasDate = !index.data(PastSessionsModel::DateRole).toString().isEmpty();
    const bool last = index.row() + 1 >= index.model()->rowCount(index.parent());
    return QSize(option.rect.width(), contentHeight(hasDate) + 2 * kPadY + (last ? 0 : kRowGap));
}

void PastSessionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString date = index.data(PastSessionsModel::DateRole).toString();
    const bool selected = index.data(PastSessionsModel::SelectedRole).toBool();
    const bool live = index.data(PastSessionsModel::LiveRole).toBool();
    const bool resumable = index.data(PastSessionsModel::ResumableRole).toBool();
    const Layout l = layout(option.rect, !date.isEmpty());
    const QPalette& palette = option.palette;
    const QColor secondary = Theme::secondary(palette);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        QColor fill = StandardColors::teal();
        fill.setAlphaF(0.1f);
        QPainterPath path;
        path.addRoundedRect(QRectF(l.background), 4, 4);
        painter->fillPath(path, fill);
    }

    if (selected)
        Icons::paint(*painter, l.stateIcon, QStringLiteral("checkmark.circle.fill"),
                     resumable ? StandardColors::teal() : StandardColors::orange());
    else
        Icons::paint(*painter, l.stateIcon, QStringLiteral("circle"), secondary);

    // One line each: line breaks and long names are cut with an ellipsis.
    painter->setFont(rowFont(Theme::TextStyle::caption));
    painter->setPen(Theme::primary(palette));
    const QString title = oneLine(index.data(Qt::DisplayRole).toString());
    painter->drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(title, Qt::ElideRight, l.title.width()));
    painter->setFont(rowFont(Theme::TextStyle::caption2));
    painter->setPen(secondary);
    if (!date.isEmpty())
        painter->drawText(l.date, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(date, Qt::ElideRight, l.date.width()));

    // Counts line up: digits of one width.
    painter->setFont(countFont());
    for (int i = 0; i < 3; ++i) {
        const QRect icon(l.stats[i].left(), l.stats[i].center().y() - kStatIcon / 2, kStatIcon, kStatIcon);
        Icons::paint(*painter, icon.adjusted(1, 1, -1, -1), QString::fromLatin1(kStatSymbols[i]), secondary);
        const QRect text(icon.right() + 1 + kStatGap, l.stats[i].top(), kStatText, l.stats[i].height());
        painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, index.data(kStatRoles[i]).toString());
    }

    QColor disabled = secondary;
    disabled.setAlphaF(disabled.alphaF() * 0.4f);
    Icons::paint(*painter, l.rename, QStringLiteral("pencil"), secondary);
    Icons::paint(*painter, l.remove, QStringLiteral("trash"), live ? disabled : secondary);
    Icons::paint(*painter, l.reveal, QStringLiteral("folder"), secondary);
    painter->restore();
}

bool PastSessionDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress
        && event->type() != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Presses are taken too, so the view neither selects nor starts a drag.
    if (event->type() != QEvent::MouseButtonRelease)
        return true;
    const bool hasDate = !index.data(PastSessionsModel::DateRole).toString().isEmpty();
    if (const Part part = partAt(option.rect, hasDate, mouse->position().toPoint()); part != Part::none)
        Q_EMIT partClicked(index.row(), part);
    return true;
}

// The whole title and date of a row whose narrow column cut them, when the pointer is on them.
QString PastSessionDelegate::cutTitle(const QRect& row, const QModelIndex& index, const QPoint& position)
{
    const QString title = oneLine(index.data(Qt::DisplayRole).toString());
    const QString date = index.data(PastSessionsModel::DateRole).toString();
    const Layout l = layout(row, !date.isEmpty());
    if (!l.title.united(date.isEmpty() ? l.title : l.date).contains(position))
        return {};
    const bool titleCut = QFontMetrics(rowFont(Theme::TextStyle::caption)).horizontalAdvance(title) > l.title.width();
    const bool dateCut =
        !date.isEmpty() && QFontMetrics(rowFont(Theme::TextStyle::caption2)).horizontalAdvance(date) > l.date.width();
    if (!titleCut && !dateCut)
        return {};
    return date.isEmpty() ? title : title + QLatin1Char('\n') + date;
}

bool PastSessionDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const bool hasDate = !index.data(PastSessionsModel::DateRole).toString().isEmpty();
    const Part part = partAt(option.rect, hasDate, event->pos());
    const QString tip = part == Part::select ? cutTitle(option.rect, index, event->pos()) : buttonName(part);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace kestu
