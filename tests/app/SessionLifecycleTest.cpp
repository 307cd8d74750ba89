// Sessions end to end on the test audio server: start, the transcription loops, stop and
// saving, failed starts and their rollback, stops that arrive while a start waits, resume,
// renaming and deleting. Speech is scripted unless a test says otherwise.
#include "SessionFixture.h"
#include "WhisperTestModel.h"
#include "core/FileError.h"
#include "core/JsonCoding.h"
#include "insight/TriggerEngine.h"
#include "platform/whisper/SpeechEngineError.h"
#include "platform/whisper/WhisperEngineFactory.h"
#include "support/AudioTestSupport.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"
#include "support/LogLines.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

using namespace kestu;
using namespace kestu::test;
using Speaker = TranscriptLine::Speaker;

namespace {

using SessionTest = SessionFixture;

// The names stand in alphabetical order because filesIn sorts by name and the tests compare the
// two lists as a whole: a missing file, an extra one or another order fails the comparison.
const QStringList kSessionFiles {"cards.json", "report.md", "session.json", "session_memory.json", "transcript.json"};

// Returns bare names, not paths. Only files pass the filter, so subfolders such as "screenshots"
// do not disturb a comparison with kSessionFiles, and a folder that does not exist gives an empty
// list, the same as an empty one.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Parses what is on disk at the moment of the call, so a check on the result tests what was saved
// and not what the session still holds in memory.
nlohmann::json readJson(const QString& path)
{
    return JsonCoding::parse(readFile(path));
}

} // namespace

TEST_F(SessionTest, StartRunsBothSourcesAndStopSavesListsAndReleasesEverything)
{
    AppState& s = makeSession();
    QStringList statuses;
    // Connected before start(), so the first message of the start is caught too. The list then has
    // to match exactly, which also rules out any message in between.
    QObject::connect(&s, &AppState::statusMessageChanged, [&] { statuses << s.statusMessage(); });
    start();

    EXPECT_EQ(statuses, (QStringList {"Starting capture...", "Capturing audio + mic..."}));
    ASSERT_TRUE(s.isSessionActive());
    EXPECT_FALSE(s.isLoadingModels());
    EXPECT_TRUE(s.isTranscriptVisible());
    // The overlay shows its loading state before the models load, and leaves it afterwards.
    const qsizetype loading = log->indexOf("overlay.updateLoadingState(1)");
    EXPECT_LT(log->indexOf("overlay.updateSessionState(1)"), loading);
    EXPECT_LT(loading, log->indexOf("overlay.show"));
    EXPECT_LT(log->indexOf("overlay.show"), log->indexOf("engine.create(tiny)"));
    EXPECT_EQ(log->count("engine.create(tiny)"), 2);
    // The last of the two creations is compared. With the first one, a loading state that ended
    // between the two engines would go unnoticed.
    EXPECT_LT(log->calls.lastIndexOf("engine.create(tiny)"), log->indexOf("overlay.updateLoadingState(0)"));
    EXPECT_LT(log->indexOf("overlay.updateLoadingState(0)"), log->indexOf("transcript.show"));
    // Polled, so the sleep lock may be granted after start() has returned. The call list is
    // compared only once the lock is held.
    EXPECT_TRUE(waitUntil([&] { return logind->held() == 1; }));
    EXPECT_EQ(logind->calls, QStringList {"sleep:idle|Kestu|Real-time audio transcription|block"});
    ASSERT_TRUE(s.currentSessionDir());
    const QString folder = s.currentSessionDir()->toLocalFile();
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/screenshots")).isDir());

    // Both loops hand their source's audio to its own engine and append its text.
    feed(s.micCaptureManager().bufferManagerRef());
    feed(s.audioCaptureManager().bufferManagerRef());
    // Each source was fed through its own buffer, so a line from both speakers shows that neither
    // loop took the other's audio or stood still.
    ASSERT_TRUE(waitUntil([&] { return linesFrom(Speaker::local) && linesFrom(Speaker::remote); }));
    EXPECT_EQ(s.transcriptLines().first().text, "hello there");
    // Puts one card on the session, which is where the cardCount of 1 in the saved record comes
    // from.
    s.showErrorCard(QStringLiteral("Microphone lost"), QStringLiteral("x"));

    // Drops the calls of the start, so that the exact list compared below holds those of the stop
    // alone.
    log->calls.clear();
    s.stopSession();
    // Counted after the stop, when the transcript on screen and the saved files should agree. The
    // same number is then expected in the record, in its single segment and as the length of
    // transcript.json.
    const qsizetype lines = s.transcriptLines().size();
    EXPECT_EQ(s.statusMessage(), "Session ended");
    EXPECT_FALSE(s.isTranscriptVisible());
    EXPECT_EQ(log->calls, (QStringList {"overlay.updateSessionState(0)", "transcript.hide", "overlay.hide"}));
    EXPECT_EQ(filesIn(folder), kSessionFiles);
    const auto record = readJson(folder + QStringLiteral("/session.json"));
    EXPECT_EQ(record["transcriptLineCount"], lines);
    EXPECT_EQ(record["cardCount"], 1);
    EXPECT_EQ(record["screenshotCount"], 0);
    ASSERT_EQ(record["segments"].size(), 1u);
    EXPECT_TRUE(record["segments"][0].contains("endTime"));
    EXPECT_EQ(record["segments"][0]["transcriptLineCount"], lines);
    EXPECT_EQ(readJson(folder + QStringLiteral("/transcript.json")).size(), std::size_t(lines));
    // No screenshot was queued, so the stop must not leave an empty queue folder behind.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pending-screenshots")));
    ASSERT_EQ(s.pastSessions().size(), 1);
    EXPECT_TRUE(s.pastSessions().first().isResumable);
    EXPECT_EQ(s.transcriptLines().size(), lines) << "the last session stays on screen";
    expectNothingRunning("after the stop");
    EXPECT_TRUE(waitUntil([&] { return speech->liveEngines() == 0; })) << "both speech models are let go";
    // A second stop finds no running session. It has to be harmless and leave the message of the
    // first one standing.
    s.stopSession();
    EXPECT_EQ(s.statusMessage(), "Session ended");
}

