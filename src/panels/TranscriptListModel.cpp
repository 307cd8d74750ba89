/*
 * Serves the transcript rows and wraps each insert, removal and reset in the begin and end calls a
 * view relies on. Card state is kept apart from the lines: setCards stores a map from card id to
 * pinned flag, and cardLink joins it with a row's linkedCardId when asked, so a line may arrive
 * before or after its card. The time text is made by timeText on first request and dropped when
 * the row is replaced.
 */
#include "panels/TranscriptListModel.h"

#include <algorithm>

namespace kestu {

TranscriptListModel::TranscriptListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

QString TranscriptListModel::timeText(int row) const
{
    const Row& found = m_rows.at(row);
    // A null string marks a time text not made yet; Row::time is mutable so that this const method
    // can fill it.
    if (found.time.isNull())
        found.time = found.line.timestampString();
    return found.time;
}

int TranscriptListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.line.text;
    case Qt::AccessibleTextRole:
        return timeText(index.row()) + u' ' + TranscriptLine::displayLabel(row.line.speaker) + u' ' + row.line.text;
    default:
        return {};
    }
}

TranscriptListModel::CardLink TranscriptListModel::cardLink(int row) const
{
    const TranscriptLine& line = m_rows.at(row).line;
    if (!line.linkedCardId)
        return CardLink::none;
    const auto found = m_pinnedByCard.constFind(*line.linkedCardId);
    if (found == m_pinnedByCard.constEnd())
        return CardLink::unmatched;
    return *found ? CardLink::pinned : CardLink::unpinned;
}

QString TranscriptListModel::copyText(const QModelIndexList& indexes) const
{
    QList<int> rows;
    rows.reserve(indexes.size());
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.model() == this && index.row() < m_rows.size())
            rows.append(index.row());
    }
    // Indexes come in selection order and may repeat a row. std::unique drops only equal
    // neighbours, so the sort must come first: 5, 2, 5 becomes 2, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList lines;
    lines.reserve(rows.size());
    for (int row : rows)
        lines.append(timeText(row) + u' ' + m_rows.at(row).line.text);
    return lines.join(u'\n');
}

void TranscriptListModel::appendLine(const TranscriptLine& line)
{
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(Row {line, {}});
    endInsertRows();
}

void TranscriptListModel::changeLine(int row, const TranscriptLine& line)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row] = Row {line, {}};
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed);
}

void TranscriptListModel::removeLine(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void TranscriptListModel::resetLines(const QList<TranscriptLine>& lines)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(lines.size());
    for (const TranscriptLine& line : lines)
        m_rows.append(Row {line, {}});
    endResetModel();
}

void TranscriptListModel::setCards(const QList<InsightCard>& cards)
{
    QHash<QUuid, bool> pinned;
    pinned.reserve(cards.size());
    for (const InsightCard& card : cards) {
        // Among cards that share an id the first one wins; a plain insert would let the last
        // overwrite it.
        if (!pinned.contains(card.id))
            pinned.insert(card.id, card.isPinned);
    }
    QList<int> changed;
    for (int row = 0; row < m_rows.size(); ++row) {
        const TranscriptLine& line = m_rows.at(row).line;
        if (line.speaker != TranscriptLine::Speaker::card || !line.linkedCardId)
            continue;
        const auto before = m_pinnedByCard.constFind(*line.linkedCardId);
        const auto after = pinned.constFind(*line.linkedCardId);
        const bool wasKnown = before != m_pinnedByCard.constEnd();
        const bool isKnown = after != pinned.constEnd();
        // A row is reported when its card appears, disappears or flips its pin. A card unknown
        // before and unpinned now takes the row from unmatched to unpinned.
        if (wasKnown != isKnown || (isKnown && *before != *after))
            changed.append(row);
    }
    // The new map goes in before the signals, because a view repainting after dataChanged asks
    // cardLink and must get the new state.
    m_pinnedByCard = std::move(pinned);
    for (int row : changed)
        Q_EMIT dataChanged(index(row), index(row));
}

} // namespace kestu
