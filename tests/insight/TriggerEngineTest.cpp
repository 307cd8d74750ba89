// The trigger engine: the request pieces and reply readers on their own, then every operation
// against the fake Converse server (what is sent, what comes back, threshold, cooldown, failures,
// and calls that overlap).
#include "insight/TriggerEngine.h"

#include "insight/PromptTemplates.h"
#include "platform/aws/BedrockServiceError.h"
#include "support/AwaitTask.h"
#include "support/BedrockClientFixture.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>

#include <climits>
#include <functional>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::test;
using json = nlohmann::json;

namespace {

// Both marks are written as escapes, so the expected texts do not depend on the encoding of this
// source. The blank after the bullet is part of the constant, so a fact "p1" is expected as
// bullet, blank, p1.
const QString bullet = QStringLiteral("\u2022 ");
const QString emDash = QStringLiteral("\u2014");

// The id is random and the time is the real clock's, so a card made here can be compared by its
// title and signal but not as a whole. The body is the fixed word "body", and its absence from the
// expected messages shows that card bodies are not sent.
InsightCard card(const QString& title, const QString& signalDescription,
                 InsightCard::Source source = InsightCard::Source::proactive)
{
    return InsightCard(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), title, QStringLiteral("body"), source,
                       signalDescription, false, false);
}

// The evaluated line index and the last card time keep their defaults; tests that are about those
// two fields set them afterwards.
SessionMemory memoryWith(const QString& brief, const QStringList& pinned, const QStringList& fresh)
{
    SessionMemory memory;
    memory.brief = brief;
    memory.pinnedFacts = pinned;
    memory.newFacts = fresh;
    return memory;
}

// Counting starts at 1, so numbered("p", 3) is p1, p2, p3. A shorter list is a prefix of a longer
// one with the same prefix text, which the cap checks rely on: the first 200 of 250 lines equal
// numbered("line", 200).
QStringList numbered(const QString& prefix, int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << prefix + QString::number(i);
    return list;
}

// The reply's text stays unset, and the default name is the one the detection reader accepts.
// Passing another name makes a reply whose input has to be ignored, however well formed it is.
ConverseResponse toolReply(const json& input, const QString& name = QStringLiteral("report_detection"))
{
    ConverseResponse reply;
    reply.toolUse = ConverseResponse::ToolUseOutput{name, QStringLiteral("tool-1"), input};
    return reply;
}

