/*
 * Builds the transcript panel and keeps it in step with the application state. Line signals pass
 * through handlers that check the model and the state differ by just that one step, then change a
 * single row; any mismatch reloads the whole list. Cards take another way, through syncCards, to
 * both the model and the history. Clicks travel back as togglePinCard calls on the state, so the
 * view changes no card itself.
 */
#include "panels/TranscriptView.h"

#include "app/AppState.h"
#include "panels/CardHistoryView.h"
#include "panels/TranscriptListModel.h"
#include "panels/TranscriptListView.h"
#include "panels/TranscriptToolbar.h"

#include <QFrame>
#include <QVBoxLayout>

namespace kestu {

TranscriptView::TranscriptView(AppState& appState, TranscriptPanelController& panelController, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
{
    setObjectName(QStringLiteral("transcriptView"));
    // Filled before m_list is built on it, so the lines and cards the state already holds are
    // there when the panel opens.
    m_model = new TranscriptListModel(this);
    m_model->setCards(appState.activeCards());
    m_model->resetLines(appState.transcriptLines());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new TranscriptToolbar(appState, panelController, this);
    column->addWidget(m_toolbar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    m_cardHistory = new CardHistoryView(appState.settings().defaults(), this);
    m_cardHistory->onTogglePin = [this](const QUuid& id) { m_appState.togglePinCard(id); };
    column->addWidget(m_cardHistory);
    m_list = new TranscriptListView(*m_model, this);
    m_list->onCardClicked = [this](const QUuid& id) { m_appState.togglePinCard(id); };
    column->addWidget(m_list, 1);

    // The transcript, row by row. A signal that does not fit the rows held (which the state
    // never sends) starts the list over.
    const auto resync = [this] { m_model->resetLines(m_appState.transcriptLines()); };
    connect(&appState, &AppState::transcriptLinesReset, this, resync);
    connect(&appState, &AppState::transcriptLineAppended, this, [this, resync](int row) {
        const auto& lines = m_appState.transcriptLines();
        // The state has already grown when this runs: with 5 rows held, row 5 fits only if the
        // state now has 6 lines.
        if (row == m_model->rowCount() && row == lines.size() - 1)
            m_model->appendLine(lines.at(row));
        else
            resync();
    });
    connect(&appState, &AppState::transcriptLineChanged, this, [this, resync](int row) {
        const auto& lines = m_appState.transcriptLines();
        if (row >= 0 && row < lines.size() && lines.size() == m_model->rowCount())
            m_model->changeLine(row, lines.at(row));
        else
            resync();
    });
    connect(&appState, &AppState::transcriptLineRemoved, this, [this, resync](int row) {
        // The state's list is already one shorter here, so the model must hold exactly one row
        // more than it.
        if (row >= 0 && row < m_model->rowCount() && m_appState.transcriptLines().size() == m_model->rowCount() - 1)
            m_model->removeLine(row);
        else
            resync();
    });
    connect(&appState, &AppState::activeCardsChanged, this, &TranscriptView::syncCards);
    syncCards();
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::syncCards()
{
    const QList<InsightCard>& cards = m_appState.activeCards();
    m_model->setCards(cards);
    m_cardHistory->setCards(cards);
    // With no cards the history is hidden, and the layout gives its height to the transcript.
    m_cardHistory->setVisible(!cards.isEmpty());
}

} // namespace kestu
