#pragma once
#include "core/LifetimeGuard.h"
#include "insight/BedrockClient.h"
#include "insight/PromptProfile.h"
#include "model/InsightCard.h"
#include "model/SessionMemory.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kestu {

// One signal the detection model scored: confidence 1 to 10 by the prompt (any value of at
// least 1 is accepted) and a one-line description.
struct DetectedSignal {
    int confidence = 0;
    QString description;
};

// What a detection cycle gives back: the memory with the new brief and facts, and the signals
// that passed threshold and cooldown, in reply order.
struct DetectionResult {
    SessionMemory updatedMemory;
    QList<DetectedSignal> signals;
};

// Turns transcript text into insight through the language model: the detection cycle (brief,
// new facts and scored signals through the "report_detection" tool, then threshold and
// cooldown), card generation, answers to questions and fact compaction.
//
// Lives on the thread that owns it (the Qt main thread) and is used only there, so its fields
// are touched by one request at a time; the operations are coroutines that do not hold the
// engine while a model call is awaited, so a question or a card generation can run while a
// detection cycle waits for its reply. Values that shape a request (prompt, model id) are taken
// when the call is made; the gate of a cycle uses the values current when the reply arrives.
// Model-call failures propagate unchanged and change nothing; a reply of an unexpected shape
// never fails. The engine may go away while a call is awaited: the call then still gives what
// the reply holds without touching the engine (a detection passes no signal, a card moves no
// cooldown).
class TriggerEngine {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int newFactsCompactionThreshold = 30;
    static constexpr int maxPinnedFacts = 200;

    // `clock` gives the current time (UTC); the system clock when empty.
    explicit TriggerEngine(BedrockClient& bedrockClient, Clock clock = {});

    TriggerEngine(const TriggerEngine&) = delete;
    TriggerEngine& operator=(const TriggerEngine&) = delete;

    const PromptProfile& promptProfile() const { return m_promptProfile; }
    int confidenceThreshold() const { return m_confidenceThreshold; }
    double cooldownSeconds() const { return m_cooldownSeconds; }
    std::optional<QDateTime> lastCardFiredAt() const { return m_lastCardFiredAt; }

    void configure(const PromptProfile& promptProfile, int confidenceThreshold, double cooldownSeconds);
    void setLastCardFiredAt(std::optional<QDateTime> time);
    void setProfile(const PromptProfile& promptProfile);

    // True when `newFactsCount` calls for a compaction (at least 30).
    bool shouldCompact(int newFactsCount) const;

    // One detection cycle over the new transcript text.
    QCoro::Task<DetectionResult> detect(QString newTranscript, SessionMemory sessionMemory, QList<InsightCard> pastCards,
                                        QString kbContext, QList<QByteArray> screenshots);

    // One proactive card for the signals of a cycle, written by the generation model; moves
    // lastCardFiredAt to the time the reply arrived.
    QCoro::Task<InsightCard> generateCard(QList<DetectedSignal> signals, SessionMemory sessionMemory,
                                          QString newTranscript, QString kbContext, QList<QByteArray> screenshots);

    // An answer card for a question; never touches the cooldown.
    QCoro::Task<InsightCard> answerQuery(QString question, QString transcript, std::optional<QString> sessionContext,
                                         QString kbContext);

    // The memory with its new facts merged into at most 200 pinned facts and no new facts.
    QCoro::Task<SessionMemory> compactFacts(SessionMemory sessionMemory);

    // The pieces of the requests, pure and on their own so they can be measured and checked.
    static QString detectionMessage(const QString& formattedTime, const QString& newTranscript,
                                    const SessionMemory& sessionMemory, const QList<InsightCard>& pastCards,
                                    const QString& kbContext, qsizetype screenshotCount);
    static QString cardMessage(const QString& formattedTime, const QList<DetectedSignal>& signals,
                               const SessionMemory& sessionMemory, const QString& newTranscript,
                               const QString& kbContext, qsizetype screenshotCount);
    static QString answerMessage(const QString& formattedTime, const QString& question, const QString& transcript,
                                 const std::optional<QString>& sessionContext, const QString& kbContext);
    static QString compactionMessage(const SessionMemory& sessionMemory);
    static ToolSpecification detectionToolConfig();

    // Reads the "report_detection" tool input into `memory` and returns the valid signals
    // (before the gate). Missing or malformed members change nothing.
    static QList<DetectedSignal> readDetectionReply(const ConverseResponse& reply, SessionMemory& memory);

    // The pinned facts a compaction reply gives for `memory`.
    static QStringList readCompactionReply(const QString& reply, const SessionMemory& memory);

    // Turns a "TITLE:"/"BODY:" reply into a card; `fallbackTitle` is used when the reply
    // names none.
    static InsightCard parseCardResponse(const QString& reply, const QString& fallbackTitle,
                                         const QString& signalDescription, InsightCard::Source source,
                                         const QDateTime& now);

private:
    static QDateTime timeFrom(const Clock& clock);
    QDateTime now() const;
    QString formattedNow() const;
    QList<DetectedSignal> gate(QList<DetectedSignal> signals) const;

    BedrockClient& m_bedrockClient;
    Clock m_clock;
    PromptProfile m_promptProfile;
    int m_confidenceThreshold = 7;
    double m_cooldownSeconds = 60.0;
    std::optional<QDateTime> m_lastCardFiredAt;
    LifetimeGuard m_lifetime;
};

} // namespace kestu
