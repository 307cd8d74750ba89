#pragma once
#include "model/SessionSummary.h"

#include <QAbstractListModel>
#include <QList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace kestu {

class AppState;

// The popover's past sessions as a list model over the application state: one row per entry of
// `pastSessions`, with the row's selection and whether it is the running session's folder.
// The display role holds the row's title, so assistive technology reads every row.
class PastSessionsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DateRole = Qt::UserRole + 1,  // the start date, shown under a display name (else empty)
        SelectedRole,
        LiveRole,
        ResumableRole,
        TranscriptCountRole,          // texts as shown: "-" or the abbreviated count
        CardCountRole,
        ScreenshotCountRole,
    };

    explicit PastSessionsModel(AppState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The entry of a row (a copy: the list may be reloaded while a dialog is open).
    std::optional<SessionSummary> entry(int row) const;
    // The row of the session stored in `folder`, or -1.
    int rowOf(const QUrl& folder) const;
    bool isSelected(int row) const;
    bool isLive(int row) const;

    // Selects the row's entry, or clears the selection when it is the selected one.
    void toggleSelection(int row);

    // A count as its statistic shows it: "-" below 1, else the abbreviated number.
    static QString countText(std::int64_t count);
    // 999 -> "999", 1500 -> "1.5k", 12345 -> "12k".
    static QString abbreviate(std::int64_t n);

private:
    void reload();
    void selectionOrLiveChanged();

    AppState& m_state;
    QList<SessionSummary> m_sessions;
};

} // namespace kestu