TEST_F(SessionTest, WhisperHearsTheSpeakerAndTheMicrophone)
{
    // whisper.cpp with a random-weight model: the words are noise, so the test looks at what
    // reaches each source's engine.
    struct Heard {
        // Guards loudest, which the engines write while they transcribe and the test reads while
        // it polls. The struct is held through shared_ptr by the factory, the engines and the
        // test, so it lasts as long as the last of them.
        std::mutex mutex;
        float loudest[2] = {0, 0};
    };
    auto heard = std::make_shared<Heard>();
    // Passes each call on to the real engine after noting how loud its samples were. The source
    // number is fixed when the engine is made and picks the slot in loudest.
    class Listening final : public SpeechEngine {
    public:
        Listening(std::shared_ptr<SpeechEngine> real, std::shared_ptr<Heard> heard, int source)
            : m_real(std::move(real)), m_heard(std::move(heard)), m_source(source) {}
        QStringList transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options) override
        {
            {
                // The inner block lets go of the lock before the decode starts. Held through the
                // decode, it would block the test's polling for as long as the model runs.
                std::lock_guard lock(m_heard->mutex);
                // Keeps the peak over all calls, so a stretch of silence after the clip does not
                // wipe out what was heard before it.
                m_heard->loudest[m_source] = std::max(m_heard->loudest[m_source], AudioBufferManager::rms(samples));
            }
            return m_real->transcribe(samples, options);
        }
    private:
        std::shared_ptr<SpeechEngine> m_real;
        std::shared_ptr<Heard> m_heard;
        int m_source;
    };
    class ListeningFactory final : public SpeechEngineFactory {
    public:
        std::shared_ptr<Heard> heard;
        // Threads as the program chooses them for its two engines decoding at once.
        std::shared_ptr<WhisperEngineFactory> real =
            std::make_shared<WhisperEngineFactory>(WhisperEngineFactory::Settings::fromEnvironment(2));
        int made = 0;
        QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration c,
                                                                std::shared_ptr<SerialWorker> worker) override
        {
            auto creation = real->createEngine(std::move(c), std::move(worker));
            std::shared_ptr<SpeechEngine> engine = co_await creation;
            // The first engine to finish loading gets slot 0 and later ones slot 1: made is 0,
            // then 1, and a third engine would still give 1, which keeps the index inside the
            // array of two. The number is taken after the load has been awaited, so a load that
            // throws uses up none.
            std::shared_ptr<SpeechEngine> wrapped = std::make_shared<Listening>(engine, heard, made++ == 0 ? 0 : 1);
            co_return wrapped;
        }
    };
    std::string error;
    ASSERT_TRUE(QDir().mkpath(dataFolder() + QStringLiteral("/models")));
    // The model has to be in the data folder before the state is made and started, since this test
    // uses the real factory, which loads a file instead of following a script.
    ASSERT_TRUE(writeWhisperTestModel((dataFolder() + QStringLiteral("/models/ggml-tiny.bin")).toStdString(),
                                      WhisperTestModelDims {}, 7, &error)) << error;
    auto factory = std::make_shared<ListeningFactory>();
    factory->heard = heard;
    AppStateConfig c = sessionConfig();
    c.speechEngineFactory = factory;
    c.durations.transcriptionCheckInterval = std::chrono::milliseconds(500);
    AppState& s = make(std::move(c));
    start();
    ASSERT_TRUE(s.isSessionActive()) << s.statusMessage().toStdString();
    EXPECT_EQ(s.statusMessage(), "Capturing audio + mic...");

    const QString clip = makeSpeech(dir.path(), QStringLiteral("Please send the revised budget to finance by Friday."));
    ASSERT_FALSE(clip.isEmpty());
    // The same clip goes to both sides, one play for the output that system audio is captured from
    // and one for the feed behind the microphone, so either source can be judged by the same
    // loudness limit.
    ASSERT_TRUE(play(QStringLiteral("kestu_speaker"), clip));
    ASSERT_TRUE(play(QStringLiteral("kestu_mic_feed"), clip));
    // Takes the lock for each look. Silence stays at or near 0, so an RMS above 0.01 means that
    // sound arrived: a peak of 0.008 is still false, 0.012 is true.
    const auto loud = [&](int source) {
        std::lock_guard lock(heard->mutex);
        return heard->loudest[source] > 0.01f;
    };
    EXPECT_TRUE(waitUntil([&] { return loud(0) && loud(1); }, 20000));
    // Noise from the model may produce no line at all, and then this loop checks nothing. Lines
    // that did arrive must still have text and come from one of the two audio sources.
    for (const TranscriptLine& line : s.transcriptLines()) {
        EXPECT_FALSE(line.text.isEmpty());
        EXPECT_TRUE(line.speaker == Speaker::remote || line.speaker == Speaker::local);
    }
    s.stopSession();
    EXPECT_FALSE(s.audioCaptureManager().isCapturing());
    EXPECT_FALSE(s.micCaptureManager().isCapturing());
    // A random-weight decode can run long; the loops end once it returns, and the test with them
    // (a decode still running when the process ends crashes it).
    EXPECT_TRUE(waitUntil([&] { return s.runningTranscriptionLoops() == 0; }, 120000));
}

