// The trigger loop of a running session against a scripted model: what each detection cycle
// sends, cards with their placeholder lines, fact compaction, failures and stops mid-call.
#include "LiveFixture.h"
#include "app/SessionContext.h"
#include "support/LogLines.h"

#include <QTest>

using namespace kestu;
using namespace kestu::test;

namespace {

// Runs a live session against a scripted server and checks what its detection cycles ask for and
// what they do with the answers. A test queues replies by kind of request, then say() adds
// transcript lines for the next cycle to send, so replies are queued before the lines that call
// for them. Results are read from the session memory, the transcript, the active cards and the
// server's list of requests. A held reply keeps a call open while the test changes the session.
// Tests that run several sessions share one server, so they look only at requests after a
// remembered offset and clear leftover replies.
class TriggerLoopTest : public LiveSessionFixture {
protected:
    // A session whose cycles come every 300 ms and whose transcription adds no lines of its own.
    AppState& startLoop()
    {
        // The interval is one trigger second, and such a second is set below to last 300 ms: 1 x
        // 300 ms per cycle. The fixed waits of 1000 and 1200 ms in the tests are measured against
        // this.
        defaults->set(SettingsStore::Key::triggerIntervalSeconds, 1);
        AppStateConfig c = sessionConfig();
        // An hour outlasts a test, so the transcript holds only what the test causes. The exact
        // line counts and indexes checked later depend on that.
        c.durations.transcriptionCheckInterval = std::chrono::hours(1);
        c.durations.triggerSecond = std::chrono::milliseconds(300);
        AppState& s = make(std::move(c));
        start();
        EXPECT_TRUE(s.isSessionActive());
        return s;
    }

    static void say(AppState& s, TranscriptLine::Speaker speaker, const QString& text)
    {
        s.appendTranscriptLine(line(speaker, text));
    }

    bool waitForCalls(const QString& callKind, int count, int ms = 20000)
    {
        // Counts the requests of this kind over the server's whole list, not from the moment of
        // the call, so a second detection is awaited with 2 even after a resume. More than the
        // asked number also satisfies it.
        return waitUntil([&] { return requestsOf(callKind).size() >= count; }, ms);
    }

    // The new-text section of a detection request.
    static QString newText(const Request& request)
    {
        const QString text = messageText(request);
        const QString head = QStringLiteral("--- NEW TRANSCRIPT ---\n");
        // The start lies just past the heading, and the search for the next heading begins there,
        // so the difference of the two positions is the length of the section. Both headings must
        // be in the message. The blank line before the second one is cut off too, so expected
        // texts have no trailing newline.
        const qsizetype from = text.indexOf(head) + head.size();
        return text.mid(from, text.indexOf(QStringLiteral("\n\n--- PAST CARDS")) - from);
    }

