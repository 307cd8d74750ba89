// Questions and notes from the question window: notes become lines, facts and a toast; questions
// go to the model with the session's context and come back as cards, with or without a session.
#include "LiveFixture.h"
#include "app/SessionContext.h"
#include "support/AwaitTask.h"

#include <QTest>

using namespace kestu;
using namespace kestu::test;

namespace {

// Sends notes and questions through sendSessionMessage and checks what each leaves behind:
// transcript lines, pinned facts, cards, the status line and the requests that reach the fake
// server. The helpers build the two kinds of message, and awaiting the send lets a test look at
// the state once handling has finished. A question needs its reply queued on the server before it
// is sent, while a note needs none. Tests that compare times pass the shared fixed instant instead
// of the current time.
class QuestionsAndNotesTest : public LiveFixture {
protected:
    // The toast time has to stay below the fixed waits in the test that uses it: with 300 ms,
    // pauses of 400 and 500 ms outlast a toast.
    AppState& makeWithToast(int toastMs = 300)
    {
        AppStateConfig c = config();
        c.durations.toastDuration = std::chrono::milliseconds(toastMs);
        return make(std::move(c));
    }

    static SessionMessage note(const QString& text, const QDateTime& at = QDateTime::currentDateTimeUtc())
    {
        return SessionMessage(text, SessionMessage::MessageAction::addContext, at);
    }
    static SessionMessage question(const QString& text, const QDateTime& at = QDateTime::currentDateTimeUtc())
    {
        return SessionMessage(text, SessionMessage::MessageAction::askQuestion, at);
    }