TEST_F(SessionTest, FailedStartsRollBackAndAFailedResumeLeavesTheFolderAsItWas)
{
    // A stored session to resume, with a queued screenshot.
    SessionManager sessions(sessionsRoot());
    // Dated a day back, so it is older than any session the cases below start and stays last in a
    // list that runs from newest to oldest.
    const QUrl stored = sessions.createSession(QDateTime::currentDateTimeUtc().addDays(-1));
    sessions.saveTranscriptJSON({line(Speaker::remote, QStringLiteral("earlier"))}, stored);
    sessions.saveMetadata(SessionData(QUuid::createUuid(), QDateTime::currentDateTimeUtc().addDays(-1),
                                      QDateTime::currentDateTimeUtc().addDays(-1), 1, 0, 0, std::nullopt,
                                      {SessionSegment(QDateTime::currentDateTimeUtc().addDays(-1), std::nullopt, 1, 0)}),
                          stored);
    ASSERT_TRUE(writeFile(stored.toLocalFile() + QStringLiteral("/pending-screenshots/0.jpg"), jpeg(40, 30)));
    // Taken once and compared after each failed resume, so damage done in one case would also show
    // in the next. The queued screenshot matters here: a resume that succeeds removes the queue
    // folder, one that fails must not.
    const auto before = snapshot(stored.toLocalFile());

    // Each case is run as a new start and as a resume. newFolderKept counts only for the new
    // start: after a damaged model the session's folder remains, after a missing audio output it
    // does not.
    const struct {
        const char* name;
        std::function<void()> arrange;  // before the state is made
        QString card;
        QString cardBody;
        QString status;
        bool newFolderKept;
    } cases[] = {
        {"damaged model",
         [this] {
             for (int i = 0; i < 2; ++i)  // the load is tried again once after a purge
                 speech->failures.push_back(std::make_exception_ptr(SpeechEngineError(SpeechEngineError::Code::modelDamaged)));
         },
         "Model load failed", "Failed to load whisper.cpp: The speech model file is damaged.", "Model load failed", true},
        {"no audio output", [] {}, "Audio capture failed", "No audio output found for system-audio capture",
         "Error: No audio output found for system-audio capture", false},
    };
    for (const auto& c : cases) {
        for (const bool resuming : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (resuming ? " during a resume" : ""));
            // Declared ahead of the state and released at the end of the round, after
            // state.reset(), so the audio code does not lose its server while the state still
            // exists.
            std::unique_ptr<PrivatePulseServer> server;
            if (QString(c.card) == "Audio capture failed") {
                server = std::make_unique<PrivatePulseServer>();  // no output at all
                ASSERT_TRUE(server->isRunning());
            }
            c.arrange();
            AppState& s = makeSession();
            // Counted after the state is made and before the start, so the difference further down
            // is due to the start alone: one more folder for the damaged model, none for the
            // missing output.
            const int foldersBefore = int(QDir(sessionsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
            if (resuming)
                resume(s.pastSessions().last());
            else
                start();
            EXPECT_FALSE(s.isSessionActive());
            EXPECT_FALSE(s.isLoadingModels());
            EXPECT_FALSE(log->overlayLoading);
            EXPECT_FALSE(log->overlaySessionActive);
            ASSERT_FALSE(s.activeCards().isEmpty());
            EXPECT_EQ(s.activeCards().last().title, c.card);
            EXPECT_EQ(s.activeCards().last().body, c.cardBody);
            EXPECT_TRUE(log->overlayPanel) << "the overlay stays with the card";
            EXPECT_EQ(s.statusMessage(), c.status);
            EXPECT_FALSE(s.currentSessionDir());
            EXPECT_FALSE(s.currentSessionMetadata());
            // The lock may be let go a little after the start has returned, so this waits for
            // zero. A rollback that forgot it would keep the machine awake.
            EXPECT_TRUE(waitUntil([&] { return logind->held() == 0; }));
            const int foldersAfter = int(QDir(sessionsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
            if (resuming)
                EXPECT_EQ(snapshot(stored.toLocalFile()), before) << "the stored session is untouched";
            else
                EXPECT_EQ(foldersAfter, foldersBefore + (c.newFolderKept ? 1 : 0));
            // The state goes before its folders are removed below and before the next round makes
            // another, so two states do not share one sessions root.
            state.reset();
            if (!resuming && c.newFolderKept) {
                // The new folder holds only its "screenshots" folder; remove it for the next case.
                for (const SessionSummary& summary : SessionManager(sessionsRoot()).listSessions())
                    if (summary.directoryURL != stored)
                        QDir(summary.directoryURL.toLocalFile()).removeRecursively();
            }
        }
    }
}

TEST_F(SessionTest, MicrophoneProblemsLeaveASessionOnSystemAudio)
{
    {
        // A server with an output but no microphone.
        PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=speaker")});
        // Checked before the state is made: if this server did not run, the missing microphone
        // would not be what the test sees.
        ASSERT_TRUE(server.isRunning());
        AppState& s = makeSession();
        start();
        EXPECT_TRUE(s.isSessionActive());
        EXPECT_EQ(s.statusMessage(), "Capturing audio (no mic)...");
        EXPECT_EQ(s.runningTranscriptionLoops(), 2) << "the microphone loop runs on an empty buffer";
        s.stopSession();
        // Ends the state while the server it captured from is still alive; the server stops at the
        // end of this block.
        state.reset();
    }
    // A chosen microphone that is not there: the default input is used.
    defaults->set(SettingsStore::Key::selectedMicDeviceUID, "unplugged-mic");
    AppState& s = makeSession();
    start();
    EXPECT_EQ(s.statusMessage(), "Capturing audio + mic...");
    EXPECT_TRUE(s.micCaptureManager().isCapturing());
    s.stopSession();
}

// Round N stops the start after N turns of the event loop, until a round finds the start
// finished: every point at which the start waits is visited, however many turns it takes. A turn
// is one wake-up of the loop; a 1 ms ticker keeps turns coming while the start waits on other
// threads, so no wait is passed over in one step.
TEST_F(SessionTest, AStopAtAnyPointOfTheStartLeavesNothingRunning)
{
    // Makes the scripted speech take time, so that the start really waits there and some rounds
    // stop it in the middle of that wait.
    speech->delay = std::chrono::milliseconds(15);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    ticker.start();
    constexpr int maxTurns = 20000;  // far more than a start takes; ends a start that never ends
    bool finished = false;
    int turns = 0;
    for (; !finished && turns < maxTurns; ++turns) {
        AppState& s = makeSession();
        // Shared with the coroutine below, which may set it long after the call that started it
        // has returned.
        auto outcome = std::make_shared<bool>(false);
        // The state and the flag are parameters and not captures. Parameters live in the
        // coroutine's frame, while captures live in the lambda object, which is gone at the end of
        // this statement although the coroutine is still suspended.
        [](AppState& st, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            auto starting = st.startSession();
            co_await starting;
            *done = true;
        }(s, outcome);
        // Round 0 stops the start at its first wait, round 5 after five turns. The loop leaves
        // early when the start finishes, since nothing would be left to interrupt.
        for (int turn = 0; turn < turns && !*outcome; ++turn)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Read before the stop. The stop makes an interrupted start return as well and so sets the
        // flag, and reading it afterwards would end the test after round 0.
        finished = *outcome;
        s.stopSession();
        const std::string where = "stopped after " + std::to_string(turns) + " turns";
        // The suspended coroutine holds a reference to the state, so it has to return before
        // state.reset() further down.
        ASSERT_TRUE(waitUntil([&] { return *outcome; })) << "the start returns, " << where;
        expectNothingRunning(where);
        EXPECT_EQ(s.statusMessage(), "Session ended") << where;
        // Even a start stopped at its first wait leaves a complete saved session. The entry is
        // this round's own, because the sessions root is emptied after each round.
        EXPECT_EQ(filesIn(s.pastSessions().first().directoryURL.toLocalFile()), kSessionFiles) << where;
        // An EXPECT that fails does not leave the test, so without this the same failure could be
        // repeated for thousands of rounds.
        if (HasFailure())
            break;
        state.reset();
        QDir(sessionsRoot()).removeRecursively();
    }
    // Fails only when the turns ran out. A round that broke off has already reported its own
    // failure.
    EXPECT_TRUE(finished || HasFailure()) << "the start did not end within " << maxTurns << " turns";
}

TEST_F(SessionTest, ATranscriptionThatEndsLateStaysWithItsOwnSession)
{
    AppState& s = makeSession();
    speech->script->fallback = [] { return QStringList {QString()}; };  // silence says nothing

    // Held while the session stops: its line still reaches the transcript on screen.
    // Held while the session stops and a new one starts: it stays out of the new session.
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "stop and restart" : "stop");
        start();
        {
            std::lock_guard lock(speech->script->mutex);
            // Set under the script's lock together with the outcome, so a transcription call
            // cannot see one without the other.
            speech->script->holding = true;
            speech->script->outcomes.push_back([] { return QStringList {QStringLiteral("late words")}; });
        }
        feed(s.audioCaptureManager().bufferManagerRef());
        // Polled with tryAcquire and not with a blocking acquire, which would stop the event loop
        // that the session needs in order to send audio to the engine.
        ASSERT_TRUE(waitUntil([&] { return speech->script->entered.tryAcquire(); }));
        {
            std::lock_guard lock(speech->script->mutex);
            // Lets later calls through. The call that has already entered goes on waiting for the
            // gate, while a session started below can transcribe without being held.
            speech->script->holding = false;
        }
        s.stopSession();
        if (restart)
            start();
        // Counted after the stop or restart and before the gate opens, so the held call alone can
        // account for a difference: one more line after a plain stop, none after a restart.
        const qsizetype lines = s.transcriptLines().size();
        speech->script->gate.release();
        const auto arrived = [&] {
            return std::any_of(s.transcriptLines().cbegin(), s.transcriptLines().cend(),
                               [](const TranscriptLine& l) { return l.text == "late words"; });
        };
        // An absence has no event to wait for. The condition is always false, so the wait runs its
        // full 400 ms with the event loop turning, and its result is of no interest.
        if (restart)
            waitUntil([] { return false; }, 400);   // where the words would have gone by now
        else
            EXPECT_TRUE(waitUntil(arrived));
        EXPECT_EQ(arrived(), !restart);
        EXPECT_EQ(s.transcriptLines().size(), restart ? lines : lines + 1);
        s.stopSession();
    }
}

TEST_F(SessionTest, TranscriptionOutcomes)
{
    // The middle two rows throw the same exception type and differ only in the text: "boom" is an
    // error that the session survives, while a text that names the tokenizer is treated like a
    // damaged model and ends it.
    const struct {
        const char* name;
        std::function<void(SpeechScript&)> script;
        QString card;       // empty: none
        bool endsSession;
    } cases[] = {
        {"empty text", [](SpeechScript& sc) { sc.say(QString()); }, {}, false},
        {"failure", [](SpeechScript& sc) { sc.fail(std::runtime_error("boom")); }, "Transcription error", false},
        {"tokenizer text", [](SpeechScript& sc) { sc.fail(std::runtime_error("Tokenizer missing")); }, "Model corrupted", true},
        {"damaged model", [](SpeechScript& sc) { sc.fail(SpeechEngineError(SpeechEngineError::Code::modelDamaged)); },
         "Model corrupted", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(sessionsRoot()).removeRecursively();
        // A new factory for each case, set up before the state is made, so the call count starts
        // at zero and no outcome left from the case before is played.
        speech = std::make_shared<ScriptedSpeechFactory>(log);
        speech->script->fallback = [] { return QStringList {QString()}; };
        c.script(*speech->script);
        AppState& s = makeSession();
        start();
        ASSERT_TRUE(s.isSessionActive());
        const QString folder = s.currentSessionDir()->toLocalFile();
        feed(s.audioCaptureManager().bufferManagerRef());
        // Waits until the engine has been asked, as otherwise the "empty text" case could pass
        // simply because nothing had been transcribed yet.
        ASSERT_TRUE(waitUntil([&] { return speech->script->callCount() >= 1; }));
        if (c.card.isEmpty())
            waitUntil([] { return false; }, 300);   // where a line or a card would have shown by now
        else
            EXPECT_TRUE(waitUntil([&] { return !s.activeCards().isEmpty() && s.isSessionActive() == !c.endsSession; }));
        EXPECT_TRUE(s.transcriptLines().isEmpty());
        if (c.card.isEmpty()) {
            EXPECT_TRUE(s.activeCards().isEmpty());
        } else {
            ASSERT_EQ(s.activeCards().size(), 1);
            EXPECT_EQ(s.activeCards().first().title, c.card);
            EXPECT_TRUE(log->overlayPanel);
        }
        EXPECT_EQ(s.isSessionActive(), !c.endsSession);
        if (c.endsSession) {
            EXPECT_EQ(s.statusMessage(), "Model corrupted");
            EXPECT_EQ(s.activeCards().first().body, "Model files corrupted. Please quit and restart the app to re-download.");
            EXPECT_EQ(filesIn(folder), kSessionFiles) << "the session is saved";
            EXPECT_EQ(s.pastSessions().size(), 1);
            expectNothingRunning("after damaged model files");
            // A new start shows that the ended session left nothing that blocks it. Two loops are
            // the expected number; a loop surviving from the damaged session would make it three.
            start();
            EXPECT_TRUE(s.isSessionActive());
            EXPECT_EQ(s.runningTranscriptionLoops(), 2) << "the next session runs its own two loops only";
        } else {
            EXPECT_EQ(s.runningTranscriptionLoops(), 2);
        }
        s.stopSession();
        state.reset();
    }
}

TEST_F(SessionTest, ResumeContinuesTheStoredSessionInANewSegment)
{
    // A stored session: lines with a card placeholder and a card line, two cards of one title,
    // a memory whose index is stale, and a queue of screenshots with stray entries.
    SessionManager sessions(sessionsRoot());
    // Built from whole seconds, so comparing these times after they have been written and read
    // back does not depend on how fractions of a second are stored.
    const QDateTime began = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
    const QUrl stored = sessions.createSession(began);
    const QString folder = stored.toLocalFile();
    // The two cards have the same title but are separate cards, so linking by title alone has to
    // choose between them.
    const InsightCard first = card(QStringLiteral("Budget")), twin = card(QStringLiteral("Budget"));
    // Each line tests one rule of linking: index 1 is a card line with a matching title, index 2 a
    // card line whose title belongs to no card, index 3 has the matching title but was spoken.
    sessions.saveTranscriptJSON({line(Speaker::remote, QStringLiteral("hello")), line(Speaker::card, QStringLiteral("Budget")),
                                 line(Speaker::card, QStringLiteral("Card generation failed")),
                                 line(Speaker::local, QStringLiteral("Budget"))},
                                stored);
    sessions.saveCards({first, twin}, stored);
    // lastEvaluatedLineIndex is left as a new memory has it. The resume has to move it to 4, the
    // number of restored lines, or the old talk would be evaluated again.
    SessionMemory memory;
    memory.brief = QStringLiteral("the brief");
    memory.newFacts = {QStringLiteral("f1")};
    memory.lastCardFiredAt = began.addSecs(60);
    sessions.saveSessionMemory(memory, stored);
    sessions.saveMetadata(SessionData(QUuid::createUuid(), began, began.addSecs(600), 4, 2, 0, QStringLiteral("Weekly"),
                                      {SessionSegment(began, began.addSecs(600), 4, 2)}),
                          stored);
    // Different sizes and colours give different bytes, so a swapped order shows in the
    // comparison. 1.jpg is written before 0.jpg, so the order of creation cannot pass for the
    // order of names.
    const QByteArray shotA = jpeg(50, 40, Qt::red), shotB = jpeg(60, 40, Qt::blue);
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/pending-screenshots/1.jpg"), shotB));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/pending-screenshots/0.jpg"), shotA));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/pending-screenshots/notes.txt"), "not an image"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/pending-screenshots/sub")));
    // Neither may block the resume or be read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pending-screenshots/2.jpg")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), folder + QStringLiteral("/pending-screenshots/3.jpg")));

    AppState& s = makeSession();
    ASSERT_EQ(s.pastSessions().size(), 1);
    // Gives the resume a selection to clear, which is checked below.
    s.setSelectedSession(s.pastSessions().first());
    QStringList statuses;
    QObject::connect(&s, &AppState::statusMessageChanged, [&] { statuses << s.statusMessage(); });
    resume(s.pastSessions().first());

    ASSERT_TRUE(s.isSessionActive());
    EXPECT_EQ(statuses, (QStringList {"Resuming session...", "Capturing audio + mic..."}));
    EXPECT_FALSE(s.selectedSession());
    EXPECT_EQ(s.sessionMemory().lastEvaluatedLineIndex, 4) << "restored lines are never evaluated again";
    EXPECT_EQ(s.sessionMemory().brief, "the brief");
    EXPECT_EQ(s.transcriptLines().at(1).linkedCardId, first.id) << "the first card of that title";
    EXPECT_FALSE(s.transcriptLines().at(2).linkedCardId);
    EXPECT_FALSE(s.transcriptLines().at(3).linkedCardId) << "only card lines are linked";
    EXPECT_EQ(s.pendingScreenshots(), (QList<QByteArray> {shotA, shotB})) << "JPEG images only, in name order";
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pending-screenshots"))) << "gone once capture runs";
    EXPECT_EQ(s.activeCards().size(), 2);
    EXPECT_EQ(log->overlayCards.size(), 2);
    EXPECT_EQ(s.triggerEngine().lastCardFiredAt(), memory.lastCardFiredAt);
    ASSERT_TRUE(s.currentSessionMetadata());
    // The stored segment stays as it was and a second one is added, open until the stop. The
    // record on disk afterwards shows the first with its old end time.
    EXPECT_EQ(s.currentSessionMetadata()->segments.size(), 2);
    EXPECT_FALSE(s.currentSessionMetadata()->segments.last().endTime);
    EXPECT_EQ(s.currentSessionDir(), stored);

    s.stopSession();
    auto record = readJson(folder + QStringLiteral("/session.json"));
    ASSERT_EQ(record["segments"].size(), 2u);
    EXPECT_EQ(record["segments"][0]["endTime"], JsonCoding::dateText(began.addSecs(600)));
    // The count covers the whole transcript, restored lines included: no audio was fed in this
    // segment, and it still says 4.
    EXPECT_EQ(record["segments"][1]["transcriptLineCount"], 4);
    EXPECT_EQ(record["displayName"], "Weekly");
    // The queue is written again from memory at the stop, numbered from 0. The stray entries went
    // with the old folder and do not come back.
    EXPECT_EQ(filesIn(folder + QStringLiteral("/pending-screenshots")), (QStringList {"0.jpg", "1.jpg"}));
    EXPECT_EQ(readFile(folder + QStringLiteral("/pending-screenshots/1.jpg")), shotB);

    // A second round through the files that the stop itself wrote: both screenshots return and a
    // third segment is added.
    resume(s.pastSessions().first());
    EXPECT_EQ(s.pendingScreenshots().size(), 2);
    s.stopSession();
    EXPECT_EQ(readJson(folder + QStringLiteral("/session.json"))["segments"].size(), 3u);
}

