/*
 * Lets a test watch what the state asks of its panels without opening real ones. The factories at
 * the end each record a "make." entry and build a fake that shares one PanelLog, so creation and
 * later calls form a single ordered history. Beside that history the log keeps the present
 * situation, such as which panels are up and which callbacks were handed over. The fakes answer
 * visibility questions from those flags, and a test invokes the stored callbacks to play the
 * user's part.
 */
#pragma once
// Recording fakes of the panel and menu-bar services: every call lands in one shared log, in
// call order, as "<object>.<call>" (with the argument where it matters).
#include "app/AppState.h"
#include "app/PanelServices.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace kestu::test {

// Held through shared_ptr by the factories and each fake, so a test can still read it after the
// fakes are destroyed. Nothing here resets itself when a new fake is made.
struct PanelLog {
    QStringList calls;
    // What the overlay's card store was last handed.
    QList<InsightCard> overlayCards;
    bool overlaySessionActive = false;
    bool overlayLoading = false;
    // The callbacks the state handed over.
    std::function<void(const QUuid&)> onDismiss;
    // Empty until the matching setter has run; invoking an empty std::function throws
    // std::bad_function_call.
    std::function<void(const QUuid&)> onTogglePin;
    std::function<void()> onTranscriptClose;
    std::function<void(const SessionMessage&)> onSendMessage;
    // Filled by the makeSetupWizard factory rather than by FakeWizard, so it is set before the
    // wizard is shown.
    std::function<void()> onWizardComplete;
    // The flag of the latest query.show; hiding leaves it as it was.
    bool querySessionFlag = false;
    bool queryVisible = false;
    bool overlayPanel = false;
    bool transcriptPanel = false;

    // Index of the first entry equal to `call`, or -1.
    qsizetype indexOf(const QString& call) const { return calls.indexOf(call); }
    // Counts whole-entry matches, so an argument has to be part of `call`: "query.show" finds
    // nothing where "query.show(1)" was logged.
    qsizetype count(const QString& call) const { return calls.count(call); }
};

class FakeOverlay final : public HUDPanelControllerProtocol {
public:
    explicit FakeOverlay(std::shared_ptr<PanelLog> log) : m_log(std::move(log)) {}
    void show() override
    {
        m_log->calls << QStringLiteral("overlay.show");
        m_log->overlayPanel = true;
    }
    void hide() override
    {
        m_log->calls << QStringLiteral("overlay.hide");
        m_log->overlayPanel = false;
    }
    // Answers from the flag that show and hide set, and leaves no entry, so polling does not
    // disturb the recorded order.
    bool hasPanel() const override { return m_log->overlayPanel; }
    void updateCards(const QList<InsightCard>& cards) override
    {
        // The entry carries no argument; the cards themselves are kept apart, and each call
        // replaces the previous list.
        m_log->calls << QStringLiteral("overlay.updateCards");
        m_log->overlayCards = cards;
    }
    void updateSessionState(bool isActive) override
    {
        // A bool is formatted as a number: true gives "overlay.updateSessionState(1)", false gives
        // "overlay.updateSessionState(0)".
        m_log->calls << QStringLiteral("overlay.updateSessionState(%1)").arg(isActive);
        m_log->overlaySessionActive = isActive;
    }
    void updateLoadingState(bool isLoading) override
    {
        m_log->calls << QStringLiteral("overlay.updateLoadingState(%1)").arg(isLoading);
        m_log->overlayLoading = isLoading;
    }
    void setOnDismiss(std::function<void(const QUuid&)> onDismiss) override
    {
        m_log->calls << QStringLiteral("overlay.setOnDismiss");
        m_log->onDismiss = std::move(onDismiss);
    }
    void setOnTogglePin(std::function<void(const QUuid&)> onTogglePin) override
    {
        m_log->calls << QStringLiteral("overlay.setOnTogglePin");
        m_log->onTogglePin = std::move(onTogglePin);
    }

private:
    std::shared_ptr<PanelLog> m_log;
};

