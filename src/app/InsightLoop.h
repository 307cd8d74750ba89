#pragma once
#include "app/AppDurations.h"
#include "app/AppState.h"
#include "core/LifetimeGuard.h"
#include "insight/KBDocument.h"
#include "model/SessionMemory.h"
#include "model/SessionMessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace kestu {

class BedrockClient;
struct DetectedSignal;
class KBContextBuilder;
class LoopCancellation;
class SerialWorker;
class SettingsStore;
class TriggerEngine;

// What the language model makes of a session: the prompt profile and knowledge base a session
// runs with, the detection cycle every evaluation interval (new transcript text, knowledge-base
// selection, queued screenshots), the cards it produces with their "Generating card..."
// placeholder lines, the compaction of a long fact list, and the user's questions and notes.
// A failed model call becomes an error card; a permanent one turns the insight features off for
// the rest of the session. Lives on the UI thread; blocking preparation runs on the worker.
class InsightLoop : public QObject {
    Q_OBJECT
public:
    InsightLoop(AppState& state, TriggerEngine& engine, BedrockClient& client, KBContextBuilder& kbContextBuilder,
                SerialWorker& worker, const SettingsStore& settings, AppDurations durations, QObject* parent = nullptr);
    ~InsightLoop() override;

    // Hands the cloud settings to the model client.
    void applyBedrockSettings();
    // Makes sure the sample profiles exist, loads the selected prompt profile (the default one
    // when it cannot be read) into the state and the engine, then its knowledge base.
    QCoro::Task<void> loadActiveProfile();
    // Configures the engine for the session: the active profile, the confidence threshold, the
    // cooldown and the session's last card time.
    void configureEngine();
    // Starts the detection cycles for the current session run; cancel() ends them.
    void start();
    void cancel();

    // A compaction whose failure changes nothing and reports nothing.
    QCoro::Task<std::optional<SessionMemory>> compactQuietly(SessionMemory memory);
    // The memory after a fact compaction returns `result` for a call made with `sent`: the
    // result's facts, then every fact added to `current` since the call began.
    static SessionMemory mergeCompaction(const SessionMemory& current, const SessionMemory& sent,
                                         const SessionMemory& result);

    // A note becomes a pinned fact (only during a session); a question is answered as a card
    // that is remembered as a pinned fact. Both are shown as an "OFFLINE" transcript line.
    QCoro::Task<void> sendSessionMessage(SessionMessage message);

private:
    // Replaces the documents with those of a knowledge-base folder: `overridePath`, else the
    // setting "kbPath"; a missing folder is made. Read on the worker.
    QCoro::Task<void> loadKBDocuments(std::optional<QString> overridePath);
    QCoro::Task<void> triggerLoop(std::shared_ptr<LoopCancellation> cancellation);
    // The generation and compaction after a detection that found signals; false when the loop
    // is to end.
    QCoro::Task<bool> runCardPath(AppState::SessionRun run, std::shared_ptr<LoopCancellation> cancellation,
                                  QList<DetectedSignal> signals, QString newTranscript, QString kbContext,
                                  QList<QByteArray> screenshots);
    // A failed model call of the loop: the card and, for a permanent failure, insight off.
    void reportModelFailure(const std::exception_ptr& failure);
    void appendPinnedFact(const QString& fact);

    AppState& m_state;
    TriggerEngine& m_engine;
    BedrockClient& m_client;
    KBContextBuilder& m_kbContextBuilder;
    SerialWorker& m_worker;
    const SettingsStore& m_settings;
    AppDurations m_durations;
    QList<KBDocument> m_kbDocuments;
    std::shared_ptr<LoopCancellation> m_loop;
    LifetimeGuard m_lifetime;  // last: destroyed first
};

} // namespace kestu