    static QStringList titles(const QList<InsightCard>& cards, InsightCard::Source source)
    {
        // Filtering by source lets a test assert that no generated card exists even if an error
        // card is showing; the order of the cards is kept.
        QStringList list;
        for (const InsightCard& card : cards)
            if (card.source == source)
                list << card.title;
        return list;
    }
    static bool hasCardLine(const AppState& s)
    {
        // A placeholder and a finished card's line both carry the card speaker, so this finds
        // either one.
        for (const TranscriptLine& l : s.transcriptLines())
            if (l.speaker == TranscriptLine::Speaker::card)
                return true;
        return false;
    }
};

TEST_F(TriggerLoopTest, TheNewTextLeavesOutCardsScreenshotMarkersAndEmptyLines)
{
    AppState& s = startLoop();
    server.enqueue(ofKind("detection"), detectionReply(json::array(), QStringLiteral("A pricing call.")));
    say(s, TranscriptLine::Speaker::remote, QStringLiteral("Hello"));
    say(s, TranscriptLine::Speaker::card, QStringLiteral("Generating card..."));
    say(s, TranscriptLine::Speaker::local, QStringLiteral("[Screenshot captured]"));
    say(s, TranscriptLine::Speaker::userTyped, QStringLiteral("check pricing"));
    say(s, TranscriptLine::Speaker::local, QString());

    ASSERT_TRUE(waitForCalls("detection", 1));
    // Two of the five lines remain: the card line, the screenshot marker and the empty line are
    // dropped. A typed line is labelled OFFLINE.
    EXPECT_EQ(newText(requestsOf("detection").first()), "REMOTE: Hello\nOFFLINE: check pricing");
    // The index counts transcript lines, not sent ones: it reaches 5 although only two lines were
    // in the request, so the dropped lines count as evaluated as well.
    ASSERT_TRUE(waitUntil([&] { return s.sessionMemory().lastEvaluatedLineIndex == 5; }));
    EXPECT_EQ(s.sessionMemory().brief, "A pricing call.");

    // Nothing new: no further call.
    QTest::qWait(1000);
    // The 1000 ms wait spans three cycles of 300 ms, each of which could have sent a second
    // request.
    EXPECT_EQ(requestsOf("detection").size(), 1);
}

TEST_F(TriggerLoopTest, WhatArrivesDuringADelayedDetectionGoesToTheNextCycleAndANoteSurvivesIt)
{
    AppState& s = startLoop();
    Reply first = detectionReply(json::array(), QStringLiteral("first brief"), json::array({"they ship Friday"}));
    // The reply is held so that the detection stays open while the next line and the note are
    // added.
    first.delivery = Reply::Delivery::held;
    server.enqueue(ofKind("detection"), first);
    say(s, TranscriptLine::Speaker::remote, QStringLiteral("first"));
    ASSERT_TRUE(waitForCalls("detection", 1));

    say(s, TranscriptLine::Speaker::remote, QStringLiteral("second"));
    const QDateTime noteTime = QDateTime::currentDateTimeUtc();
    // Waiting for the task puts the note into the session before the held reply is let go, so the
    // reply meets a memory that has changed since its request.
    awaitTask(s.sendSessionMessage(
        SessionMessage(QStringLiteral("keep this"), SessionMessage::MessageAction::addContext, noteTime)));
    server.releaseHeld();

    ASSERT_TRUE(waitUntil([&] { return s.sessionMemory().brief == "first brief"; }));
    // Three lines stand in the transcript by now, but the reply covers only the one its request
    // carried. An index of 3 would leave out "second" and the note from the next cycle.
    EXPECT_EQ(s.sessionMemory().lastEvaluatedLineIndex, 1);
    EXPECT_EQ(s.sessionMemory().newFacts, QStringList{"they ship Friday"});
    EXPECT_EQ(s.sessionMemory().pinnedFacts,
              QStringList{QLatin1Char('[') + SessionContext::shortTime(noteTime) + QStringLiteral("] keep this")});

    ASSERT_TRUE(waitForCalls("detection", 2));
    // The note is a transcript line as well as a pinned fact, so it is sent along with the line
    // said before it.
    EXPECT_EQ(newText(requestsOf("detection").at(1)), "REMOTE: second\nOFFLINE: keep this");
}

// Compaction runs once the memory holds 30 new facts (after detection when no card is made).
TEST_F(TriggerLoopTest, FactsAreCompactedAtThirtyNotTwentyNine)
{
    for (const int facts : {29, 30}) {
        SCOPED_TRACE(facts);
        AppState& s = startLoop();
        // The server's list still holds the requests of the previous case, so this case counts
        // from here.
        const qsizetype before = server.requests().size();
        server.enqueue(ofKind("detection"), detectionReply(json::array(), QStringLiteral("b"), factList(facts)));
        // The reply is queued for 29 facts too, so a compaction asked for too early would be
        // answered and would show in the memory as well as in the count.
        server.enqueue(ofKind("compaction"), textReply(QStringLiteral("- merged one\n- merged two")));
        say(s, TranscriptLine::Speaker::remote, QStringLiteral("lots of facts"));
        // The index moves to 1 when the detection reply has been taken in; only then is it
        // meaningful to look for a compaction.
        ASSERT_TRUE(waitUntil([&] { return s.sessionMemory().lastEvaluatedLineIndex == 1; }));
        if (facts == 30)
            EXPECT_TRUE(waitUntil([&] { return s.sessionMemory().newFacts.isEmpty(); })) << "not compacted";
        else
            QTest::qWait(800);   // where a compaction would have been asked by now
        const QList<Request> requests = server.requests().mid(before);
        const qsizetype compactions = std::count_if(requests.cbegin(), requests.cend(),
                                                    [](const Request& r) { return kind(r) == "compaction"; });
        if (facts == 29) {
            EXPECT_EQ(compactions, 0);
            EXPECT_EQ(s.sessionMemory().newFacts.size(), 29);
        } else {
            EXPECT_EQ(compactions, 1);
            // Each line of the compaction reply becomes one pinned fact without its leading dash,
            // and the new facts are emptied.
            EXPECT_EQ(s.sessionMemory().pinnedFacts, (QStringList{"merged one", "merged two"}));
            EXPECT_TRUE(s.sessionMemory().newFacts.isEmpty());
            EXPECT_EQ(s.sessionMemory().brief, "b");
        }
        s.stopSession();
        // With 29 facts the compaction reply was never used; left in the queue it could answer a
        // request of the next session.
        server.clearReplies();
    }
}

TEST_F(TriggerLoopTest, CardAndCompactionAreInFlightTogetherAndTheCardComesFirst)
{
    AppState& s = startLoop();
    SessionMemory memory = s.sessionMemory();
    // Starts one short of the threshold: 29 old facts plus the one in the detection reply make 30,
    // so a single cycle wants both a card and a compaction.
    for (int i = 0; i < 29; ++i)
        memory.newFacts << QStringLiteral("old %1").arg(i);
    s.setSessionMemory(memory);

    server.enqueue(ofKind("detection"), detectionReply(signalList({9}), QStringLiteral("b"), json::array({"one more"})));
    // Both replies are held until the test lets them go: the card's first.
    Reply generated = cardReply(QStringLiteral("Confirm Friday"), QStringLiteral("Ask who signs off."));
    generated.delivery = Reply::Delivery::held;
    server.enqueue(ofKind("card"), generated);
    Reply compacted = textReply(QStringLiteral("- compacted"));
    compacted.delivery = Reply::Delivery::held;
    server.enqueue(ofKind("compaction"), compacted);
    say(s, TranscriptLine::Speaker::remote, QStringLiteral("we ship Friday"));

    // Both requests arrive before either is answered, the placeholder stands meanwhile.
    ASSERT_TRUE(waitUntil([&] { return requestsOf("card").size() == 1 && requestsOf("compaction").size() == 1; }));
    EXPECT_TRUE(titles(s.activeCards(), InsightCard::Source::proactive).isEmpty());
    // The said line and the placeholder. The note sent below adds a third line, which is why the
    // placeholder is later read at index 1 and not as the last line.
    ASSERT_EQ(s.transcriptLines().size(), 2);
    EXPECT_EQ(s.transcriptLines().last().text, "Generating card...");
    EXPECT_EQ(s.transcriptLines().last().speaker, TranscriptLine::Speaker::card);

    // A note made while both are out survives the compaction.
    awaitTask(s.sendSessionMessage(SessionMessage(QStringLiteral("budget is fixed"),
                                                  SessionMessage::MessageAction::addContext,
                                                  QDateTime::currentDateTimeUtc())));

    // Only the card's reply is released; the compaction stays held, so the checks that follow see
    // the card without it.
    server.releaseHeld(ofKind("card"));
    ASSERT_TRUE(waitUntil([&] { return !s.activeCards().isEmpty(); }));
    // The card first: placeholder turned into its title and linked, overlay updated, no panel opened.
    const InsightCard card = s.activeCards().last();
    EXPECT_EQ(card.title, "Confirm Friday");
    EXPECT_EQ(s.transcriptLines().at(1).text, "Confirm Friday");
    EXPECT_EQ(s.transcriptLines().at(1).linkedCardId, card.id);
    EXPECT_EQ(log->overlayCards.size(), 1);
    EXPECT_TRUE(s.sessionMemory().lastCardFiredAt.has_value());
    // Still the full 30: the note went to the pinned facts and did not raise this number.
    EXPECT_EQ(s.sessionMemory().newFacts.size(), 30) << "the compaction is not in yet";

    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return s.sessionMemory().newFacts.isEmpty(); }));
    // The compaction result comes first and the note after it. Had the result simply replaced the
    // pinned facts, the note made during the call would be gone.
    ASSERT_EQ(s.sessionMemory().pinnedFacts.size(), 2);
    EXPECT_EQ(s.sessionMemory().pinnedFacts.first(), "compacted");
    // The note is stored behind a time in brackets, so only its end is compared.
    EXPECT_TRUE(s.sessionMemory().pinnedFacts.last().endsWith("] budget is fixed"));
}

