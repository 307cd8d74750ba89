/*
 * Turns a running transcript into insight cards through calls to a language model, and answers
 * single questions with cards of the same form. detect() writes transcript, memory and past cards
 * into one message, reads the model's tool call back as updated memory and signals, and lets
 * gate() hold back weak or too early ones. generateCard() makes a card from such signals and
 * restarts the cooldown that gate() checks, while compactFacts() folds the new facts into the
 * pinned list. After an await, the coroutines touch the engine's members only behind a lifetime
 * token.
 */
#include "insight/TriggerEngine.h"

#include "insight/PromptTemplates.h"
#include "core/JsonCoding.h"
#include "core/LocaleDateFormatter.h"

#include <QUuid>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kestu {

namespace {

// Two UTF-16 units, the sign and a blank. readCompactionReply() removes exactly two characters for
// it, so a longer mark needs a change there too.
const QString bullet = QStringLiteral("\u2022 ");

// One line per item, "• " + item, joined by line feeds.
QString bulletList(const QStringList& items)
{
    // The separator carries the mark for every item but the first. Without the empty check an
    // empty list would give a lone bullet.
    return items.isEmpty() ? QString() : bullet + items.join(QLatin1Char('\n') + bullet);
}

// Includes the verb so that the callers' sentences agree in number: 1 gives "1 screenshot is", 3
// gives "3 screenshots are".
QString screenshotWord(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" screenshot is") : QStringLiteral(" screenshots are"));
}

// Only blanks and tabs, as the reply formats are line based.
QString trimBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t')))
        ++start;
    // Stops at start, so a text of nothing but blanks ends as an empty string and not as a
    // negative length.
    while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t')))
        --end;
    return text.mid(start, end - start);
}

// A confidence the model gave: a whole number, a fractional number (rounded down) or a
// string holding a whole number. Values beyond the int range are clamped; anything else is
// nothing.
std::optional<int> readConfidence(const nlohmann::json& value)
{
    // Clamping happens before the conversion to int, because converting an out-of-range
    // floating-point number is undefined. 3000000000 becomes 2147483647.
    const auto clamp = [](long double number) -> int {
        return int(std::clamp<long double>(number, INT_MIN, INT_MAX));
    };
    // Unsigned values are read as such, since those above the signed 64-bit range would turn
    // negative if read through std::int64_t.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? clamp((long double)value.get<std::uint64_t>())
                                          : clamp((long double)value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return std::nullopt;
        // Rounding down means a score never reaches a threshold by its fraction: 6.9 counts as 6.
        return clamp(std::floor(number));
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        // "8" and " 8 " are accepted. "7.5", "high" and numbers too long for 64 bits leave ok
        // false and give nothing.
        if (ok)
            return clamp((long double)number);
    }
    return std::nullopt;
}