// An empty queue folder is no queue: it is left as it is, and the resumed queue starts empty.
TEST_F(SessionTest, ResumeLeavesAnEmptyScreenshotQueueFolderInPlace)
{
    SessionManager sessions(sessionsRoot());
    const QDateTime began = QDateTime::currentDateTimeUtc().addDays(-1);
    const QUrl stored = sessions.createSession(began);
    sessions.saveTranscriptJSON({line(Speaker::remote, QStringLiteral("earlier"))}, stored);
    sessions.saveMetadata(SessionData(QUuid::createUuid(), began, began.addSecs(60), 1, 0, 0, std::nullopt,
                                      {SessionSegment(began, began.addSecs(60), 1, 0)}),
                          stored);
    const QString pending = stored.toLocalFile() + QStringLiteral("/pending-screenshots");
    ASSERT_TRUE(QDir().mkpath(pending));

    AppState& s = makeSession();
    resume(s.pastSessions().first());
    ASSERT_TRUE(s.isSessionActive());
    // Capture is the point at which a queue with images loses its folder, so the check that the
    // empty folder is still there means something only once capture runs.
    EXPECT_EQ(s.statusMessage(), "Capturing audio + mic...") << "capture runs";
    EXPECT_TRUE(s.pendingScreenshots().isEmpty());
    EXPECT_TRUE(QFileInfo(pending).isDir());
    s.stopSession();
}