TEST_F(TriggerLoopTest, APermanentFailureTurnsInsightOffForTheSession)
{
    AppState& s = startLoop();
    server.enqueue(ofKind("detection"), FakeConverseServer::serviceError(403, QStringLiteral("AccessDeniedException"),
                                                                         QStringLiteral("no access")));
    // Created before the line is said, so that it is already there when the failure is logged.
    const LogLines log;
    say(s, TranscriptLine::Speaker::remote, QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&] { return s.aiEngineUnavailable(); }));
    EXPECT_EQ(log.startingWith(QStringLiteral("a model call of the detection cycle failed (permanently): ")).size(), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    say(s, TranscriptLine::Speaker::remote, QStringLiteral("more"));
    QTest::qWait(1200);  // four intervals

    // Requests of every kind are counted: after the one refused detection, four further intervals
    // with a new line waiting bring no call at all.
    EXPECT_EQ(server.requests().size(), 1);
    ASSERT_EQ(s.activeCards().size(), 1);
    EXPECT_EQ(s.activeCards().first().title, "AI features unavailable");
    EXPECT_EQ(s.activeCards().first().body, "Connect your AWS account in Settings \u2192 AWS to enable AI insight "
                                            "cards. Transcription is running normally.");

    // Resuming the session later gives the model another chance, as a new start does.
    s.stopSession();
    ASSERT_EQ(s.pastSessions().size(), 1);
    resume(s.pastSessions().first());
    ASSERT_TRUE(s.isSessionActive());
    EXPECT_FALSE(s.aiEngineUnavailable());
    say(s, TranscriptLine::Speaker::remote, QStringLiteral("after the resume"));
    // No reply is queued for this second detection; its arrival alone shows that the loop is
    // asking again.
    EXPECT_TRUE(waitForCalls("detection", 2));
}