    // Fixed, so the bracketed time in a pinned fact can be rebuilt with shortTime and compared
    // exactly.
    const QDateTime sentAt = QDateTime(QDate(2025, 3, 4), QTime(9, 41, 17), Qt::UTC);
};

TEST_F(QuestionsAndNotesTest, ANoteIsALineAPinnedFactAndAToast)
{
    AppState& s = makeWithToast();
    s.setIsSessionActive(true);
    s.setStatusMessage(QStringLiteral("Capturing audio + mic..."));

    awaitTask(s.sendSessionMessage(note(QStringLiteral("  check pricing "), sentAt)));
    ASSERT_EQ(s.transcriptLines().size(), 1);
    const TranscriptLine& line = s.transcriptLines().first();
    EXPECT_EQ(line.speaker, TranscriptLine::Speaker::userTyped);
    EXPECT_EQ(line.text, "  check pricing ");  // as typed
    EXPECT_EQ(line.timestamp, sentAt);        // the time it was sent
    // Three spaces follow the bracket: one separates the time from the text, two are the note's
    // own, which are not trimmed.
    EXPECT_EQ(s.sessionMemory().pinnedFacts,
              QStringList{QLatin1Char('[') + SessionContext::shortTime(sentAt) + QStringLiteral("]   check pricing ")});
    EXPECT_EQ(s.statusMessage(), "Added to session context \u2713");

    // A second note within the toast: the status still ends as it was before the first.
    QTest::qWait(100);
    // Sent about 100 ms into the first 300 ms toast, when the status already shows toast text.
    // Saving that text as the one to restore would leave the toast up for good.
    awaitTask(s.sendSessionMessage(note(QStringLiteral("second"))));
    EXPECT_TRUE(waitUntil([&] { return s.statusMessage() == "Capturing audio + mic..."; }));
    // Long enough for the timers of both notes to have run, so a late one that rewrote the status
    // would show in the next check.
    QTest::qWait(400);
    EXPECT_EQ(s.statusMessage(), "Capturing audio + mic...");
    EXPECT_EQ(s.sessionMemory().pinnedFacts.size(), 2);

    // A status written meanwhile stays.
    awaitTask(s.sendSessionMessage(note(QStringLiteral("third"))));
    s.setStatusMessage(QStringLiteral("Session ended"));
    // The third note's toast would end within this wait; its end must not put the earlier
    // capturing status back over the new one.
    QTest::qWait(500);
    EXPECT_EQ(s.statusMessage(), "Session ended");
    EXPECT_TRUE(server.requests().isEmpty()) << "a note is not sent on its own";
}

TEST_F(QuestionsAndNotesTest, WithoutASessionANoteIsRefusedAndAFailedQuestionIsShown)
{
    AppState& s = make();
    awaitTask(s.sendSessionMessage(note(QStringLiteral("remember this"))));
    EXPECT_TRUE(s.transcriptLines().isEmpty());
    EXPECT_TRUE(s.sessionMemory().pinnedFacts.isEmpty());
    ASSERT_EQ(s.activeCards().size(), 1);
    EXPECT_EQ(s.activeCards().first().title, "No active session");
    EXPECT_EQ(s.activeCards().first().body, "Add Context requires an active session. Start a session first.");

    // Queued for calls of the kind "answer", the kind left when a request is no detection,
    // compaction or card.
    server.enqueue(ofKind("answer"), FakeConverseServer::serviceError(403, QStringLiteral("AccessDeniedException"),
                                                                      QStringLiteral("not authorized")));
    awaitTask(s.sendSessionMessage(question(QStringLiteral("Who owns the budget?"))));
    // One line, the question's: the refused note added none, and the question's line stays
    // although its call fails.
    ASSERT_EQ(s.transcriptLines().size(), 1);
    EXPECT_EQ(s.transcriptLines().first().text, "Who owns the budget?");
    ASSERT_EQ(s.activeCards().size(), 2);
    EXPECT_EQ(s.activeCards().last().title, "Question failed");
    EXPECT_EQ(s.activeCards().last().body,
              "Access denied. Enable model access in AWS Console \u2192 Bedrock \u2192 Model access (region: us-east-1).");
    // A question is pinned together with its answer, so a failed one leaves no fact.
    EXPECT_TRUE(s.sessionMemory().pinnedFacts.isEmpty());
    EXPECT_TRUE(log->overlayPanel);
}

TEST_F(QuestionsAndNotesTest, AQuestionCarriesTheSessionContextAndItsAnswerIsRemembered)
{
    defaults->set(SettingsStore::Key::generationModel, "gen-model");
    AppState& s = make();
    s.setIsSessionActive(true);
    SessionMemory memory;
    memory.brief = QStringLiteral("Pricing call with Acme.");
    s.setSessionMemory(memory);
    // The lines are stamped from 20 to 7 seconds before the question, so they all precede it, and
    // fourteen are more than the context takes.
    for (int i = 0; i < 14; ++i)
        s.appendTranscriptLine(TranscriptLine(QUuid::createUuid(), sentAt.addSecs(i - 20), TranscriptLine::Speaker::remote,
                                              QStringLiteral("line %1").arg(i), std::nullopt, std::nullopt));

    server.enqueue(ofKind("answer"), cardReply(QStringLiteral("Ship Friday"), QStringLiteral("The team agreed on Friday.")));
    awaitTask(s.sendSessionMessage(question(QStringLiteral("When do we ship?"), sentAt)));

    ASSERT_EQ(server.requests().size(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.modelId, "gen-model") << "the cloud settings are read before the question";
    // The context as the question found it: the brief and the last ten lines, its own line last.
    const QString context = SessionContext::build(true, memory, s.transcriptLines());
    EXPECT_TRUE(context.endsWith(QStringLiteral("OFFLINE: When do we ship?\n")));
    EXPECT_TRUE(messageText(request).contains(QStringLiteral("QUESTION: When do we ship?\n\n") + context))
        << messageText(request).toStdString();

    ASSERT_EQ(s.activeCards().size(), 1);
    EXPECT_EQ(s.activeCards().first().title, "Ship Friday");
    EXPECT_EQ(s.activeCards().first().source, InsightCard::Source::adHoc);
    EXPECT_TRUE(log->overlayPanel);
    EXPECT_EQ(log->overlayCards.size(), 1);
    // The fact joins the question with the body of the reply; the title goes to the card alone.
    EXPECT_EQ(s.sessionMemory().pinnedFacts,
              QStringList{QLatin1Char('[') + SessionContext::shortTime(sentAt)
                          + QStringLiteral("] Q: When do we ship? | A: The team agreed on Friday.")});
}

TEST_F(QuestionsAndNotesTest, AQuestionWithoutASessionHasNoContextAndIsStillAnswered)
{
    AppState& s = make();
    server.enqueue(ofKind("answer"), cardReply(QStringLiteral("Answer"), QStringLiteral("Forty-two.")));
    awaitTask(s.sendSessionMessage(question(QStringLiteral("What is the answer?"), sentAt)));

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(messageText(server.requests().first()).contains(QLatin1String("SESSION CONTEXT")));
    ASSERT_EQ(s.activeCards().size(), 1);
    EXPECT_EQ(s.activeCards().first().title, "Answer");
    EXPECT_EQ(log->count("overlay.show"), 1);
    // Unlike a note, an answered question is pinned even when no session is active.
    EXPECT_EQ(s.sessionMemory().pinnedFacts.size(), 1);
}

} // namespace