// get throws when the value is not a string, so a request of the wrong shape fails the test
// instead of being compared as empty text.
QString qs(const json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

// ---- Request pieces ----

TEST(TriggerEngineMessages, DetectionMessageOfAFirstCycle)
{
    // With nothing remembered, brief, facts and past cards each keep their heading and get a
    // placeholder. The empty knowledge base and the zero screenshots leave no heading or note at
    // all.
    const QString message = TriggerEngine::detectionMessage(QStringLiteral("Jan 5, 2026, 3:04 PM"),
                                                            QStringLiteral("REMOTE: hello\nLOCAL: hi"), SessionMemory(),
                                                            {}, QString(), 0);
    EXPECT_EQ(message, QStringLiteral("--- CURRENT TIME ---\nJan 5, 2026, 3:04 PM"
                                      "\n\n--- PREVIOUS BRIEF ---\n(First cycle ")
                           + emDash
                           + QStringLiteral(" no brief yet)"
                                            "\n\n--- PINNED FACTS (verified, deduplicated) ---\n(None yet)"
                                            "\n\n--- NEW FACTS (recent observations) ---\n(None yet)"
                                            "\n\n--- NEW TRANSCRIPT ---\nREMOTE: hello\nLOCAL: hi"
                                            "\n\n--- PAST CARDS (title + original signal) ---\n(None yet)"));
}

TEST(TriggerEngineMessages, DetectionMessageWithEverything)
{
    // The brief is three blanks, not an empty string, so it must go out unchanged and not be
    // swapped for the first-cycle placeholder.
    const SessionMemory memory = memoryWith(QStringLiteral("   "), {QStringLiteral("p1"), QStringLiteral("p2")},
                                            {QStringLiteral("n1")});
    // The second card has no signal description, so its line is expected to be the bare title,
    // without the " | signal: " part.
    const QList<InsightCard> cards = {card(QStringLiteral("Budget"), QStringLiteral("Budget was cut")),
                                      card(QStringLiteral("Answer"), QString(), InsightCard::Source::adHoc)};
    // The order of the sections is fixed: time, brief, pinned facts, new facts, transcript, past
    // cards, knowledge base. Facts and cards take one bulleted line each, with no line feed after
    // the last one.
    const QString common = QStringLiteral("--- CURRENT TIME ---\nT\n\n--- PREVIOUS BRIEF ---\n   " // blanks sent as they are
                                          "\n\n--- PINNED FACTS (verified, deduplicated) ---\n")
        + bullet + QStringLiteral("p1\n") + bullet + QStringLiteral("p2")
        + QStringLiteral("\n\n--- NEW FACTS (recent observations) ---\n") + bullet + QStringLiteral("n1")
        + QStringLiteral("\n\n--- NEW TRANSCRIPT ---\nX\n\n--- PAST CARDS (title + original signal) ---\n") + bullet
        + QStringLiteral("Budget | signal: Budget was cut\n") + bullet + QStringLiteral("Answer")
        + QStringLiteral("\n\n--- KNOWLEDGE BASE ---\n--- a.md ---\nkb");
    // Just the screenshot count varies, so the three checks below can share one common text and
    // differ in the closing note alone.
    const auto message = [&](qsizetype screenshots) {
        return TriggerEngine::detectionMessage(QStringLiteral("T"), QStringLiteral("X"), memory, cards,
                                               QStringLiteral("--- a.md ---\nkb"), screenshots);
    };
    EXPECT_EQ(message(0), common);
    // One screenshot takes the singular wording, "is attached as image"; two take "are attached as
    // images". The count is written into the text, so it has to match the number of images sent
    // along.
    EXPECT_EQ(message(1), common + QStringLiteral("\n\n(1 screenshot is attached as image ") + emDash
                              + QStringLiteral(" describe what you see in the brief and extract relevant facts.)"));
    EXPECT_EQ(message(2), common + QStringLiteral("\n\n(2 screenshots are attached as images ") + emDash
                              + QStringLiteral(" describe what you see in the brief and extract relevant facts.)"));
}

TEST(TriggerEngineMessages, CardAnswerAndCompactionMessages)
{
    const SessionMemory empty;
    // A single signal is written as "Signal: ..." without a number. The empty brief gets no
    // placeholder here: its heading stays, followed by an empty line.
    EXPECT_EQ(TriggerEngine::cardMessage(QStringLiteral("T"), {{8, QStringLiteral("Deadline moved")}}, empty,
                                         QStringLiteral("REMOTE: x"), QString(), 0),
              QStringLiteral("Current time: T\n\nBased on detected signals from a conversation:\nSignal: Deadline moved"
                             "\n\nConversation context (brief):\n\n\nRecent transcript:\nREMOTE: x"));
    // Several signals are numbered from 1 in the order given. Confidences 8, 7 and 9 neither
    // reorder them nor show up in the text, and the pinned "fact" is left out as well, so the
    // brief is what the card prompt gets from memory.
    EXPECT_EQ(TriggerEngine::cardMessage(QStringLiteral("T"),
                                         {{8, QStringLiteral("a")}, {7, QStringLiteral("b")}, {9, QStringLiteral("c")}},
                                         memoryWith(QStringLiteral("Brief"), {QStringLiteral("fact")}, {}),
                                         QStringLiteral("X"), QStringLiteral("KB"), 2),
              QStringLiteral("Current time: T\n\nBased on detected signals from a conversation:\n"
                             "Signals (3 detected):\n  [1] a\n  [2] b\n  [3] c"
                             "\n\nConversation context (brief):\nBrief\n\nRecent transcript:\nX"
                             "\n\n--- KNOWLEDGE BASE CONTEXT ---\nKB\n\n(2 screenshots are attached ")
                  + emDash + QStringLiteral(" use visual details to enrich your card.)"));
    // Without a knowledge base the screenshot note has to be the end of the message. This also
    // covers the singular form, which the full comparison above with 2 does not reach.
    EXPECT_TRUE(TriggerEngine::cardMessage(QStringLiteral("T"), {{8, QStringLiteral("a")}}, empty, QString(), QString(), 1)
                    .endsWith(QStringLiteral("\n\n(1 screenshot is attached ") + emDash
                              + QStringLiteral(" use visual details to enrich your card.)")));

    // Time and question open every answer message. The first row of the table has neither
    // transcript nor context, so this head is then the whole message.
    const QString head = QStringLiteral("CURRENT TIME: T\n\nQUESTION: Why?");
    const struct {
        QString transcript;
        // A context that is present and not empty takes the place of the transcript: with "LOCAL:
        // a" and "CTX" just "CTX" is sent, under no heading of its own. An empty context counts as
        // none, so the second row falls back to the transcript section.
        std::optional<QString> context;
        QString kb;
        QString expected;
    } answers[] = {
        {QString(), std::nullopt, QString(), head},
        {QStringLiteral("LOCAL: a"), QString(), QString(), head + QStringLiteral("\n\n--- RECENT TRANSCRIPT ---\nLOCAL: a")},
        {QStringLiteral("LOCAL: a"), QStringLiteral("CTX"), QString(), head + QStringLiteral("\n\nCTX")},
        {QString(), QStringLiteral("CTX"), QStringLiteral("KB"),
         head + QStringLiteral("\n\nCTX\n\n--- KNOWLEDGE BASE CONTEXT ---\nKB")},
    };
    for (const auto& answer : answers) {
        EXPECT_EQ(TriggerEngine::answerMessage(QStringLiteral("T"), QStringLiteral("Why?"), answer.transcript,
                                               answer.context, answer.kb),
                  answer.expected);
    }

    // An empty pinned list is marked "(Empty)", and the brief is not part of this message, hence
    // the text "ignored".
    EXPECT_EQ(TriggerEngine::compactionMessage(memoryWith(QStringLiteral("ignored"), {}, {QStringLiteral("n1"), QStringLiteral("n2")})),
              QStringLiteral("--- PINNED FACTS (current curated list) ---\n(Empty)\n\n--- NEW FACTS (to merge in) ---\n")
                  + bullet + QStringLiteral("n1\n") + bullet + QStringLiteral("n2"));
    // The two sections differ when empty: with no new facts the heading is left with nothing below
    // it, not even a placeholder.
    EXPECT_EQ(TriggerEngine::compactionMessage(memoryWith(QString(), {QStringLiteral("p")}, {})),
              QStringLiteral("--- PINNED FACTS (current curated list) ---\n") + bullet
                  + QStringLiteral("p\n\n--- NEW FACTS (to merge in) ---\n"));
}

TEST(TriggerEngineMessages, DetectionToolSchema)
{
    // The name has to be the same one the reply reader looks for, since input reported under
    // another tool name is dropped.
    const ToolSpecification tool = TriggerEngine::detectionToolConfig();
    EXPECT_EQ(tool.name, QStringLiteral("report_detection"));
    EXPECT_EQ(tool.description,
              QStringLiteral("Report the updated brief, new facts, and all detected signals for this evaluation cycle"));
    const json expected = json::parse(R"J({
      "type": "object",
      "properties": {
        "brief": {"type": "string",
                  "description": "Updated meeting summary (max 300 words narrative of the entire meeting so far)"},
        "new_facts": {"type": "array",
                      "description": "New facts from this transcript cycle to append to session memory. Empty array if none.",
                      "items": {"type": "string"}},
        "signals": {"type": "array",
                    "description": "ALL actionable signals detected, confidence 3+. Empty array only if transcript is silence/filler.",
                    "items": {"type": "object",
                              "properties": {
                                "confidence": {"type": "integer",
                                               "description": "1-10. Report 3+ even if below actionable threshold \u2014 system applies the gate."},
                                "description": {"type": "string", "description": "One-line summary of the signal."}},
                              "required": ["confidence", "description"]}}},
      "required": ["brief", "new_facts", "signals"]
    })J");
    EXPECT_EQ(tool.inputSchema, expected);
}

// ---- Reply readers ----

