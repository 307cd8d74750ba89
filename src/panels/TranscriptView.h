#pragma once
#include <QWidget>

namespace kestu {

class AppState;
class CardHistoryView;
class TranscriptListModel;
class TranscriptListView;
class TranscriptPanelController;
class TranscriptToolbar;

// The content of the transcript panel: the toolbar, a divider, the card history with its
// handle while the session has cards, and the live transcript below, which takes the rest of
// the height. It follows the application state's transcript row by row and its card list.
class TranscriptView : public QWidget {
    Q_OBJECT
public:
    TranscriptView(AppState& appState, TranscriptPanelController& panelController, QWidget* parent = nullptr);
    ~TranscriptView() override;

    TranscriptToolbar* toolbar() const { return m_toolbar; }
    CardHistoryView* cardHistory() const { return m_cardHistory; }
    TranscriptListView* transcriptList() const { return m_list; }
    TranscriptListModel* transcriptModel() const { return m_model; }

private:
    void syncCards();

    AppState& m_appState;
    TranscriptListModel* m_model = nullptr;
    TranscriptToolbar* m_toolbar = nullptr;
    CardHistoryView* m_cardHistory = nullptr;
    TranscriptListView* m_list = nullptr;
};

} // namespace kestu
