/*
 * Serves the past sessions to item views from a list of its own, m_sessions, copied from the
 * application state. That list changes only in reload(), inside a model reset, so row numbers keep
 * matching what the views were told even if the state has already moved on. Selection and liveness
 * are not stored: they are worked out from the state on each call, and the state's signals tell
 * the views to ask again. Clicks go the other way, through toggleSelection() into the state.
 */
#include "menubar/PastSessionsModel.h"

#include "app/AppState.h"
#include "core/FileIO.h"

namespace kestu {

PastSessionsModel::PastSessionsModel(AppState& state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
    , m_sessions(state.pastSessions())
{
    connect(&state, &AppState::pastSessionsChanged, this, &PastSessionsModel::reload);
    connect(&state, &AppState::selectedSessionChanged, this, &PastSessionsModel::selectionOrLiveChanged);
    connect(&state, &AppState::isSessionActiveChanged, this, &PastSessionsModel::selectionOrLiveChanged);
    connect(&state, &AppState::currentSessionDirChanged, this, &PastSessionsModel::selectionOrLiveChanged);
}

int PastSessionsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a view is asking for children of a row; a flat list has to answer 0
    // there.
    return parent.isValid() ? 0 : int(m_sessions.size());
}

QVariant PastSessionsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_sessions.size())
        return {};
    // Safe to index: a valid index has no negative row, and the check above covers the upper end.
    const SessionSummary& session = m_sessions.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return session.displayTitle();
    case DateRole:
        return session.displayName() ? session.displayDate() : QString();
    case SelectedRole:
        return isSelected(index.row());
    case LiveRole:
        return isLive(index.row());
    case ResumableRole:
        return session.isResumable;
    case TranscriptCountRole:
        return countText(session.transcriptLineCount());
    case CardCountRole:
        return countText(session.cardCount());
    case ScreenshotCountRole:
        return countText(session.screenshotCount());
    default:
        return {};
    }
}

std::optional<SessionSummary> PastSessionsModel::entry(int row) const
{
    if (row < 0 || row >= m_sessions.size())
        return std::nullopt;
    return m_sessions.at(row);
}

int PastSessionsModel::rowOf(const QUrl& folder) const
{
    for (int row = 0; row < m_sessions.size(); ++row) {
        if (m_sessions.at(row).directoryURL == folder)
            return row;
    }
    return -1;
}

bool PastSessionsModel::isSelected(int row) const
{
    // Compared by id, not by row, so the selection still finds its entry after a reload has moved
    // or replaced the rows.
    const auto& selected = m_state.selectedSession();
    return selected && row >= 0 && row < m_sessions.size() && selected->id() == m_sessions.at(row).id();
}

bool PastSessionsModel::isLive(int row) const
{
    if (row < 0 || row >= m_sessions.size() || !m_state.isSessionActive() || !m_state.currentSessionDir())
        return false;
    return FileIO::isSamePath(m_state.currentSessionDir()->toLocalFile(), m_sessions.at(row).directoryURL.toLocalFile());
}

void PastSessionsModel::toggleSelection(int row)
{
    if (row < 0 || row >= m_sessions.size())
        return;
    // Nothing is emitted here; the rows repaint when the state announces selectedSessionChanged.
    if (isSelected(row))
        m_state.setSelectedSession(std::nullopt);
    else
        m_state.setSelectedSession(m_sessions.at(row));
}

QString PastSessionsModel::countText(std::int64_t count)
{
    return count < 1 ? QStringLiteral("-") : abbreviate(count);
}

QString PastSessionsModel::abbreviate(std::int64_t n)
{
    if (n <= 999)
        return QString::number(n);
    // Integer division cuts the rest off instead of rounding: 12999 gives "12k".
    if (n >= 10000)
        return QString::number(n / 1000) + QLatin1Char('k');
    // Not "%.1f": the C locale follows the environment and would print "1,5k".
    return QString::number(double(n) / 1000.0, 'f', 1) + QLatin1Char('k');
}

void PastSessionsModel::reload()
{
    // The list may only be replaced between these two calls, as views drop their old indexes on a
    // reset.
    beginResetModel();
    m_sessions = m_state.pastSessions();
    endResetModel();
}

void PastSessionsModel::selectionOrLiveChanged()
{
    // An empty list has no first or last index to report.
    if (!m_sessions.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_sessions.size()) - 1), {SelectedRole, LiveRole});
}

} // namespace kestu