// The detection prompt asks the model to write NONE when there are no new facts; that word is
// not a fact.
bool isNoneMarker(const QString& fact)
{
    // Compares the whole entry, so " none " is dropped but "None of the vendors replied" stays a
    // fact.
    return fact.trimmed().compare(QLatin1String("NONE"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Prompts come from the default profile until configure() or setProfile() replaces it. The clock
// may be empty, as timeFrom() then uses the system time.
TriggerEngine::TriggerEngine(BedrockClient& bedrockClient, Clock clock)
    : m_bedrockClient(bedrockClient)
    , m_clock(std::move(clock))
    , m_promptProfile(PromptProfile::defaultProfile())
{
}

// Leaves the time of the last card alone, so a cooldown already running goes on and is measured
// against the new length.
void TriggerEngine::configure(const PromptProfile& promptProfile, int confidenceThreshold, double cooldownSeconds)
{
    m_promptProfile = promptProfile;
    m_confidenceThreshold = confidenceThreshold;
    m_cooldownSeconds = cooldownSeconds;
}

// Passing nothing ends any running cooldown, because gate() applies it only when a time is set.
void TriggerEngine::setLastCardFiredAt(std::optional<QDateTime> time)
{
    m_lastCardFiredAt = std::move(time);
}

// Swaps the prompts only; confidence threshold and cooldown keep their values.
void TriggerEngine::setProfile(const PromptProfile& promptProfile)
{
    m_promptProfile = promptProfile;
}

// Reaching the threshold is enough. This only answers the question; the facts shrink when
// compactFacts() is run and its result kept.
bool TriggerEngine::shouldCompact(int newFactsCount) const
{
    return newFactsCount >= newFactsCompactionThreshold;
}

// Works on the clock it is given and not on the engine, so a coroutine holding a copy of the clock
// can still ask the time after the engine is gone.
QDateTime TriggerEngine::timeFrom(const Clock& clock)
{
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

QDateTime TriggerEngine::now() const
{
    return timeFrom(m_clock);
}

// The coroutines call this before their first await, so the prompt states when the request was
// made, even if its text is joined later.
QString TriggerEngine::formattedNow() const
{
    // The locale's abbreviated date and short time, in the user's time zone.
    static const LocaleDateFormatter formatter(LocaleDateFormatter::Style::mediumStyle,
                                               LocaleDateFormatter::Style::shortStyle);
    return formatter.format(now());
}

// ---- Detection ----

QString TriggerEngine::detectionMessage(const QString& formattedTime, const QString& newTranscript,
                                        const SessionMemory& sessionMemory, const QList<InsightCard>& pastCards,
                                        const QString& kbContext, qsizetype screenshotCount)
{
    // The sections up to the past cards are always written, with a placeholder when there is
    // nothing to list, so that the model sees an empty section and not a missing one.
    const QString none = QStringLiteral("(None yet)");
    QStringList cards;
    for (const InsightCard& card : pastCards) {
        // The signal goes along with the title so the model can recognise a repeated signal even
        // when the title is worded differently, as in "Budget risk | signal: client asked about
        // cost".
        cards.append(card.signalDescription.isEmpty() ? card.title
                                                      : card.title + QStringLiteral(" | signal: ") + card.signalDescription);
    }

    // The pieces are joined once at the end: the knowledge-base text can be large.
    QStringList pieces = {
        QStringLiteral("--- CURRENT TIME ---\n"),
        formattedTime,
        QStringLiteral("\n\n--- PREVIOUS BRIEF ---\n"),
        sessionMemory.brief.isEmpty() ? QStringLiteral("(First cycle \u2014 no brief yet)") : sessionMemory.brief,
        QStringLiteral("\n\n--- PINNED FACTS (verified, deduplicated) ---\n"),
        sessionMemory.pinnedFacts.isEmpty() ? none : bulletList(sessionMemory.pinnedFacts),
        QStringLiteral("\n\n--- NEW FACTS (recent observations) ---\n"),
        sessionMemory.newFacts.isEmpty() ? none : bulletList(sessionMemory.newFacts),
        QStringLiteral("\n\n--- NEW TRANSCRIPT ---\n"),
        newTranscript,
        QStringLiteral("\n\n--- PAST CARDS (title + original signal) ---\n"),
        pastCards.isEmpty() ? none : bulletList(cards),
    };
    // Unlike the sections above, the knowledge base and the screenshot note are left out entirely
    // when there is nothing to show.
    if (!kbContext.isEmpty())
        pieces << QStringLiteral("\n\n--- KNOWLEDGE BASE ---\n") << kbContext;
    // Only the count enters the text; detect() hands the images themselves to the client
    // separately.
    if (screenshotCount >= 1) {
        pieces << QStringLiteral("\n\n(") + screenshotWord(screenshotCount) + QStringLiteral(" attached as image")
                + (screenshotCount == 1 ? QString() : QStringLiteral("s"))
                + QStringLiteral(" \u2014 describe what you see in the brief and extract relevant facts.)");
    }
    return pieces.join(QString());
}

// The tool name and the member names here are the ones readDetectionReply() looks up, so a rename
// has to be made in both places. The model is asked for signals from 3 up whatever the configured
// threshold is, since gate() applies that one.
ToolSpecification TriggerEngine::detectionToolConfig()
{
    using nlohmann::json;
    // In this notation a braced list becomes an object only if every element is a pair that starts
    // with a string. So {"type", "object"} inside a list is a member, while {"brief", "new_facts",
    // "signals"} stays an array.
    const json schema = {
        {"type", "object"},
        {"properties",
         {
             {"brief",
              {{"type", "string"},
               {"description", "Updated meeting summary (max 300 words narrative of the entire meeting so far)"}}},
             {"new_facts",
              {{"type", "array"},
               {"description", "New facts from this transcript cycle to append to session memory. Empty array if none."},
               {"items", {{"type", "string"}}}}},
             {"signals",
              {{"type", "array"},
               {"description",
                "ALL actionable signals detected, confidence 3+. Empty array only if transcript is silence/filler."},
               {"items",
                {{"type", "object"},
                 {"properties",
                  {{"confidence",
                    {{"type", "integer"},
                     {"description",
                      "1-10. Report 3+ even if below actionable threshold \u2014 system applies the gate."}}},
                   {"description", {{"type", "string"}, {"description", "One-line summary of the signal."}}}}},
                 {"required", {"confidence", "description"}}}}}},
         }},
        {"required", {"brief", "new_facts", "signals"}},
    };
    return ToolSpecification{
        QStringLiteral("report_detection"),
        QStringLiteral("Report the updated brief, new facts, and all detected signals for this evaluation cycle"),
        schema,
    };
}

// Updates the memory in place and returns the signals before any gating. Brief, facts and signals
// are read independently, so a malformed one does not cost the others, and a bad list element is
// skipped alone.
QList<DetectedSignal> TriggerEngine::readDetectionReply(const ConverseResponse& reply, SessionMemory& memory)
{
    QList<DetectedSignal> signals;
    // Without the expected tool call the memory stays as it was and no signal is reported; plain
    // text in the reply is not searched.
    if (!reply.toolUse || reply.toolUse->toolName != QLatin1String("report_detection"))
        return signals;
    const nlohmann::json& input = reply.toolUse->input;
    if (!input.is_object())
        return signals;

    // An absent or empty brief keeps the previous one, so one poor reply does not wipe the summary
    // of the meeting.
    if (const auto brief = JsonCoding::stringMember(input, "brief"); brief && !brief->isEmpty())
        memory.brief = *brief;

    const auto facts = input.find("new_facts");
    if (facts != input.end() && facts->is_array()) {
        for (const nlohmann::json& element : *facts) {
            if (!element.is_string())
                continue;
            const QString fact = QString::fromStdString(element.get<std::string>());
            // Facts are added to those of earlier cycles and not compared with them; merging is
            // left to compactFacts().
            if (!fact.isEmpty() && !isNoneMarker(fact))
                memory.newFacts.append(fact);
        }
    }

    const auto list = input.find("signals");
    if (list != input.end() && list->is_array()) {
        for (const nlohmann::json& element : *list) {
            if (!element.is_object())
                continue;
            const auto confidence = element.find("confidence");
            const auto description = JsonCoding::stringMember(element, "description");
            // This check must come before the iterator is dereferenced below.
            if (confidence == element.end() || !description)
                continue;
            const std::optional<int> score = readConfidence(*confidence);
            // Scores under 1 are dropped here, whatever the threshold: 0.4 is rounded down to 0
            // and goes.
            if (score && *score >= 1 && !description->isEmpty())
                signals.append(DetectedSignal{*score, *description});
        }
    }
    return signals;
}

// Applies the threshold first, then the cooldown, which drops all remaining signals at once. They
// are not kept for later, but the brief and facts of the same reply are already in the memory by
// then.
QList<DetectedSignal> TriggerEngine::gate(QList<DetectedSignal> signals) const
{
    // A signal exactly at the threshold stays: with 6 configured, 5 goes and 6 passes.
    signals.removeIf([this](const DetectedSignal& signal) { return signal.confidence < m_confidenceThreshold; });
    if (!signals.isEmpty() && m_lastCardFiredAt) {
        const double elapsedSeconds = double(m_lastCardFiredAt->msecsTo(now())) / 1000.0;
        // With a cooldown of 60 seconds, signals 59.9 seconds after the last card are dropped, and
        // at exactly 60 seconds they pass.
        if (elapsedSeconds < m_cooldownSeconds)
            signals.clear();
    }
    return signals;
}

// Parameters are taken by value because they are used again after the await, when the caller's own
// objects may be gone.
QCoro::Task<DetectionResult> TriggerEngine::detect(QString newTranscript, SessionMemory sessionMemory,
                                                   QList<InsightCard> pastCards, QString kbContext,
                                                   QList<QByteArray> screenshots)
{
    // Has to be taken before the await, while the engine surely exists; afterwards it tells
    // whether members may still be touched.
    const auto alive = m_lifetime.token();
    // The text carries the knowledge base: it is joined on the client's request worker.
    auto write = [time = formattedNow(), newTranscript, sessionMemory, pastCards, kbContext,
                  count = screenshots.size()] {
        return detectionMessage(time, newTranscript, sessionMemory, pastCards, kbContext, count);
    };
    auto call = m_bedrockClient.converseWith(m_promptProfile.combinedDetection, std::move(write),
                                             m_bedrockClient.detectionModel(), screenshots, {detectionToolConfig()},
                                             QStringLiteral("detection"));
    const ConverseResponse reply = co_await call;

    // The lambda captured its own copy of the memory, so moving from the parameter here takes
    // nothing away from the message.
    DetectionResult result{std::move(sessionMemory), {}};
    // Needs no engine, so the updated memory is returned even when the engine went away during the
    // call.
    QList<DetectedSignal> found = readDetectionReply(reply, result.updatedMemory);
    if (alive)
        result.signals = gate(std::move(found));  // a gone engine lets no signal through
    co_return result;
}

// ---- Cards and answers ----

QString TriggerEngine::cardMessage(const QString& formattedTime, const QList<DetectedSignal>& signals,
                                   const SessionMemory& sessionMemory, const QString& newTranscript,
                                   const QString& kbContext, qsizetype screenshotCount)
{
    QString signalText;
    // One signal is written inline; otherwise they are numbered from 1, so two give "Signals (2
    // detected):" followed by lines starting "  [1] " and "  [2] ".
    if (signals.size() == 1) {
        signalText = QStringLiteral("Signal: ") + signals.front().description;
    } else {
        signalText = QStringLiteral("Signals (") + QString::number(signals.size()) + QStringLiteral(" detected):\n");
        for (qsizetype i = 0; i < signals.size(); ++i) {
            if (i > 0)
                signalText += QLatin1Char('\n');
            signalText += QStringLiteral("  [") + QString::number(i + 1) + QStringLiteral("] ") + signals[i].description;
        }
    }

    QStringList pieces = {
        QStringLiteral("Current time: "),
        formattedTime,
        QStringLiteral("\n\nBased on detected signals from a conversation:\n"),
        signalText,
        QStringLiteral("\n\nConversation context (brief):\n"),
        sessionMemory.brief,
        QStringLiteral("\n\nRecent transcript:\n"),
        newTranscript,
    };
    if (!kbContext.isEmpty())
        pieces << QStringLiteral("\n\n--- KNOWLEDGE BASE CONTEXT ---\n") << kbContext;
    if (screenshotCount >= 1) {
        pieces << QStringLiteral("\n\n(") + screenshotWord(screenshotCount)
                + QStringLiteral(" attached \u2014 use visual details to enrich your card.)");
    }
    return pieces.join(QString());
}

QCoro::Task<InsightCard> TriggerEngine::generateCard(QList<DetectedSignal> signals, SessionMemory sessionMemory,
                                                     QString newTranscript, QString kbContext,
                                                     QList<QByteArray> screenshots)
{
    const auto alive = m_lifetime.token();
    // Copied because the card needs its time even if the engine has gone when the reply arrives.
    const Clock clock = m_clock;
    auto write = [time = formattedNow(), signals, sessionMemory, newTranscript, kbContext,
                  count = screenshots.size()] {
        return cardMessage(time, signals, sessionMemory, newTranscript, kbContext, count);
    };
    auto call = m_bedrockClient.converseWith(m_promptProfile.cardGeneration, std::move(write),
                                             m_bedrockClient.generationModel(), screenshots, {},
                                             QStringLiteral("card_generation"));
    const ConverseResponse reply = co_await call;

    // The highest confidence wins; among equals the earliest.
    QString topDescription;
    // The lowest int lets even a negative first score win. For scores 6, 9, 9 the second signal is
    // chosen, as the third is not greater. An empty list leaves the description empty.
    int topConfidence = INT_MIN;
    for (const DetectedSignal& signal : signals) {
        if (signal.confidence > topConfidence) {
            topConfidence = signal.confidence;
            topDescription = signal.description;
        }
    }
    // Read after the reply, so the cooldown counts from the finished card and not from the
    // request. Card and cooldown share this one moment.
    const QDateTime firedAt = timeFrom(clock);
    // The top description serves twice: as the title if the reply gives none, and as the card's
    // signal, which detectionMessage() later shows to the model among the past cards.
    InsightCard card =
        parseCardResponse(reply.text, topDescription, topDescription, InsightCard::Source::proactive, firedAt);
    // If the await throws, this is not reached, so a failed call starts no cooldown.
    if (alive)
        m_lastCardFiredAt = firedAt;
    co_return card;
}

QString TriggerEngine::answerMessage(const QString& formattedTime, const QString& question, const QString& transcript,
                                     const std::optional<QString>& sessionContext, const QString& kbContext)
{
    QStringList pieces = {QStringLiteral("CURRENT TIME: "), formattedTime, QStringLiteral("\n\nQUESTION: "), question};
    // The session context takes the place of the transcript; the two are never both sent. A
    // context that is present but empty counts as absent.
    if (sessionContext && !sessionContext->isEmpty())
        pieces << QStringLiteral("\n\n") << *sessionContext;
    else if (!transcript.isEmpty())
        pieces << QStringLiteral("\n\n--- RECENT TRANSCRIPT ---\n") << transcript;
    if (!kbContext.isEmpty())
        pieces << QStringLiteral("\n\n--- KNOWLEDGE BASE CONTEXT ---\n") << kbContext;
    return pieces.join(QString());
}

// Questions pass no gate and do not touch the time of the last card, so asking one neither waits
// for the cooldown nor restarts it.
QCoro::Task<InsightCard> TriggerEngine::answerQuery(QString question, QString transcript,
                                                    std::optional<QString> sessionContext, QString kbContext)
{
    const Clock clock = m_clock;  // the reply may come after the engine is gone
    auto write = [time = formattedNow(), question, transcript, sessionContext, kbContext] {
        return answerMessage(time, question, transcript, sessionContext, kbContext);
    };
    auto call = m_bedrockClient.converseWith(m_promptProfile.adHocQuery, std::move(write), std::nullopt, {}, {},
                                             QStringLiteral("adhoc_query"));
    const ConverseResponse reply = co_await call;
    // The question becomes the title when the reply offers none. The signal stays empty, so a
    // past-cards list shows such a card by its title alone.
    co_return parseCardResponse(reply.text, question, QString(), InsightCard::Source::adHoc, timeFrom(clock));
}

// Reads a reply of the form "TITLE: ..." and "BODY: ...", and falls back step by step so that any
// non-empty reply still yields a card. The markers count only at the very start of a line and in
// capitals.
InsightCard TriggerEngine::parseCardResponse(const QString& reply, const QString& fallbackTitle,
                                             const QString& signalDescription, InsightCard::Source source,
                                             const QDateTime& now)
{
    QString title = fallbackTitle;
    QStringList bodyLines;
    bool inBody = false;
    bool titleSeen = false;
    for (const QString& line : reply.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("TITLE:"))) {
            // A further TITLE: line discards the body gathered so far, so the last card in a reply
            // wins. The 6 skips the marker itself.
            title = trimBlanks(line.mid(6));
            bodyLines.clear();
            inBody = false;
            titleSeen = true;
        } else if (line.startsWith(QLatin1String("BODY:"))) {
            // The body may begin on the marker's line or on the next: "BODY: Hi" followed by
            // "More" gives both lines.
            const QString rest = trimBlanks(line.mid(5));
            if (!rest.isEmpty())
                bodyLines = QStringList{rest};
            inBody = true;
        } else if (inBody) {
            bodyLines.append(line);
        }
    }

    QString body;
    if (inBody) {
        // If the reply ends right at BODY: no line was gathered, and the whole reply is shown in
        // place of an empty card.
        body = bodyLines.isEmpty() ? reply : bodyLines.join(QLatin1Char('\n')).trimmed();
    } else if (titleSeen) {
        // A title without a body marker keeps that title and shows the reply in full, its TITLE:
        // line included.
        body = reply;
    } else {
        // With no markers at all, the first line becomes the title and the rest the body. A reply
        // of a single line is all body and keeps the fallback title.
        const qsizetype lineFeed = reply.indexOf(QLatin1Char('\n'));
        if (lineFeed >= 0) {
            title = trimBlanks(reply.left(lineFeed));
            body = reply.mid(lineFeed + 1).trimmed();
        } else {
            body = reply;
        }
    }
    return InsightCard(QUuid::createUuid(), now, title, body, source, signalDescription, false, false);
}

// ---- Fact compaction ----

QString TriggerEngine::compactionMessage(const SessionMemory& sessionMemory)
{
    return QStringLiteral("--- PINNED FACTS (current curated list) ---\n")
        + (sessionMemory.pinnedFacts.isEmpty() ? QStringLiteral("(Empty)") : bulletList(sessionMemory.pinnedFacts))
        + QStringLiteral("\n\n--- NEW FACTS (to merge in) ---\n") + bulletList(sessionMemory.newFacts);
}

QStringList TriggerEngine::readCompactionReply(const QString& reply, const SessionMemory& memory)
{
    QStringList facts;
    for (const QString& rawLine : reply.split(QLatin1Char('\n'))) {
        QString line = trimBlanks(rawLine);
        // The two checks follow each other, so a line such as "• - Budget approved" loses both
        // marks.
        if (line.startsWith(bullet))
            line.remove(0, 2);
        if (line.startsWith(QLatin1String("- ")))
            line.remove(0, 2);
        if (line.isEmpty())
            continue;
        facts.append(line);
        // Ends the reading at the cap; later lines are ignored and do not count in the comparison
        // below.
        if (facts.size() == maxPinnedFacts)
            break;
    }
    // A reply that lengthened the list, or gave nothing usable, is not trusted with the facts:
    // they stay as they were, pinned first.
    const qsizetype inputCount = memory.pinnedFacts.size() + memory.newFacts.size();
    // With 3 pinned and 2 new facts, up to 5 lines are accepted and 6 are refused. The fallback
    // puts new facts last, so the cap cuts the latest of them first.
    if (facts.isEmpty() || facts.size() > inputCount)
        facts = (memory.pinnedFacts + memory.newFacts).mid(0, maxPinnedFacts);
    return facts;
}

// Works on its own copy of the memory and uses no engine member after the await, so it needs no
// lifetime token. If the await throws, the caller's memory is unchanged.
QCoro::Task<SessionMemory> TriggerEngine::compactFacts(SessionMemory sessionMemory)
{
    auto call = m_bedrockClient.converse(QString::fromUtf8(PromptTemplates::factCompaction),
                                         compactionMessage(sessionMemory), m_bedrockClient.detectionModel(), {}, {},
                                         QStringLiteral("fact_compaction"));
    const ConverseResponse reply = co_await call;
    // The new facts must still be there for this call, which counts them and may fall back to
    // them; only then are they cleared.
    sessionMemory.pinnedFacts = readCompactionReply(reply.text, sessionMemory);
    sessionMemory.newFacts.clear();
    co_return sessionMemory;
}

} // namespace kestu
