#pragma once
#include "model/InsightCard.h"
#include "model/TranscriptLine.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>

namespace kestu {

// The transcript as a list model: one row per line, oldest first, fed by the application
// state's row signals (append, change, remove, reset) and by its card list, which decides how
// a card line shows. Keeps its own copy of the lines (their texts and pictures are shared,
// not copied) and each line's "HH:mm:ss" text, made when first asked for.
class TranscriptListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // How a card line stands to its card.
    enum class CardLink {
        none,     // not linked yet: the card is still being made (or a resumed line matched no card)
        unmatched,// linked to a card that is not among the active cards
        unpinned,
        pinned,
    };

    explicit TranscriptListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the text. Accessible text: time, speaker and text.
    QVariant data(const QModelIndex& index, int role) const override;

    const TranscriptLine& line(int row) const { return m_rows.at(row).line; }
    QString timeText(int row) const;
    CardLink cardLink(int row) const;

    // The rows of `indexes` in list order, one per line as "HH:mm:ss text".
    QString copyText(const QModelIndexList& indexes) const;

    void appendLine(const TranscriptLine& line);
    // Replaces the line at `row` (its text or card link changed); out-of-range rows are ignored.
    void changeLine(int row, const TranscriptLine& line);
    void removeLine(int row);
    void resetLines(const QList<TranscriptLine>& lines);
    // The active cards: updates the card rows whose link state changes.
    void setCards(const QList<InsightCard>& cards);

private:
    struct Row {
        TranscriptLine line;
        mutable QString time; // made on first use
    };

    QList<Row> m_rows;
    QHash<QUuid, bool> m_pinnedByCard; // first card with each id
};

} // namespace kestu