TEST_F(SessionTest, ResumeWithoutATranscriptChangesNothing)
{
    // Makes the folder only. With no transcript inside, the session is listed but there is nothing
    // to continue.
    const QUrl stored = SessionManager(sessionsRoot()).createSession();
    AppState& s = makeSession();
    // A message of the test's own, so that a resume which set a status and did not put it back
    // would be noticed.
    s.setStatusMessage(QStringLiteral("Ready"));
    resume(s.pastSessions().first());
    EXPECT_FALSE(s.isSessionActive());
    EXPECT_EQ(s.statusMessage(), "Ready");
    ASSERT_EQ(s.activeCards().size(), 1) << "the user hears why the resume did nothing";
    EXPECT_EQ(s.activeCards().first().title, "Resume failed");
    EXPECT_TRUE(s.activeCards().first().body.startsWith("Failed to load session: "));
    // The resume gives up before it asks for the sleep lock, so there is none to release.
    EXPECT_TRUE(logind->calls.isEmpty());
    EXPECT_EQ(filesIn(stored.toLocalFile()), QStringList {});
}

TEST_F(SessionTest, SessionFolderThatCannotBeMadeIsReportedAndTriedAgainAtTheStop)
{
    for (const bool fixedMeanwhile : {false, true}) {
        SCOPED_TRACE(fixedMeanwhile ? "root fixed before the stop" : "root still a file");
        // The root may be a folder or, after the first round, a plain file. Each of the two calls
        // removes one of these kinds and leaves the other alone.
        QDir(sessionsRoot()).removeRecursively();
        QFile::remove(sessionsRoot());
        // A file with the name of the root keeps any folder from being made below it. The session
        // still runs, and the failure shows as a card.
        ASSERT_TRUE(writeFile(sessionsRoot(), "a file where the sessions root should be"));
        AppState& s = makeSession();
        start();
        ASSERT_TRUE(s.isSessionActive());
        ASSERT_FALSE(s.activeCards().isEmpty());
        EXPECT_EQ(s.activeCards().first().title, "Session folder failed");
        EXPECT_EQ(s.activeCards().first().body, "A folder could not be created.");
        if (fixedMeanwhile) {
            QFile::remove(sessionsRoot());
            QDir().mkpath(sessionsRoot());
        }
        // Read while the session runs, so the folder made only at the stop can be checked against
        // the time the session began. The comparison is in whole seconds.
        const QDateTime started = s.currentSessionMetadata()->startTime;
        s.stopSession();
        if (fixedMeanwhile) {
            EXPECT_EQ(s.statusMessage(), "Session ended");
            ASSERT_EQ(s.pastSessions().size(), 1);
            EXPECT_EQ(s.pastSessions().first().startTime().toSecsSinceEpoch(), started.toSecsSinceEpoch());
            EXPECT_EQ(filesIn(s.pastSessions().first().directoryURL.toLocalFile()), kSessionFiles);
        } else {
            EXPECT_EQ(s.statusMessage(), "Session ended, but it could not be saved: A folder could not be created.");
        }
        state.reset();
    }
}