TEST(TriggerEngineReplies, DetectionToolInputIsReadLeniently)
{
    // This is the memory each case starts from. Its one new fact "n" shows whether facts are
    // appended or replaced, and its old brief shows when the reply's brief was refused.
    const SessionMemory before = memoryWith(QStringLiteral("old brief"), {QStringLiteral("p")}, {QStringLiteral("n")});
    const struct {
        const char* name;
        // The text-only reply holds valid JSON but no tool use, and it must change nothing: input
        // is taken from the tool block, not from the text. A different tool name and an input that
        // is an array instead of an object are treated the same way.
        ConverseResponse reply;
        // The old brief stays when the reply's brief is missing, empty or not a string. Each field
        // is judged on its own, so a signals value of the wrong type does not cost the brief and
        // facts beside it.
        QString brief;
        // Accepted facts are added after "n". Empty strings and elements that are not strings are
        // skipped, as is the word NONE in either case with blanks around it. The match is on the
        // whole entry, so "None." and "NONE of the above" stay as facts.
        QStringList newFacts;
        // A signal needs a non-empty description and a confidence of at least 1 once made an
        // integer. Fractions are cut: 7.9 becomes 7, while 0.5 becomes 0 and is dropped. 1e300 is
        // clamped to INT_MAX, 12 passes although the schema says 1-10, and the string " 9 " is
        // read as 9. Booleans, null and words are refused, each without harm to its neighbours.
        QList<std::pair<int, QString>> signals;
    } cases[] = {
        {"full reply",
         toolReply(json::parse(R"J({"brief": "new brief", "new_facts": ["f1", "f2"],
                                   "signals": [{"confidence": 8, "description": "s1"}, {"confidence": 3, "description": "s2"}],
                                   "extra": {"ignored": true}})J")),
         "new brief", {"n", "f1", "f2"}, {{8, "s1"}, {3, "s2"}}},
        {"text only", [] { ConverseResponse r; r.text = QStringLiteral("{\"brief\": \"x\"}"); return r; }(),
         "old brief", {"n"}, {}},
        {"other tool", toolReply(json::parse(R"J({"brief": "x", "signals": [{"confidence": 9, "description": "s"}]})J"),
                                 QStringLiteral("report_something")),
         "old brief", {"n"}, {}},
        {"input not an object", toolReply(json::array({"brief"})), "old brief", {"n"}, {}},
        {"empty brief, odd facts", toolReply(json::parse(R"J({"brief": "", "new_facts": ["", 5, null, "kept", ["x"]]})J")),
         "old brief", {"n", "kept"}, {}},
        {"brief of wrong type", toolReply(json::parse(R"J({"brief": 12, "new_facts": "not a list"})J")), "old brief", {"n"}, {}},
        {"NONE is no fact", toolReply(json::parse(R"J({"new_facts": ["NONE", " none ", "None.", "NONE of the above"]})J")),
         "old brief", {"n", "None.", "NONE of the above"}, {}},
        {"signals not a list, rest kept",
         toolReply(json::parse(R"J({"brief": "b", "new_facts": ["f"], "signals": {"confidence": 9, "description": "s"}})J")),
         "b", {"n", "f"}, {}},
        {"signal elements",
         toolReply(json::parse(R"J({"signals": [
            {"confidence": 0, "description": "zero"},
            {"confidence": -3, "description": "negative"},
            {"confidence": 7},
            {"confidence": 7, "description": ""},
            {"confidence": 7, "description": 5},
            {"description": "no confidence"},
            {"confidence": "high", "description": "word"},
            {"confidence": true, "description": "bool"},
            {"confidence": null, "description": "null"},
            "a string",
            {"confidence": 12, "description": "above ten"},
            {"confidence": 7.9, "description": "fraction"},
            {"confidence": 1e300, "description": "huge"},
            {"confidence": 0.5, "description": "half"},
            {"confidence": " 9 ", "description": "digits"},
            {"confidence": 1, "description": "one", "extra": "ignored"}]})J")),
         "old brief", {"n"},
         {{12, "above ten"}, {7, "fraction"}, {INT_MAX, "huge"}, {9, "digits"}, {1, "one"}}},
    };
    for (const auto& c : cases) {
        // The case name is added to the message of a failure inside the loop, which would
        // otherwise show nothing but the shared line.
        SCOPED_TRACE(c.name);
        // The reader changes the memory it is given, so each case needs a fresh copy; a shared one
        // would carry the facts of one case into the next.
        SessionMemory memory = before;
        const QList<DetectedSignal> signals = TriggerEngine::readDetectionReply(c.reply, memory);
        EXPECT_EQ(memory.brief, c.brief);
        EXPECT_EQ(memory.newFacts, c.newFacts);
        // Detection adds to the new facts and leaves the pinned ones alone; merging the two is the
        // work of compaction.
        EXPECT_EQ(memory.pinnedFacts, before.pinnedFacts);
        // Pairs can be written straight into the table above, and comparing the two lists checks
        // the order of the signals as well as their values.
        QList<std::pair<int, QString>> got;
        for (const DetectedSignal& signal : signals)
            got.append({signal.confidence, signal.description});
        EXPECT_EQ(got, c.signals);
    }
}