class FakeQueryInput final : public QueryInputControllerProtocol {
public:
    explicit FakeQueryInput(std::shared_ptr<PanelLog> log) : m_log(std::move(log)) {}
    void show(bool isSessionActive, std::function<void(const SessionMessage&)> onSendMessage) override
    {
        m_log->calls << QStringLiteral("query.show(%1)").arg(isSessionActive);
        m_log->querySessionFlag = isSessionActive;
        // Each show replaces the callback of the one before.
        m_log->onSendMessage = std::move(onSendMessage);
        m_log->queryVisible = true;
    }
    void hide() override
    {
        m_log->calls << QStringLiteral("query.hide");
        m_log->queryVisible = false;
        // Drops the callback with whatever it captured, so a test must send its message before the
        // hide.
        m_log->onSendMessage = nullptr;
    }
    bool isVisible() const override { return m_log->queryVisible; }

private:
    std::shared_ptr<PanelLog> m_log;
};

class FakeTranscriptPanel final : public TranscriptPanelControllerProtocol {
public:
    explicit FakeTranscriptPanel(std::shared_ptr<PanelLog> log) : m_log(std::move(log)) {}
    // The state is ignored: only the fact of showing is recorded.
    void show(AppState&) override
    {
        m_log->calls << QStringLiteral("transcript.show");
        m_log->transcriptPanel = true;
    }
    void hide() override
    {
        m_log->calls << QStringLiteral("transcript.hide");
        m_log->transcriptPanel = false;
    }
    bool hasPanel() const override { return m_log->transcriptPanel; }
    void setOnClose(std::function<void()> onClose) override
    {
        m_log->calls << QStringLiteral("transcript.setOnClose");
        m_log->onTranscriptClose = std::move(onClose);
    }

private:
    std::shared_ptr<PanelLog> m_log;
};

class FakeSettingsWindow final : public SettingsWindowControllerProtocol {
public:
    explicit FakeSettingsWindow(std::shared_ptr<PanelLog> log) : m_log(std::move(log)) {}
    // Keeps no visibility flag, so two shows are seen only as two equal entries.
    void show() override { m_log->calls << QStringLiteral("settings.show"); }

private:
    std::shared_ptr<PanelLog> m_log;
};

class FakeWizard final : public SetupWizardControllerProtocol {
public:
    explicit FakeWizard(std::shared_ptr<PanelLog> log) : m_log(std::move(log)) {}
    void show() override { m_log->calls << QStringLiteral("wizard.show"); }

private:
    std::shared_ptr<PanelLog> m_log;
};

// Factories whose products all write into `log`.
inline PanelFactories fakePanelFactories(const std::shared_ptr<PanelLog>& log)
{
    PanelFactories factories;
    // The lambdas capture the shared_ptr by value, which keeps the log alive as long as the
    // factories are. Each one logs before constructing, so "make.overlay" precedes the new
    // overlay's own entries.
    factories.makeOverlay = [log] {
        log->calls << QStringLiteral("make.overlay");
        return std::make_unique<FakeOverlay>(log);
    };
    factories.makeQueryInput = [log] {
        log->calls << QStringLiteral("make.query");
        return std::make_unique<FakeQueryInput>(log);
    };
    factories.makeTranscriptPanel = [log] {
        log->calls << QStringLiteral("make.transcript");
        return std::make_unique<FakeTranscriptPanel>(log);
    };
    factories.makeSettingsWindow = [log](HotkeyManager&) {
        log->calls << QStringLiteral("make.settings");
        return std::make_unique<FakeSettingsWindow>(log);
    };
    factories.makeSetupWizard = [log](std::function<void()> onComplete) {
        log->calls << QStringLiteral("make.wizard");
        // A second wizard's callback overwrites the first's.
        log->onWizardComplete = std::move(onComplete);
        return std::make_unique<FakeWizard>(log);
    };
    factories.makeMenuBarView = [log](AppState&, const QIcon&) {
        log->calls << QStringLiteral("make.menuBarView");
        // Has no parent, so the receiver must take ownership. As a real QWidget it needs a running
        // QApplication.
        return new QWidget;
    };
    return factories;
}

} // namespace kestu::test
