#pragma once
// A real AppState over private folders and user defaults whose question window and transcript
// panel are the real ones; the other windows are the recording fakes of the application tests.
#include "app/AppState.h"
#include "app/FakePanels.h"
#include "panels/QueryInputController.h"
#include "panels/TranscriptPanelController.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/LogindInhibitor.h"

#include <QDBusConnection>
#include <QTemporaryDir>

#include <memory>

namespace kestu::test {

struct PanelTestState {
    QTemporaryDir dir;
    std::shared_ptr<PanelLog> log = std::make_shared<PanelLog>();
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppState> state;

    QString settingsPath() const { return dir.path() + QStringLiteral("/settings.json"); }
    QString sessionsRoot() const { return dir.path() + QStringLiteral("/sessions"); }

    // Builds the state; settings written to settingsPath() before this are read at start.
    AppState& make(std::function<void(AppStateConfig&)> adjust = {})
    {
        state.reset();
        defaults = std::make_unique<UserDefaults>(settingsPath());
        AppStateConfig config;
        config.panels = fakePanelFactories(log);
        UserDefaults* store = defaults.get();
        config.panels.makeQueryInput = [] { return std::make_unique<QueryInputController>(); };
        config.panels.makeTranscriptPanel = [store] { return std::make_unique<TranscriptPanelController>(*store); };
        config.defaults = store;
        config.sessionsRoot = sessionsRoot();
        config.applicationSupport = dir.path() + QStringLiteral("/data/Kestu");
        config.inhibitor = std::make_shared<LogindInhibitor>(QDBusConnection::sessionBus());
        if (adjust)
            adjust(config);
        state = std::make_unique<AppState>(std::move(config));
        return *state;
    }

    TranscriptPanelController& panelController() const
    {
        return static_cast<TranscriptPanelController&>(state->transcriptPanelController());
    }
    QueryInputController& queryController() const
    {
        return static_cast<QueryInputController&>(state->queryInputController());
    }
};

} // namespace kestu::test