TEST_F(TriggerLoopTest, AServiceErrorSendsTheSameLinesAgain)
{
    AppState& s = startLoop();
    server.enqueue(ofKind("detection"), FakeConverseServer::serviceError(500, QStringLiteral("InternalServerException"),
                                                                         QStringLiteral("boom")));
    const LogLines log;
    say(s, TranscriptLine::Speaker::remote, QStringLiteral("hello"));
    ASSERT_TRUE(waitForCalls("detection", 1));
    ASSERT_TRUE(waitUntil([&] { return !s.activeCards().isEmpty(); }));
    EXPECT_EQ(s.activeCards().first().title, "AI engine error");
    // The prefix has a colon directly after "failed", so a failure logged as permanent would not
    // match it.
    EXPECT_EQ(log.startingWith(QStringLiteral("a model call of the detection cycle failed: ")).size(), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(s.activeCards().first().body.isEmpty());
    EXPECT_FALSE(s.aiEngineUnavailable());

    // Said right after the error card appears, with no wait between, because the second request is
    // expected to hold both lines.
    say(s, TranscriptLine::Speaker::local, QStringLiteral("again"));
    ASSERT_TRUE(waitForCalls("detection", 2));
    // The failed call did not count its line as evaluated, so "hello" goes out again ahead of the
    // new line.
    EXPECT_EQ(newText(requestsOf("detection").at(1)), "REMOTE: hello\nLOCAL: again");
}

// A card that cannot be generated leaves its placeholder reading so, unlinked; a permanent
// failure also turns insight off for the session, another only reports itself.
TEST_F(TriggerLoopTest, AFailedGenerationMarksItsPlaceholder)
{
    // Both cases fail the card call after a successful detection; they differ in the error card's
    // title and in whether insight is turned off.
    const struct {
        const char* name;
        Reply reply;
        QString card;
        bool insightOff;
    } cases[] = {
        {"service error", FakeConverseServer::serviceError(500, QStringLiteral("InternalServerException"), QStringLiteral("boom")),
         QStringLiteral("AI engine error"), false},
        {"access denied", FakeConverseServer::serviceError(403, QStringLiteral("AccessDeniedException"), QStringLiteral("no access")),
         QStringLiteral("AI features unavailable"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = startLoop();
        const qsizetype before = server.requests().size();
        server.enqueue(ofKind("detection"), detectionReply(signalList({9}), QStringLiteral("b")));
        server.enqueue(ofKind("card"), c.reply);
        say(s, TranscriptLine::Speaker::remote, QStringLiteral("we ship Friday"));

        ASSERT_TRUE(waitUntil([&] { return !s.activeCards().isEmpty(); }));
        ASSERT_EQ(s.transcriptLines().size(), 2);
        const TranscriptLine placeholder = s.transcriptLines().last();
        EXPECT_EQ(placeholder.speaker, TranscriptLine::Speaker::card);
        EXPECT_EQ(placeholder.text, "Card generation failed");
        EXPECT_FALSE(placeholder.linkedCardId);
        ASSERT_EQ(s.activeCards().size(), 1);
        EXPECT_EQ(s.activeCards().first().title, c.card);
        EXPECT_EQ(s.activeCards().first().source, InsightCard::Source::error);
        EXPECT_EQ(s.aiEngineUnavailable(), c.insightOff);
        // A failed card does not count as fired, so no time is recorded for it.
        EXPECT_FALSE(s.sessionMemory().lastCardFiredAt);

        // The lines were evaluated: the next cycle sends only what came since, and none at all
        // once insight is off.
        server.enqueue(ofKind("detection"), detectionReply(json::array()));
        say(s, TranscriptLine::Speaker::local, QStringLiteral("next"));
        if (c.insightOff)
            QTest::qWait(1200);   // four cycles
        else
            EXPECT_TRUE(waitUntil([&] { return server.requests().size() - before >= 3; }));
        // Without insight the list ends at detection and card. Otherwise a third request follows,
        // the detection for "next", which is why the wait above asks for 3.
        const QList<Request> requests = server.requests().mid(before);
        QStringList kinds;
        for (const Request& r : requests)
            kinds << kind(r);
        if (c.insightOff) {
            EXPECT_EQ(kinds, (QStringList {"detection", "card"}));
        } else {
            ASSERT_EQ(kinds.size(), 3) << kinds.join(", ").toStdString();
            EXPECT_EQ(kinds.last(), "detection");
            EXPECT_EQ(newText(requests.last()), "LOCAL: next");
        }
        // The failed placeholder keeps its place at index 1 and its text after further lines and
        // cycles.
        EXPECT_EQ(s.transcriptLines().at(1).text, "Card generation failed");
        s.stopSession();
        server.clearReplies();
    }
}

// A stop while detection or generation is out: the reply changes nothing and no card appears.
TEST_F(TriggerLoopTest, AStopDuringACallDropsItsReply)
{
    for (const char* during : {"detection", "card"}) {
        SCOPED_TRACE(during);
        AppState& s = startLoop();
        const qsizetype before = server.requests().size();
        const bool duringDetection = QLatin1String(during) == QLatin1String("detection");
        // The reply of the call the stop comes during is held until after the stop.
        Reply detected = detectionReply(signalList({9}), QStringLiteral("new brief"));
        Reply generated = cardReply(QStringLiteral("Too late"), QStringLiteral("x"));
        (duringDetection ? detected : generated).delivery = Reply::Delivery::held;
        // Both replies are queued in either case, but only the one under test is held. In the card
        // case the detection is answered at once, which leads on to the card request.
        server.enqueue(ofKind("detection"), detected);
        server.enqueue(ofKind("card"), generated);
        say(s, TranscriptLine::Speaker::remote, QStringLiteral("hello"));
        // The stop must come after the request has reached the server; an earlier one would find
        // no call to interrupt.
        ASSERT_TRUE(waitUntil([&] {
            const QList<Request> requests = server.requests().mid(before);
            return std::any_of(requests.cbegin(), requests.cend(), [&](const Request& r) { return kind(r) == during; });
        }));
        // Stopping before the release makes the reply arrive for a session that has already ended.
        s.stopSession();
        server.releaseHeld();
        QTest::qWait(1200);   // where the reply would have shown by now

        EXPECT_TRUE(titles(s.activeCards(), InsightCard::Source::proactive).isEmpty());
        EXPECT_FALSE(hasCardLine(s)) << "the placeholder is removed";
        // Checked only here because in the card case the detection reply was taken in before the
        // stop, so the brief and the index may rightly have changed.
        if (duringDetection) {
            EXPECT_EQ(s.sessionMemory().brief, QString());
            EXPECT_EQ(s.sessionMemory().lastEvaluatedLineIndex, 0);
        }
        server.clearReplies();
    }
}

} // namespace
