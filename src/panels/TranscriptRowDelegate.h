#pragma once
#include <QAbstractItemDelegate>
#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QRegion>
#include <QTextLayout>
#include <QUuid>

namespace kestu {

class ThumbnailCache;
class TranscriptListModel;
struct TranscriptLine;

// Paints the rows of the transcript list: time, speaker symbol and wrapped text, a screenshot
// line's picture below, and card lines with their pin mark. Rows fade in when first painted and
// a card line still being made pulses its bulb; the list repaints only while such a row shows.
//
// Row heights are kept per line id and list width. A row measured for the current width is
// exact; rows far from the end of a long transcript first get an estimate from their length
// and are measured when painted or by `measurePending`, a little at a time.
class TranscriptRowDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    // Rows within this distance from the end are always measured exactly.
    static constexpr int exactTail = 64;
    // Column geometry: time, symbol, text; the picture starts under the symbol column's end.
    static constexpr int timeWidth = 60;
    static constexpr int symbolWidth = 16;
    static constexpr int columnSpacing = 6;
    static constexpr int textLeft = timeWidth + columnSpacing + symbolWidth + columnSpacing;
    static constexpr int thumbnailLeft = timeWidth + columnSpacing + symbolWidth;
    static constexpr int rowSpacing = 4;
    static constexpr int fadeMs = 200;

    TranscriptRowDelegate(ThumbnailCache& thumbnails, QObject* parent = nullptr);

    // The width rows are laid out for (the list's viewport width); a change makes every cached
    // height stale.
    void setWidth(int width);
    int width() const { return m_width; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Drops what is kept of a line (its text changed; with `picture`, also its picture) or of
    // every line.
    void forget(const QUuid& id, bool picture);
    void forgetAll();

    // Measures estimated rows, from the end towards the start, until `budgetMs` have passed.
    // Returns whether any height changed; `remaining` tells whether estimated rows are left.
    bool measurePending(const TranscriptListModel& model, int budgetMs, bool* remaining);

    // Where the picture of a row sits, relative to the row's top-left corner; empty without one.
    QRect thumbnailRect(const TranscriptListModel& model, int row) const;
    // Where the speaker symbol sits, relative to the row's top-left corner.
    QRect symbolRect() const;

    // The area painted since the last call by rows that are still animating (fading in, or a
    // pulsing bulb), in viewport coordinates; empty when nothing animates.
    QRegion takeAnimatingArea();

Q_SIGNALS:
    // A painted row's exact height differs from the one the list laid it out with.
    void heightsChanged();

private:
    struct Metrics {
        int width = -1;
        int height = 0;
        int textHeight = 0;
        bool exact = false;
    };
    const Metrics& metrics(const TranscriptListModel& model, int row, bool exact) const;
    Metrics measure(const TranscriptListModel& model, int row) const;
    Metrics estimate(const TranscriptListModel& model, int row) const;
    int textWidth(const TranscriptLine& line) const;
    QTextLayout* layout(const TranscriptLine& line) const;
    double appearance(const QUuid& id) const;

    ThumbnailCache& m_thumbnails;
    int m_width = 0;
    mutable QHash<QUuid, Metrics> m_metrics;
    mutable QCache<QUuid, QTextLayout> m_layouts {256};
    mutable QHash<QUuid, qint64> m_firstShown;
    mutable QRegion m_animating;
    QElapsedTimer m_clock;
};

} // namespace kestu