TEST(TriggerEngineReplies, CardReplyParsing)
{
    // Markers count just in upper case at the very start of a line. Lower-case or indented ones
    // are plain text, so those replies go through the reading for unmarked text, where the first
    // line is the title and the rest the body.
    const struct {
        const char* name;
        QString reply;
        // "Fallback" is expected where the reply has no TITLE line and fewer than two lines with
        // text, or just a bare BODY marker. A TITLE line with nothing after it is taken at its
        // word and gives an empty title, not the fallback.
        QString title;
        // Without a BODY marker after the title the whole reply becomes the body, marker lines
        // included, so no text is lost. A marker that is there but followed by blanks gives an
        // empty body. A second BODY line starts the body again if it has text ("second\nafter")
        // and is passed over if it has none ("first\nafter").
        QString body;
    } cases[] = {
        {"title, body and two lines", "TITLE: Ask about the budget\nBODY: First point.\nSecond line\n- third",
         "Ask about the budget", "First point.\nSecond line\n- third"},
        {"markers trimmed of blanks and tabs", "TITLE: \t Spaced \t\nBODY:\t text \t", "Spaced", "text"},
        {"empty BODY line then lines", "TITLE: T\nBODY:\n\n  line one\nline two\n\n", "T", "line one\nline two"},
        {"empty BODY then only blanks", "TITLE: T\nBODY:   \n  \n\t\n", "T", ""},
        {"second BODY with text restarts", "TITLE: T\nBODY: first\nmore\nBODY: second\nafter", "T", "second\nafter"},
        {"second BODY without text keeps", "TITLE: T\nBODY: first\nBODY:\nafter", "T", "first\nafter"},
        {"TITLE after the body", "BODY: lost\nTITLE: Late", "Late", "BODY: lost\nTITLE: Late"},
        {"BODY marker alone", "BODY:", "Fallback", "BODY:"},
        {"title only", "TITLE: Only\nsome text", "Only", "TITLE: Only\nsome text"},
        {"empty title", "TITLE:\nBODY: b", "", "b"},
        {"lower-case markers", "title: x\nbody: y", "title: x", "body: y"},
        {"indented markers", " TITLE: x\n BODY: y", "TITLE: x", "BODY: y"},
        {"two lines, no markers", "  First line \n\n Second line\n", "First line", "Second line"},
        {"one line, no markers", "Just one line", "Fallback", "Just one line"},
        {"empty reply", "", "Fallback", ""},
        {"lines before the title ignored", "Sure!\nTITLE: T\nBODY: b", "T", "b"},
        {"markdown kept", "TITLE: T\nBODY: **Bold** and `code`\n\n```\nx = 1\n```", "T", "**Bold** and `code`\n\n```\nx = 1\n```"},
    };
    // The time is handed to the parser, so the card's timestamp can be compared exactly instead of
    // within a tolerance.
    const QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(15, 4), Qt::UTC);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback title, signal and source come from the caller. They differ from any text in
        // the table, so a mix-up between caller's values and reply text would show.
        const InsightCard parsed = TriggerEngine::parseCardResponse(c.reply, QStringLiteral("Fallback"),
                                                                    QStringLiteral("signal"), InsightCard::Source::adHoc, now);
        EXPECT_EQ(parsed.title, c.title);
        EXPECT_EQ(parsed.body, c.body);
        EXPECT_EQ(parsed.signalDescription, QStringLiteral("signal"));
        EXPECT_EQ(parsed.source, InsightCard::Source::adHoc);
        EXPECT_EQ(parsed.timestamp, now);
        EXPECT_FALSE(parsed.isDismissed);
        EXPECT_FALSE(parsed.isPinned);
        // The id is made by the parser, so the test can check no more than that there is one.
        EXPECT_FALSE(parsed.id.isNull());
    }
}