// A new session's folder holds no "session.json" before its first stop: a name given to it while
// it runs goes on the running record, shows in the list at once and is saved by the stop or the
// quit; the resume keeps it.
TEST_F(SessionTest, TheRunningNewSessionTakesANameThatItsStopOrQuitSaves)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        QDir(sessionsRoot()).removeRecursively();
        // A run that ended without being saved: its folder has no record either.
        const QUrl unsaved = SessionManager(sessionsRoot()).createSession(QDateTime::currentDateTimeUtc().addDays(-1));
        AppState& s = makeSession();
        start();
        ASSERT_TRUE(s.isSessionActive());
        // The id ties the running record to its entry in the list and later to the record read
        // from disk, so an entry made up from the folder name would not pass.
        const QUuid id = s.currentSessionMetadata()->id;
        {
            // Lives only for this block, so it collects the lines of this one refresh and none
            // from the start.
            const LogLines logged;
            s.refreshPastSessions();
            EXPECT_EQ(logged.startingWith(QStringLiteral("session listed from its folder name")).size(), 1)
                << "only for the folder of the unsaved run";
        }
        ASSERT_EQ(s.pastSessions().size(), 2);
        // A copy, because the rename below changes the list that first() refers to, and the folder
        // is needed again after it.
        const SessionSummary running = s.pastSessions().first();
        EXPECT_EQ(running.id(), id) << "listed as the running record";
        EXPECT_EQ(running.startTime(), s.currentSessionMetadata()->startTime);

        s.renameSession(running, QStringLiteral("Kickoff"));
        EXPECT_FALSE(titles(s.activeCards()).contains(QStringLiteral("Rename Failed")));
        EXPECT_EQ(s.currentSessionMetadata()->displayName, QStringLiteral("Kickoff"));
        ASSERT_EQ(s.pastSessions().size(), 2);
        EXPECT_EQ(s.pastSessions().first().displayName(), QStringLiteral("Kickoff")) << "the list shows it at once";
        EXPECT_EQ(s.pastSessions().first().id(), id);
        EXPECT_EQ(filesIn(running.directoryURL.toLocalFile()), QStringList()) << "nothing written before the stop";
        // Another folder without its record still cannot be renamed.
        s.renameSession(s.pastSessions().at(1), QStringLiteral("Old"));
        EXPECT_EQ(titles(s.activeCards()).count(QStringLiteral("Rename Failed")), 1);
        EXPECT_FALSE(QFileInfo::exists(unsaved.toLocalFile() + QStringLiteral("/session.json")));

        // Both ways out have to save the name, the ordinary stop and the synchronous one used at a
        // quit.
        if (quit)
            s.stopSessionSync();
        else
            s.stopSession();
        // A separate manager reads the folders afresh, so a name that lived only in the state's
        // own list would not be found.
        const QList<SessionSummary> listed = SessionManager(sessionsRoot()).listSessions();
        ASSERT_EQ(listed.size(), 2);
        EXPECT_EQ(listed.first().displayName(), QStringLiteral("Kickoff"));
        EXPECT_EQ(listed.first().id(), id);

        s.refreshPastSessions();
        resume(s.pastSessions().first());
        ASSERT_TRUE(s.isSessionActive());
        EXPECT_EQ(s.currentSessionMetadata()->displayName, QStringLiteral("Kickoff")) << "the resume keeps it";
        s.stopSession();
        EXPECT_EQ(s.pastSessions().first().displayName(), QStringLiteral("Kickoff"));
        state.reset();
    }
}

