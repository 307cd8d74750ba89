#pragma once
#include <QListView>
#include <QRegion>
#include <QTimer>
#include <QUuid>

#include <functional>

class QVariantAnimation;

namespace kestu {

class ThumbnailCache;
class TranscriptListModel;
class TranscriptRowDelegate;

// The live transcript: one painted row per line, newest at the bottom. Every change in the
// number of lines scrolls the last row into view (0.2 s, easing out); a line whose text changes
// is measured again without scrolling. Rows can be selected and copied (Ctrl+C or the context
// menu) as "HH:mm:ss text" lines. A click on a linked card line reports its card.
class TranscriptListView : public QListView {
    Q_OBJECT
public:
    explicit TranscriptListView(TranscriptListModel& model, QWidget* parent = nullptr);
    ~TranscriptListView() override;

    // Run with the card id when a linked card line is clicked.
    std::function<void(const QUuid& cardId)> onCardClicked;

    TranscriptRowDelegate& rowDelegate() const { return *m_delegate; }
    // Whether the scroll to the last row is still running.
    bool isScrollingToEnd() const;
    // Puts the selected rows on the clipboard.
    void copySelection() const;

    // The list gives way to the card history down to a single line.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    void relayout(bool keepEnd);
    void scheduleRelayout();
    void scrollToEnd(bool animated);
    void measureSome();
    void rowCountChanged();

    TranscriptListModel& m_model;
    ThumbnailCache* m_thumbnails = nullptr;
    TranscriptRowDelegate* m_delegate = nullptr;
    QVariantAnimation* m_scroll = nullptr;
    QTimer m_frame;         // repaints animating rows
    QRegion m_frameArea;
    QTimer m_measure;       // measures estimated rows a little at a time
    bool m_relayoutPending = false;
    bool m_scrollPending = false;
};

} // namespace kestu