TEST(TriggerEngineReplies, CompactionReplyReading)
{
    // The reader cleans the reply into lines and then decides whether to trust them. A result that
    // is empty or has more lines than the facts that went in is refused, and the input, pinned
    // facts first and then new ones, is used in its place.
    const struct {
        const char* name;
        // The sizes here decide the outcome. With 4 pinned and 6 new facts the limit is 10 lines:
        // a reply of 12 is refused, while one of exactly 10 is accepted.
        SessionMemory memory;
        QString reply;
        QStringList expected;
    } cases[] = {
        {"bullets, dashes and blanks removed", memoryWith({}, numbered("p", 3), numbered("n", 3)),
         QStringLiteral("\u2022 one\n- two\n  \t three \t\n\n\u2022 - four\n-five\n*six"),
         {"one", "two", "three", "four", "-five", "*six"}},
        {"200 of 250 lines kept", memoryWith({}, numbered("p", 150), numbered("n", 150)),
         numbered("line", 250).join(QLatin1Char('\n')), numbered("line", 200)},
        {"longer than the input: input kept", memoryWith({}, numbered("p", 4), numbered("n", 6)),
         numbered("line", 12).join(QLatin1Char('\n')), numbered("p", 4) + numbered("n", 6)},
        {"as long as the input is accepted", memoryWith({}, numbered("p", 4), numbered("n", 6)),
         numbered("line", 10).join(QLatin1Char('\n')), numbered("line", 10)},
        {"empty reply: input kept", memoryWith({}, numbered("p", 2), numbered("n", 2)), QString(),
         numbered("p", 2) + numbered("n", 2)},
        {"only blank lines: input kept", memoryWith({}, numbered("p", 1), numbered("n", 1)),
         QStringLiteral("\n  \n\t\n \t \n"), numbered("p", 1) + numbered("n", 1)},
        {"input kept is capped too", memoryWith({}, numbered("p", 180), numbered("n", 40)), QString(),
         numbered("p", 180) + numbered("n", 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TriggerEngine::readCompactionReply(c.reply, c.memory), c.expected);
    }
}

// ---- Against the fake Converse server ----

namespace {

// Runs a real engine and client against the fake server. A test queues the replies it wants, makes
// the calls, and then reads the recorded requests and the engine's last card time.
class TriggerEngineTest : public BedrockClientFixture {
protected:
    void SetUp() override
    {
        // The base has to be set up before the client is used below. A fatal failure ends just the
        // function it happens in, so without this wrapper the code here would go on after a failed
        // base setup.
        ASSERT_NO_FATAL_FAILURE(BedrockClientFixture::SetUp());
        // The two models have different names so that a recorded request shows which one was
        // picked: cards and answers go to gen-model, detection and compaction to det-model.
        client->setGenerationModel(QStringLiteral("gen-model"));
        client->setDetectionModel(QStringLiteral("det-model"));
        // The clock reads the fixture's member at each call, so a test moves the engine's time by
        // assigning to now, and no test has to sleep to get past a cooldown.
        engine = std::make_unique<TriggerEngine>(*client, [this] { return now; });
        profile = PromptProfile::defaultProfile();
        // Short, distinct prompts make requests easy to tell apart, both in the checks and in
        // withPrompt. The compaction prompt is not among them, as it does not come from the
        // profile.
        profile.combinedDetection = QStringLiteral("DETECTION PROMPT");
        profile.cardGeneration = QStringLiteral("CARD PROMPT");
        profile.adHocQuery = QStringLiteral("ANSWER PROMPT");
        // Unless a test configures otherwise, signals of confidence 7 and above pass, and the
        // cooldown is 60 seconds.
        engine->configure(profile, 7, 60.0);
    }

    // The defaults give a valid reply with a brief and no facts, so tests about signals need to
    // pass nothing but the list.
    static FakeConverseServer::Reply detectionReply(const json& signals, const QString& brief = QStringLiteral("brief"),
                                                    const json& facts = json::array())
    {
        return FakeConverseServer::toolUseReply(QStringLiteral("report_detection"), QStringLiteral("t1"),
                                                {{"brief", brief.toStdString()}, {"new_facts", facts}, {"signals", signals}});
    }

    // The description is made from the confidence, so {9, 4} gives "s9" and "s4" and a signal in a
    // result can be traced back to its entry in the reply.
    static json signalList(std::initializer_list<int> confidences)
    {
        json list = json::array();
        for (int confidence : confidences)
            list.push_back({{"confidence", confidence}, {"description", "s" + std::to_string(confidence)}});
        return list;
    }

    // The requests sent with this system prompt.
    static FakeConverseServer::Match withPrompt(const char* prompt)
    {
        // The pointer is captured, not the text, so the prompt must live as long as the match
        // does; the callers pass string literals. The object check comes first because value
        // throws on JSON that is not an object, whereas such a request should simply not match.
        return [prompt](const FakeConverseServer::Request& request) {
            return request.json.is_object() && request.json.value("system", json::array()) == json{{{"text", prompt}}};
        };
    }

    // Runs one detection to its end without past cards or knowledge base. A failed call leaves
    // here as an exception, which the failure test depends on.
    DetectionResult detect(const SessionMemory& memory = SessionMemory(), QList<QByteArray> screenshots = {})
    {
        return awaitTask(engine->detect(QStringLiteral("REMOTE: hello"), memory, {}, QString(), std::move(screenshots)));
    }

    static QList<int> confidences(const DetectionResult& result)
    {
        QList<int> list;
        for (const DetectedSignal& signal : result.signals)
            list << signal.confidence;
        return list;
    }

    // The user message of a recorded request, and the images before it.
    static QString messageText(const FakeConverseServer::Request& request)
    {
        // The text is the last block of the message and the images stand before it, so back finds
        // it whatever the number of screenshots.
        const json& content = request.json["messages"][0]["content"];
        return qs(content.back()["text"]);
    }
    static QList<QByteArray> images(const FakeConverseServer::Request& request)
    {
        QList<QByteArray> list;
        const json& content = request.json["messages"][0]["content"];
        // The last block is the text and is skipped. Writing i + 1 < size instead of i < size - 1
        // matters for empty content, where the unsigned subtraction would wrap round to a huge
        // count.
        for (size_t i = 0; i + 1 < content.size(); ++i) {
            // An EXPECT is needed here, since the fatal ASSERT forms cannot be used in a function
            // that returns a value.
            EXPECT_EQ(content[i]["image"]["format"], "jpeg");
            // Decoding gives back the raw bytes, so a test can compare the images with the very
            // list it passed in.
            list << QByteArray::fromBase64(QByteArray::fromStdString(content[i]["image"]["source"]["bytes"].get<std::string>()));
        }
        return list;
    }
    // Cuts the time out of a sent message so that the expected message can be built around it,
    // without this test fixing how the engine writes times. For "Current time: T\n\nBased on..."
    // and the header "Current time: " the result is "T": the text between the header and the first
    // empty line.
    static QString formattedTime(const QString& message, const QString& header)
    {
        EXPECT_TRUE(message.startsWith(header));
        return message.mid(header.size(), message.indexOf(QStringLiteral("\n\n")) - header.size());
    }

    // Starts at a fixed moment and stands still unless a test moves it, so time differences such
    // as "exactly 60 seconds" are exact.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    std::unique_ptr<TriggerEngine> engine;
    // Kept after setup so that a test can configure the engine again with another threshold or
    // cooldown and the same prompts.
    PromptProfile profile;
};

} // namespace

TEST_F(TriggerEngineTest, DetectionRequestAndResult)
{
    const SessionMemory memory = memoryWith(QStringLiteral("before"), {QStringLiteral("p")}, {QStringLiteral("n")});
    const QList<InsightCard> cards = {card(QStringLiteral("Card"), QStringLiteral("why"))};
    // The lengths are given because the bytes are not plain text. The blank after \xd8 also ends
    // the hex escape; without it the f of "first" would be read as another hex digit.
    const QList<QByteArray> shots = {QByteArray("\xff\xd8 first", 8), QByteArray("\xff\xd8 second", 9)};
    // Each part of this reply has something to filter: of 9 and 4 just 9 reaches the threshold of
    // 7, and "NONE" must not be stored as a fact.
    server.enqueue(detectionReply(signalList({9, 4}), QStringLiteral("after"), json::array({"new fact", "NONE"})));

    const DetectionResult result = awaitTask(
        engine->detect(QStringLiteral("REMOTE: we ship Friday"), memory, cards, QStringLiteral("--- kb.md ---\nkb"), shots));

    // Fatal on purpose, because the next line reads the first request and would have nothing to
    // read if none had arrived.
    ASSERT_EQ(server.requests().size(), 1);
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.modelId, QStringLiteral("det-model"));
    EXPECT_EQ(request.json["system"], (json{{{"text", "DETECTION PROMPT"}}}));
    EXPECT_EQ(images(request), shots);
    const QString text = messageText(request);
    const QString time = formattedTime(text, QStringLiteral("--- CURRENT TIME ---\n"));
    // The expected message is built from the extracted time, so the comparison below would also
    // hold for an empty one. This check is what proves that a time was sent.
    EXPECT_FALSE(time.isEmpty());
    // The 2 stands for the two screenshots: the note in the text and the attached images have to
    // agree.
    EXPECT_EQ(text, TriggerEngine::detectionMessage(time, QStringLiteral("REMOTE: we ship Friday"), memory, cards,
                                                    QStringLiteral("--- kb.md ---\nkb"), 2));
    const ToolSpecification tool = TriggerEngine::detectionToolConfig();
    // The "any" choice obliges the model to call a tool, and as one tool is offered the reply
    // should be a report_detection. The reader still copes with other replies, as the next tests
    // show.
    EXPECT_EQ(request.json["toolConfig"],
              (json{{"tools", {{{"toolSpec", {{"name", "report_detection"}, {"description", tool.description.toStdString()},
                                              {"inputSchema", {{"json", tool.inputSchema}}}}}}}},
                    {"toolChoice", {{"any", json::object()}}}}));

    EXPECT_EQ(result.updatedMemory.brief, QStringLiteral("after"));
    EXPECT_EQ(result.updatedMemory.pinnedFacts, QStringList{QStringLiteral("p")});
    EXPECT_EQ(result.updatedMemory.newFacts, (QStringList{QStringLiteral("n"), QStringLiteral("new fact")}));
    EXPECT_EQ(confidences(result), QList<int>{9});
    EXPECT_EQ(result.signals.at(0).description, QStringLiteral("s9"));
    EXPECT_FALSE(engine->lastCardFiredAt()); // detection never moves the cooldown
}