TEST_F(SessionTest, RenameAndDelete)
{
    AppState& s = makeSession();
    start();
    s.stopSession();

    resume(s.pastSessions().first());
    // Unlike a new session, a resumed one already has its session.json when it is renamed. The
    // stop writes that file again and would undo the new name if the running record had kept the
    // old one.
    s.renameSession(s.pastSessions().first(), QStringLiteral("Kickoff"));
    EXPECT_EQ(s.pastSessions().first().displayName(), QStringLiteral("Kickoff"));
    s.stopSession();
    ASSERT_EQ(s.pastSessions().size(), 1);
    EXPECT_EQ(s.pastSessions().first().displayName(), QStringLiteral("Kickoff")) << "the stop keeps the new name";
    // An empty name removes the display name instead of storing an empty text.
    s.renameSession(s.pastSessions().first(), QString());
    EXPECT_FALSE(s.pastSessions().first().displayName());

    // The running session's folder is never deleted, however its path is written.
    resume(s.pastSessions().first());
    const QString path = s.currentSessionDir()->toLocalFile();
    SessionSummary roundabout = s.pastSessions().first();
    // Gives a path such as ".../sessions/../sessions/./<folder>", which is the same folder in
    // other words. A plain comparison of the two texts would miss that and let the delete through.
    roundabout.directoryURL = QUrl::fromLocalFile(sessionsRoot() + QStringLiteral("/../sessions/./")
                                                  + QFileInfo(path).fileName());
    s.deleteSession(roundabout);
    EXPECT_TRUE(QFileInfo(path).isDir());
    s.stopSession();

    // Selected first, so that the delete has a selection to clear along with the files.
    s.setSelectedSession(s.pastSessions().first());
    s.deleteSession(s.pastSessions().first());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(s.selectedSession());
    EXPECT_TRUE(s.pastSessions().isEmpty());
}

