#include "StandInPanels.h"

#include "app/AppState.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace kestu {

namespace {

class StandInOverlay final : public HUDPanelControllerProtocol {
public:
    // Only the flag changes, so hasPanel() answers as if a window existed between show() and
    // hide().
    void show() override { m_hasPanel = true; }
    void hide() override { m_hasPanel = false; }
    bool hasPanel() const override { return m_hasPanel; }
    void updateCards(const QList<InsightCard>&) override {}
    void updateSessionState(bool) override {}
    void updateLoadingState(bool) override {}
    void setOnDismiss(std::function<void(const QUuid&)>) override {}
    void setOnTogglePin(std::function<void(const QUuid&)>) override {}

private:
    bool m_hasPanel = false;
};

class StandInQueryInput final : public QueryInputControllerProtocol {
public:
    // The message callback is dropped, so no query ever comes from here, and isVisible() stays
    // false even after show().
    void show(bool, std::function<void(const SessionMessage&)>) override {}
    void hide() override {}
    bool isVisible() const override { return false; }
};

class StandInTranscriptPanel final : public TranscriptPanelControllerProtocol {
public:
    void show(AppState&) override { m_hasPanel = true; }
    void hide() override { m_hasPanel = false; }
    bool hasPanel() const override { return m_hasPanel; }
    void setOnClose(std::function<void()>) override {}

private:
    bool m_hasPanel = false;
};

// The popover: status, the session button and quit.
QWidget* makeStandInMenuBarView(AppState& state, const QIcon& appIcon)
{
    // Created without a parent: the caller takes ownership, and the layouts, labels and buttons go
    // with it.
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(appIcon.pixmap(32, 32));
    header->addWidget(icon);
    header->addWidget(new QLabel(QStringLiteral("<b>Kestu</b>")));
    header->addStretch();
    layout->addLayout(header);
    auto* status = new QLabel(state.statusMessage());
    layout->addWidget(status);
    auto* session = new QPushButton;
    layout->addWidget(session);
    auto* quit = new QPushButton(QStringLiteral("Quit Kestu"));
    layout->addWidget(quit);

    // Holds state by reference, so state must outlive the view's use of it.
    const auto refresh = [&state, status, session] {
        status->setText(state.statusMessage());
        session->setText(state.isSessionActive() ? QStringLiteral("Stop Session") : QStringLiteral("Start Session"));
        // Either activity alone disables the button: loading true and downloading false gives
        // false && true, hence disabled, even when it reads "Stop Session".
        session->setEnabled(!state.isLoadingModels() && !state.isDownloadingModels());
    };
    // The button has no text until this first call; the signals only report later changes.
    refresh();
    // With view as context object, these connections end when it is destroyed, so refresh never
    // touches deleted labels.
    QObject::connect(&state, &AppState::statusMessageChanged, view, refresh);
    QObject::connect(&state, &AppState::isSessionActiveChanged, view, refresh);
    QObject::connect(&state, &AppState::isLoadingModelsChanged, view, refresh);
    QObject::connect(&state, &AppState::isDownloadingModelsChanged, view, refresh);
    QObject::connect(session, &QPushButton::clicked, view, [&state, view] {
        // window() closes the top-level window even when the view is embedded in one. The session
        // state is read at click time, not taken from the button's text.
        view->window()->close();
        if (state.isSessionActive())
            state.stopSession();
        else
            state.startSession();
    });
    QObject::connect(quit, &QPushButton::clicked, view, [&state] { state.requestQuit(); });
    return view;
}

} // namespace

PanelFactories standInPanelFactories()
{
    PanelFactories factories;
    factories.makeOverlay = [] { return std::make_unique<StandInOverlay>(); };
    factories.makeQueryInput = [] { return std::make_unique<StandInQueryInput>(); };
    factories.makeTranscriptPanel = [] { return std::make_unique<StandInTranscriptPanel>(); };
    factories.makeMenuBarView = makeStandInMenuBarView;
    return factories;
}

} // namespace kestu