TEST_F(TriggerEngineTest, DetectionKeepsIndexAndLastCardTimeOfTheMemory)
{
    SessionMemory memory;
    // Detection reads neither field back from the model, so both have to come through from the
    // memory passed in. The last card time in the memory is apart from the engine's own, which is
    // unset here.
    memory.lastEvaluatedLineIndex = 12;
    memory.lastCardFiredAt = now.addSecs(-500);
    server.enqueue(detectionReply(signalList({8})));
    const DetectionResult result = detect(memory);
    EXPECT_EQ(result.updatedMemory.lastEvaluatedLineIndex, 12);
    EXPECT_EQ(result.updatedMemory.lastCardFiredAt, memory.lastCardFiredAt);
}

TEST_F(TriggerEngineTest, UnexpectedRepliesChangeNothing)
{
    const SessionMemory memory = memoryWith(QStringLiteral("kept"), {}, {QStringLiteral("n")});
    // The three replies are a refusal in plain text, a well-formed input under a wrong tool name,
    // and the right tool with each field of the wrong type. All of them must end as "nothing new"
    // and not as an error.
    server.enqueue(FakeConverseServer::textReply({QStringLiteral("I refuse to use tools.")}));
    server.enqueue(FakeConverseServer::toolUseReply(QStringLiteral("other_tool"), QStringLiteral("t"),
                                                    {{"brief", "x"}, {"signals", signalList({9})}}));
    server.enqueue(FakeConverseServer::toolUseReply(QStringLiteral("report_detection"), QStringLiteral("t"),
                                                    {{"brief", json::array()}, {"new_facts", {{"a", 1}}}, {"signals", "many"}}));
    // Each pass uses up one queued reply, in the order they were added, and starts from the same
    // unchanged memory.
    for (int i = 0; i < 3; ++i) {
        const DetectionResult result = detect(memory);
        EXPECT_EQ(result.updatedMemory.brief, QStringLiteral("kept"));
        EXPECT_EQ(result.updatedMemory.newFacts, QStringList{QStringLiteral("n")});
        EXPECT_TRUE(result.signals.isEmpty());
    }
}