TEST_F(SessionTest, ResumeCompactsALongFactListAndKeepsNotesPinnedMeanwhile)
{
    FakeConverseServer server;
    ASSERT_TRUE(server.start());
    AwsTestFiles aws;
    aws.useStaticProfile();
    aws.pointAt(server);
    SessionManager sessions(sessionsRoot());

    // 50 facts are still left as they are, 51 cause one call. A good reply replaces the pinned
    // facts and empties the new ones; a failed call changes neither. A note pinned during the call
    // stays at the end in both cases.
    const struct {
        int newFacts;
        std::optional<FakeConverseServer::Reply> reply;  // nothing: no call expected
        QStringList pinnedAfter;                         // with a note pinned during the call
        int newFactsAfter;
    } cases[] = {
        {50, std::nullopt, {"kept"}, 50},
        {51, FakeConverseServer::textReply({QStringLiteral("- merged")}), {"merged", "[note] pinned meanwhile"}, 0},
        {51, FakeConverseServer::serviceError(500, QStringLiteral("InternalServerException"), QStringLiteral("down")),
         {"kept", "[note] pinned meanwhile"}, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.newFacts) + (c.reply ? " with a reply" : ""));
        QDir(sessionsRoot()).removeRecursively();
        const QUrl stored = sessions.createSession();
        sessions.saveTranscriptJSON({line(Speaker::remote, QStringLiteral("hello"))}, stored);
        SessionMemory memory;
        memory.brief = QStringLiteral("brief");
        memory.pinnedFacts = {QStringLiteral("kept")};
        for (int i = 0; i < c.newFacts; ++i)
            memory.newFacts << QStringLiteral("fact %1").arg(i);
        sessions.saveSessionMemory(memory, stored);
        const QDateTime t = QDateTime::currentDateTimeUtc();
        sessions.saveMetadata(SessionData(QUuid::createUuid(), t, t, 1, 0, 0, std::nullopt, {}), stored);
        // The server serves all the cases, so its request count keeps growing and only the
        // increase since this point belongs to the current case.
        const qsizetype requestsBefore = server.requests().size();
        if (c.reply) {
            FakeConverseServer::Reply reply = *c.reply;
            // Holds the reply back long enough for the note to be pinned while the call is still
            // open.
            reply.delayMs = 300;
            server.enqueue(reply);
        }

        AppState& s = makeSession();
        // Started but not yet awaited: the resume runs until its first wait, which lets the test
        // act in the middle of it. awaitTask finishes it further down.
        auto resuming = s.resumeSession(s.pastSessions().first());
        if (c.reply) {
            // Once the request has reached the server, the stored facts have been loaded and sent.
            // A note added now cannot be part of what the model merges, so the resume has to carry
            // it over itself.
            ASSERT_TRUE(server.waitForRequests(int(requestsBefore) + 1));
            SessionMemory pinned = s.sessionMemory();  // a note arrives while the model works
            pinned.pinnedFacts << QStringLiteral("[note] pinned meanwhile");
            s.setSessionMemory(pinned);
        }
        awaitTask(std::move(resuming));
        ASSERT_TRUE(s.isSessionActive());
        EXPECT_EQ(server.requests().size(), requestsBefore + (c.reply ? 1 : 0));
        EXPECT_EQ(s.sessionMemory().pinnedFacts, c.pinnedAfter);
        EXPECT_EQ(s.sessionMemory().newFacts.size(), c.newFactsAfter);
        EXPECT_EQ(s.sessionMemory().brief, "brief");
        EXPECT_EQ(s.sessionMemory().lastEvaluatedLineIndex, 1);
        s.stopSession();
        state.reset();
    }
}

TEST_F(SessionTest, UnreadableFilesOfAResumedSessionAreKeptAsideAndTheStopSaysSo)
{
    SessionManager sessions(sessionsRoot());
    const QUrl stored = sessions.createSession(QDateTime::currentDateTimeUtc().addSecs(-600));
    sessions.saveTranscriptJSON({line(Speaker::remote, QStringLiteral("hello"))}, stored);
    const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(-600);
    sessions.saveMetadata(SessionData(QUuid::createUuid(), t, t, 1, 0, 0, std::nullopt, {}), stored);
    // JSON cut off in the middle of an object, so it cannot be parsed. The transcript is intact,
    // and the session can therefore still be resumed.
    ASSERT_TRUE(writeFile(stored.toLocalFile() + QStringLiteral("/cards.json"), "[{\"broken\""));

    AppState& s = makeSession();
    resume(s.pastSessions().first());
    ASSERT_TRUE(s.isSessionActive());
    s.stopSession();
    EXPECT_EQ(s.statusMessage(), "Session ended; unreadable files kept aside in the session folder");
    // Matched with a wildcard because the ending of the name is chosen at run time. Exactly one
    // such file is expected, with the broken bytes unchanged.
    const QStringList kept = QDir(stored.toLocalFile()).entryList({QStringLiteral("cards.json.unreadable-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(stored.toLocalFile() + QLatin1Char('/') + kept.first()), "[{\"broken\"");

    // The first stop wrote a readable cards.json, so nothing is set aside this time. The file kept
    // from before must not bring the message back.
    resume(s.pastSessions().first());
    s.stopSession();
    EXPECT_EQ(s.statusMessage(), "Session ended") << "reported once";
}

// An interval the trigger loop cannot wait between its turns (below a second, or beyond what a
// timer takes) runs the session at the default minute instead of spinning on the UI thread.
TEST_F(SessionTest, AnIntervalTheLoopCannotWaitRunsAtTheDefault)
{
    AppState& s = makeSession();
    // 0 and -5 are below a second, and 1 << 40 is 1099511627776 seconds, far more milliseconds
    // than a 32-bit timer interval holds. The 7 shows that a usable value is kept and not replaced
    // by 60 as well.
    for (const std::int64_t stored : {std::int64_t(0), std::int64_t(-5), std::int64_t(1) << 40, std::int64_t(7)}) {
        SCOPED_TRACE(stored);
        // The same state is used for all the values, so each start has to read the setting again.
        defaults->set(SettingsStore::Key::triggerIntervalSeconds, stored);
        start();
        ASSERT_TRUE(s.isSessionActive());
        EXPECT_EQ(s.triggerIntervalSeconds(), stored == 7 ? 7 : 60);
        s.stopSession();
        expectNothingRunning("after the stop");
    }
}