TEST_F(TriggerEngineTest, ThresholdAndCooldownGate)
{
    const struct {
        const char* name;
        // The threshold is inclusive: 7 lets a signal of confidence 7 through and stops 6. At 11
        // none of the signals sent here can pass.
        int threshold;
        // No value means that no card has fired yet, and then there is no cooldown to wait for,
        // whatever its length.
        std::optional<int> secondsSinceLastCard;
        // The gate opens as soon as the elapsed time equals the cooldown: 30 of 60 seconds is
        // closed, 60 and 61 are open. With a cooldown of 0 a card fired this very moment does not
        // block either.
        double cooldown;
        // The signals that pass keep the order of the reply, 7, 10, 9, and are not sorted by
        // confidence.
        QList<int> passing;
    } cases[] = {
        {"threshold 7 keeps 7 and above", 7, std::nullopt, 60, {7, 10, 9}},
        {"threshold 1 keeps every valid signal", 1, std::nullopt, 60, {6, 7, 3, 10, 9}},
        {"threshold above all", 11, std::nullopt, 60, {}},
        {"inside the cooldown", 7, 30, 60, {}},
        {"exactly at the cooldown", 7, 60, 60, {7, 10, 9}},
        {"after the cooldown", 7, 61, 60, {7, 10, 9}},
        {"no cooldown", 7, 0, 0, {7, 10, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->configure(profile, c.threshold, c.cooldown);
        // The engine's own last card time drives the gate, so it is set again for each case, also
        // back to none; otherwise a case would inherit the time of the one before.
        engine->setLastCardFiredAt(c.secondsSinceLastCard ? std::optional(now.addSecs(-*c.secondsSinceLastCard))
                                                          : std::nullopt);
        server.enqueue(detectionReply(signalList({6, 7, 3, 10, 9}), QStringLiteral("updated"), json::array({"f"})));
        const DetectionResult result = detect();
        EXPECT_EQ(confidences(result), c.passing);
        // Brief and facts are taken even when the gate drops every signal.
        EXPECT_EQ(result.updatedMemory.brief, QStringLiteral("updated"));
        EXPECT_EQ(result.updatedMemory.newFacts, QStringList{QStringLiteral("f")});
    }
}

TEST_F(TriggerEngineTest, FailuresPropagateAndChangeNothing)
{
    const QDateTime earlier = now.addSecs(-600);
    engine->setLastCardFiredAt(earlier);
    // A default reply answers whatever is not queued, so the four calls below all meet the same
    // error.
    server.setDefaultReply(FakeConverseServer::serviceError(429, QStringLiteral("ThrottlingException"),
                                                            QStringLiteral("slow down")));
    // The service's own error arrives, as the service gave it.
    auto expectServiceError = [](const char* call, const std::function<void()>& run) {
        try {
            run();
            // This failure is not fatal, so one call that wrongly succeeds does not keep the
            // others from being checked.
            ADD_FAILURE() << call << " did not fail";
        } catch (const BedrockServiceError& e) {
            EXPECT_EQ(e.exceptionName(), QStringLiteral("ThrottlingException")) << call;
            EXPECT_EQ(e.message(), QStringLiteral("slow down")) << call;
            EXPECT_EQ(e.httpStatus(), 429) << call;
        } catch (const std::exception& e) {
            ADD_FAILURE() << call << " threw another error: " << e.what();
        }
    };
    expectServiceError("detect", [&] { detect(); });
    expectServiceError("generateCard", [&] {
        awaitTask(engine->generateCard({{9, QStringLiteral("s")}}, SessionMemory(), QString(), QString(), {}));
    });
    expectServiceError("answerQuery", [&] {
        awaitTask(engine->answerQuery(QStringLiteral("q"), QString(), std::nullopt, QString()));
    });
    expectServiceError("compactFacts", [&] { awaitTask(engine->compactFacts(memoryWith({}, {}, {QStringLiteral("n")}))); });
    // The failed generateCard must not have started a cooldown, or one service error would silence
    // the signals that follow.
    EXPECT_EQ(engine->lastCardFiredAt(), earlier);
    // Four calls, four requests: a throttled call is handed back as an error and not sent a second
    // time.
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(TriggerEngineTest, CardGeneration)
{
    const QList<QByteArray> shots = {QByteArray("\xff\xd8 shot", 7)};
    // Two signals share the highest confidence, and the first of them has to supply the card's
    // signal description. All three still go into the prompt, in this order.
    const QList<DetectedSignal> signals = {{7, QStringLiteral("low")}, {9, QStringLiteral("first top")},
                                           {9, QStringLiteral("second top")}};
    const SessionMemory memory = memoryWith(QStringLiteral("the brief"), {QStringLiteral("not sent")}, {});
    // The title and the body come in separate text blocks, so the parser finds the BODY marker at
    // the start of a line just because the blocks are joined before parsing.
    server.enqueue(FakeConverseServer::textReply({QStringLiteral("TITLE: Confirm the date"),
                                                  QStringLiteral("BODY: Ask **Dana**.\nThen write it down.")}));

    const InsightCard result = awaitTask(
        engine->generateCard(signals, memory, QStringLiteral("REMOTE: maybe Friday"), QStringLiteral("KB"), shots));

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.modelId, QStringLiteral("gen-model"));
    EXPECT_EQ(request.json["system"], (json{{{"text", "CARD PROMPT"}}}));
    // No tool is offered here, because the card is read from marked-up text and a tool call would
    // leave no text to parse.
    EXPECT_FALSE(request.json.contains("toolConfig"));
    EXPECT_EQ(images(request), shots);
    const QString text = messageText(request);
    EXPECT_EQ(text, TriggerEngine::cardMessage(formattedTime(text, QStringLiteral("Current time: ")), signals, memory,
                                               QStringLiteral("REMOTE: maybe Friday"), QStringLiteral("KB"), 1));

    // Text blocks are joined by a line feed by the client.
    EXPECT_EQ(result.title, QStringLiteral("Confirm the date"));
    EXPECT_EQ(result.body, QStringLiteral("Ask **Dana**.\nThen write it down."));
    EXPECT_EQ(result.source, InsightCard::Source::proactive);
    EXPECT_EQ(result.signalDescription, QStringLiteral("first top"));
    EXPECT_EQ(result.timestamp, now);
    // Firing a card starts the cooldown at the engine's current time, the same instant that stamps
    // the card.
    EXPECT_EQ(engine->lastCardFiredAt(), now);

    // Without markers the top signal is the title as well.
    server.enqueue(FakeConverseServer::textReply({QStringLiteral("Plain advice")}));
    // Moving the clock makes the last check tell the second card from the first. Five seconds is
    // well inside the 60 second cooldown, so this also shows that generating a card is not itself
    // gated; the gate belongs to detection.
    now = now.addSecs(5);
    const InsightCard plain = awaitTask(engine->generateCard(signals, memory, QString(), QString(), {}));
    EXPECT_EQ(plain.title, QStringLiteral("first top"));
    EXPECT_EQ(plain.body, QStringLiteral("Plain advice"));
    EXPECT_EQ(engine->lastCardFiredAt(), now);
}

TEST_F(TriggerEngineTest, AnswersAreAdHocCardsOutsideTheCooldown)
{
    engine->setLastCardFiredAt(std::nullopt);
    server.enqueue(FakeConverseServer::textReply({QStringLiteral("TITLE: It is 42\nBODY: Because.")}));
    server.enqueue(FakeConverseServer::textReply({QStringLiteral("No markers at all")}));

    // The context is present but empty, which has to work like no context and let the transcript
    // into the message.
    const InsightCard answer = awaitTask(engine->answerQuery(QStringLiteral("What is it?"), QStringLiteral("LOCAL: x"),
                                                                  QString(), QStringLiteral("KB")));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.modelId, QStringLiteral("gen-model"));
    EXPECT_EQ(request.json["system"], (json{{{"text", "ANSWER PROMPT"}}}));
    EXPECT_FALSE(request.json.contains("toolConfig"));
    // A single block means text alone: a question is sent without screenshots.
    EXPECT_EQ(request.json["messages"][0]["content"].size(), 1u);
    const QString text = messageText(request);
    EXPECT_EQ(text, TriggerEngine::answerMessage(formattedTime(text, QStringLiteral("CURRENT TIME: ")),
                                                 QStringLiteral("What is it?"), QStringLiteral("LOCAL: x"), QString(),
                                                 QStringLiteral("KB")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n--- RECENT TRANSCRIPT ---\nLOCAL: x")));

    EXPECT_EQ(answer.title, QStringLiteral("It is 42"));
    EXPECT_EQ(answer.body, QStringLiteral("Because."));
    EXPECT_EQ(answer.source, InsightCard::Source::adHoc);
    // No detected signal stands behind an answer, so the description is left empty and the
    // question is not stored in its place.
    EXPECT_EQ(answer.signalDescription, QString());
    // An answer the user asked for must not hold back the next proactive card, so the last card
    // time stays unset.
    EXPECT_FALSE(engine->lastCardFiredAt());

    const InsightCard fallback =
        awaitTask(engine->answerQuery(QStringLiteral("What is it?"), QString(), std::nullopt, QString()));
    // An unmarked reply of one line gives no title, so the question itself becomes the title.
    EXPECT_EQ(fallback.title, QStringLiteral("What is it?"));
    EXPECT_EQ(fallback.body, QStringLiteral("No markers at all"));
}

TEST_F(TriggerEngineTest, FactCompaction)
{
    // 150 and 150 facts make 300, so the 250 lines of the reply count as shorter than the input
    // and are accepted, then cut to 200.
    SessionMemory memory = memoryWith(QStringLiteral("brief"), numbered("p", 150), numbered("n", 150));
    memory.lastEvaluatedLineIndex = 40;
    memory.lastCardFiredAt = now.addSecs(-10);
    QStringList lines;
    for (const QString& line : numbered("merged ", 250))
        lines << QStringLiteral("\u2022 ") + line;
    server.enqueue(FakeConverseServer::textReply({lines.join(QLatin1Char('\n'))}));

    const SessionMemory result = awaitTask(engine->compactFacts(memory));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.modelId, QStringLiteral("det-model"));
    // This prompt is taken from the templates and not from the configured profile, so a changed
    // profile has no effect on compaction.
    EXPECT_EQ(request.json["system"], (json{{{"text", std::string(PromptTemplates::factCompaction)}}}));
    EXPECT_FALSE(request.json.contains("toolConfig"));
    EXPECT_EQ(messageText(request), TriggerEngine::compactionMessage(memory));

    // The merged list replaces the pinned facts and the new ones are emptied. Leaving them would
    // send the same facts into the next compaction again.
    EXPECT_EQ(result.pinnedFacts, numbered("merged ", 200));
    EXPECT_TRUE(result.newFacts.isEmpty());
    // Compaction is about facts alone; brief, line index and last card time have to come back as
    // they went in.
    EXPECT_EQ(result.brief, QStringLiteral("brief"));
    EXPECT_EQ(result.lastEvaluatedLineIndex, 40);
    EXPECT_EQ(result.lastCardFiredAt, memory.lastCardFiredAt);

    // A reply with nothing usable never loses the facts.
    server.enqueue(FakeConverseServer::textReply({QString()}));
    // Both lists are filled, so the check also shows the order of the kept facts: pinned first,
    // then new.
    const SessionMemory small = memoryWith({}, {QStringLiteral("pinned")}, {QStringLiteral("new")});
    EXPECT_EQ(awaitTask(engine->compactFacts(small)).pinnedFacts,
              (QStringList{QStringLiteral("pinned"), QStringLiteral("new")}));
}

TEST_F(TriggerEngineTest, OtherCallsRunWhileADetectionWaits)
{
    // The detection reply is held; a card and an answer are asked for and answered meanwhile,
    // each reply tied to its prompt as the two may reach the server in either order.
    FakeConverseServer::Reply slow = detectionReply(signalList({9}), QStringLiteral("late brief"));
    // A held reply stays at the server until releaseHeld, which keeps the detection open for as
    // long as the test needs it.
    slow.delivery = FakeConverseServer::Reply::Delivery::held;
    server.enqueue(withPrompt("DETECTION PROMPT"), slow);
    server.enqueue(withPrompt("CARD PROMPT"), FakeConverseServer::textReply({QStringLiteral("TITLE: Card\nBODY: c")}));
    server.enqueue(withPrompt("ANSWER PROMPT"), FakeConverseServer::textReply({QStringLiteral("TITLE: Answer\nBODY: a")}));

    auto detection = engine->detect(QStringLiteral("REMOTE: x"), SessionMemory(), {}, QString(), {});
    // The request arrives although the task has not been awaited yet, so the call starts at once.
    // Waiting for it makes sure the detection is under way before the other two begin.
    ASSERT_TRUE(server.waitForRequests(1));
    auto cardTask = engine->generateCard({{8, QStringLiteral("earlier signal")}}, SessionMemory(), QString(), QString(), {});
    auto answerTask = engine->answerQuery(QStringLiteral("q"), QString(), std::nullopt, QString());

    // The task is moved because awaitTask takes it over; the variable must not be used after this.
    const InsightCard generated = awaitTask(std::move(cardTask));
    const InsightCard answer = awaitTask(std::move(answerTask));
    // Shows that the two calls really finished during the wait, and that nothing made them queue
    // behind the detection.
    EXPECT_FALSE(detection.isReady());
    EXPECT_EQ(generated.title, QStringLiteral("Card"));
    EXPECT_EQ(answer.title, QStringLiteral("Answer"));
    EXPECT_EQ(engine->lastCardFiredAt(), now);

    // The card generated meanwhile started the cooldown, which the cycle's gate honours.
    server.releaseHeld();
    // The gate is applied when the reply arrives, not when the call is made. No card had fired at
    // the start, but by now the elapsed time is 0 of 60 seconds, so the signal of 9 is dropped
    // although it passes the threshold of 7. The brief is still taken.
    const DetectionResult result = awaitTask(std::move(detection));
    EXPECT_EQ(result.updatedMemory.brief, QStringLiteral("late brief"));
    EXPECT_TRUE(result.signals.isEmpty());
}

TEST_F(TriggerEngineTest, CallsAwaitedWhenTheEngineGoesEndWithTheirReplies)
{
    // Each reply is held until the engine is gone.
    auto slow = [](FakeConverseServer::Reply reply) {
        // The reply is taken by value, so changing its delivery touches this copy alone.
        reply.delivery = FakeConverseServer::Reply::Delivery::held;
        return reply;
    };
    server.enqueue(slow(detectionReply(signalList({9}), QStringLiteral("late brief"))));
    // The task is started without blocking, and the returned state tells later whether it is done
    // and holds its value or error.
    const auto detected = startTask(engine->detect(QStringLiteral("REMOTE: x"), SessionMemory(), {}, QString(), {}));
    // Each reply is queued just before its call, and the request is awaited before the next one is
    // queued. These replies carry no prompt match, so this order is what ties each to the right
    // call.
    ASSERT_TRUE(server.waitForRequests(1));
    server.enqueue(slow(FakeConverseServer::textReply({QStringLiteral("TITLE: Late card\nBODY: c")})));
    const auto generated = startTask(engine->generateCard({{9, QStringLiteral("s")}}, SessionMemory(), QString(), QString(), {}));
    ASSERT_TRUE(server.waitForRequests(2));
    server.enqueue(slow(FakeConverseServer::textReply({QStringLiteral("TITLE: Late answer\nBODY: a")})));
    const auto answered = startTask(engine->answerQuery(QStringLiteral("q"), QString(), std::nullopt, QString()));
    ASSERT_TRUE(server.waitForRequests(3));
    // All three calls have to be open when the engine goes, or the rest of the test would prove
    // nothing.
    ASSERT_FALSE(detected->done || generated->done || answered->done);

    // The engine is destroyed while three calls wait on the server. Whatever they need once the
    // reply comes must therefore not be reached through the engine.
    engine.reset();
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return detected->done && generated->done && answered->done; }));
    // Errors are ruled out first, since the lines below read the values and a failed call would
    // have none.
    ASSERT_FALSE(detected->error || generated->error || answered->error);
    EXPECT_EQ(detected->value->updatedMemory.brief, QStringLiteral("late brief"));
    EXPECT_TRUE(detected->value->signals.isEmpty());  // no engine is left to act on them
    EXPECT_EQ(generated->value->title, QStringLiteral("Late card"));
    // The test does not move the clock, so this holds whether the time is read before the engine
    // goes or after.
    EXPECT_EQ(generated->value->timestamp, now);
    EXPECT_EQ(answered->value->title, QStringLiteral("Late answer"));
}
