// The manager's own rules (model names, decoding options, loading with retry, requests during a
// load, text cleaning, threads) against a scripted engine factory.
#include "audio/TranscriptionError.h"
#include "audio/TranscriptionManager.h"
#include "platform/whisper/SpeechEngineError.h"
#include "core/SerialWorker.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

using namespace kestu;
using kestu::test::awaitTask;

namespace {

// Notes the options and the thread of each decode before it runs the reply, so a reply that throws
// still leaves its record. The vectors have no lock: the tests read them only after awaiting the
// decode that filled them.
class ScriptedEngine : public SpeechEngine {
public:
    std::function<QStringList(const std::vector<float>&)> reply = [](const std::vector<float>&) {
        return QStringList {QStringLiteral("text")};
    };
    std::vector<SpeechDecodingOptions> options;
    std::vector<std::thread::id> threads;

    QStringList transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& o) override
    {
        options.push_back(o);
        threads.push_back(std::this_thread::get_id());
        return reply(samples);
    }
};

// Each creation takes the next scripted outcome: an error to throw, or (when none is left) a
// new ScriptedEngine. A gate, when set, holds a creation until the test opens it.
class ScriptedFactory : public SpeechEngineFactory {
public:
    std::vector<SpeechEngineConfiguration> configurations;
    // Sampled at each creation, so a second attempt shows whether the models folder was removed
    // after the first one failed.
    std::vector<bool> modelsFolderExisted;
    std::deque<std::exception_ptr> failures;
    // Shared with whoever asked for the engine, which lets a test change the reply after loading.
    // It is null until a creation has succeeded, so tests load before they touch it.
    std::shared_ptr<ScriptedEngine> lastEngine;
    std::optional<QFuture<void>> gate;
    QString modelsFolder;

    QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration configuration,
                                                            std::shared_ptr<SerialWorker>) override
    {
        // Recorded ahead of the gate and the failures, so held and failed attempts count as well.
        // The size of this list is therefore the number of loads tried.
        configurations.push_back(configuration);
        modelsFolderExisted.push_back(QFileInfo::exists(modelsFolder));
        // With an unfinished gate the coroutine suspends here and control returns to the caller,
        // which is how a test gets a load that is still under way.
        if (gate)
            co_await *gate;
        // One failure is used up per creation: with one queued, the first attempt fails and the
        // second succeeds. The local copy keeps the exception alive once it has left the queue.
        if (!failures.empty()) {
            auto failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
        lastEngine = std::make_shared<ScriptedEngine>();
        co_return std::shared_ptr<SpeechEngine>(lastEngine);  // QCoro moves from a named value
    }
};

std::exception_ptr engineFailure(SpeechEngineError::Code code, const QString& detail)
{
    return std::make_exception_ptr(SpeechEngineError(code, detail));
}

// The member order matters: the manager is built from the base folder and the factory, so both
// must be declared before it.
struct Fixture {
    QString base = kestu::test::home() + QStringLiteral("/Kestu");
    std::shared_ptr<ScriptedFactory> factory = std::make_shared<ScriptedFactory>();
    TranscriptionManager manager {base, factory};

    // Runs after the manager has been constructed, which is early enough because the factory reads
    // this folder only when it creates an engine.
    Fixture() { factory->modelsFolder = base + QStringLiteral("/models"); }
};

// One second of silence at 16 kHz. The scripted replies never look at the samples, so the content
// does not matter.
const std::vector<float> kChunk(16000, 0.0f);

} // namespace

// Names are compared whole and with their case: "TINY" and "../tiny" are not "tiny" and end up as
// "base", as does an empty name.
TEST(TranscriptionManager, ModelNamesOutsideTheListBecomeBase)
{
    const std::vector<std::pair<QString, QString>> cases {
        {QStringLiteral("large"), QStringLiteral("base")},
        {QString(), QStringLiteral("base")},
        {QStringLiteral("../tiny"), QStringLiteral("base")},
        {QStringLiteral("TINY"), QStringLiteral("base")},
        {QStringLiteral("large-v3-turbo"), QStringLiteral("large-v3-turbo")},
        {QStringLiteral("small.en"), QStringLiteral("small.en")},
        {QStringLiteral("tiny"), QStringLiteral("tiny")},
    };
    for (const auto& [given, loaded] : cases) {
        Fixture f;
        f.manager.setModel(given);
        awaitTask(f.manager.preload());
        // Stops here if the count is wrong, since the checks below read the first entry.
        ASSERT_EQ(f.factory->configurations.size(), 1u) << given.toStdString();
        EXPECT_EQ(f.factory->configurations[0].model, loaded) << given.toStdString();
        EXPECT_EQ(f.factory->configurations[0].downloadBase, f.base);
        EXPECT_TRUE(f.factory->configurations[0].download);
    }
}

// The number of engine creations stands for the number of loads: setting the same name again adds
// none, while a new name or an unload makes the next request load.
TEST(TranscriptionManager, SameModelKeepsTheEngineAndAnotherReloads)
{
    Fixture f;
    f.manager.setModel(QStringLiteral("tiny"));
    awaitTask(f.manager.preload());
    f.manager.setModel(QStringLiteral("tiny"));
    awaitTask(f.manager.preload());
    EXPECT_EQ(f.factory->configurations.size(), 1u);

    f.manager.setModel(QStringLiteral("small"));
    awaitTask(f.manager.transcribe(kChunk));  // loads the new model on demand
    ASSERT_EQ(f.factory->configurations.size(), 2u);
    EXPECT_EQ(f.factory->configurations[1].model, QStringLiteral("small"));

    // The model name is unchanged here, so the third creation comes from the unload alone.
    f.manager.unload();
    awaitTask(f.manager.preload());
    EXPECT_EQ(f.factory->configurations.size(), 3u);
}

TEST(TranscriptionManager, DecodingOptionsFollowTheLanguage)
{
    // Only the exact code "auto" turns detection on, and it then leaves the language unset. Any
    // other code, even an empty one, is handed over as the language with detection off.
    struct Case {
        QString code;
        std::optional<QString> language;
        bool detect;
    };
    const std::vector<Case> cases {
        {QStringLiteral("auto"), std::nullopt, true},
        {QStringLiteral("en"), QStringLiteral("en"), false},
        {QStringLiteral("de"), QStringLiteral("de"), false},
        {QStringLiteral("Auto"), QStringLiteral("Auto"), false},  // passed on unchecked
        {QString(), QString(), false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.manager.setLanguage(c.code);
        awaitTask(f.manager.transcribe(kChunk));
        ASSERT_EQ(f.factory->lastEngine->options.size(), 1u);
        const SpeechDecodingOptions& o = f.factory->lastEngine->options[0];
        // Compares optionals, so for the empty code an unset language would fail: the expected
        // value is a language that is present but empty.
        EXPECT_EQ(o.language, c.language) << c.code.toStdString();
        EXPECT_EQ(o.detectLanguage, c.detect) << c.code.toStdString();
        // The rest does not depend on the language.
        EXPECT_FALSE(o.translate);
        EXPECT_EQ(o.temperature, 0.0f);
        EXPECT_FLOAT_EQ(o.temperatureIncrementOnFallback, 0.2f);
        EXPECT_FALSE(o.withoutTimestamps);
        EXPECT_FALSE(o.wordTimestamps);
        EXPECT_FALSE(o.maxInitialTimestamp.has_value());
        EXPECT_TRUE(o.promptTokens.empty());
        EXPECT_FALSE(o.suppressBlank);
        EXPECT_FLOAT_EQ(o.compressionRatioThreshold, 2.4f);
        EXPECT_FLOAT_EQ(o.logProbThreshold, -1.0f);
        EXPECT_FLOAT_EQ(o.noSpeechThreshold, 0.6f);
    }
}

TEST(TranscriptionManager, FailedLoadIsRetriedOnceAfterPurgingTheModelCache)
{
    // First load fails, the second succeeds: loaded, no error, the cache was emptied between.
    {
        Fixture f;
        // Makes the models folder exist before the first attempt. Without this file the first
        // sample would be false too, and the purge could not be seen.
        ASSERT_TRUE(kestu::test::writeFile(f.factory->modelsFolder + QStringLiteral("/ggml-base.bin"), "junk"));
        f.factory->failures.push_back(engineFailure(SpeechEngineError::Code::modelDamaged, QStringLiteral("first")));
        awaitTask(f.manager.preload());
        // The folder was there for the first attempt and gone by the second, so the purge happened
        // between them.
        EXPECT_EQ(f.factory->modelsFolderExisted, (std::vector<bool> {true, false}));
        EXPECT_EQ(awaitTask(f.manager.transcribe(kChunk)), QStringLiteral("text"));
        EXPECT_EQ(f.factory->configurations.size(), 2u);
    }
    // Both fail: the second error is thrown, and the manager is no longer loading, so the next
    // request starts a new load.
    {
        Fixture f;
        f.factory->failures.push_back(engineFailure(SpeechEngineError::Code::modelDamaged, QStringLiteral("first")));
        // Two queued failures cover the first attempt and its only retry. The queue is then empty,
        // so a third creation succeeds.
        f.factory->failures.push_back(engineFailure(SpeechEngineError::Code::modelDownloadFailed, QStringLiteral("second")));
        try {
            awaitTask(f.manager.preload());
            FAIL() << "the load did not fail";
        } catch (const SpeechEngineError& e) {
            EXPECT_EQ(e.code(), SpeechEngineError::Code::modelDownloadFailed);
            EXPECT_EQ(e.detail(), QStringLiteral("second"));
        }
        EXPECT_EQ(f.factory->configurations.size(), 2u);
        // The failed load left no engine, so this request starts a load of its own, which is the
        // third creation counted below.
        EXPECT_EQ(awaitTask(f.manager.transcribe(kChunk)), QStringLiteral("text"));
        EXPECT_EQ(f.factory->configurations.size(), 3u);
    }
}

TEST(TranscriptionManager, RequestsDuringALoadDoNotWaitForIt)
{
    Fixture f;
    QPromise<void> gate;
    // Started but not finished, the future keeps the engine creation suspended until the test
    // calls finish().
    gate.start();
    f.factory->gate = gate.future();

    // The call runs as far as the gate and comes back with a task that is not ready. Everything up
    // to finish() happens during this load.
    auto load = f.manager.preload();
    ASSERT_FALSE(load.isReady());

    auto second = f.manager.preload();
    EXPECT_TRUE(second.isReady());  // returns at once, without error
    awaitTask(std::move(second));

    // Unlike a second preload, a transcription cannot succeed without an engine, so it fails at
    // once instead of waiting or starting another load.
    try {
        awaitTask(f.manager.transcribe(kChunk));
        FAIL() << "transcribe did not fail during the load";
    } catch (const TranscriptionError& e) {
        EXPECT_EQ(e.code(), TranscriptionError::Code::modelNotLoaded);
        EXPECT_FALSE(e.description().isEmpty());
    }
    f.manager.unload();  // no engine yet: changes nothing, the load goes on
    // Still ready at once, so the unload did not end the loading state; otherwise this call would
    // have started a second creation and hung at the gate.
    EXPECT_TRUE(f.manager.preload().isReady());

    gate.finish();
    awaitTask(std::move(load));
    EXPECT_EQ(awaitTask(f.manager.transcribe(kChunk)), QStringLiteral("text"));
    // Three preloads, an unload and two transcriptions led to a single creation.
    EXPECT_EQ(f.factory->configurations.size(), 1u);
}

TEST(TranscriptionManager, ResultTextIsTrimmedAndBlankMarkersRemoved)
{
    // The markers go first, then the white space at both ends: " Hello [BLANK_AUDIO] " becomes
    // "Hello". Inner spaces are kept, so "a [BLANK_AUDIO] b" ends with two spaces between the
    // letters. Only the first result is used, and an empty list gives empty text.
    const std::vector<std::pair<QStringList, QString>> cases {
        {{QStringLiteral("[BLANK_AUDIO]")}, QString()},
        {{QStringLiteral(" Hello [BLANK_AUDIO] ")}, QStringLiteral("Hello")},
        {{QStringLiteral("\n\t[BLANK_AUDIO] Hi there [BLANK_AUDIO]\n")}, QStringLiteral("Hi there")},
        {{QStringLiteral("a [BLANK_AUDIO] b")}, QStringLiteral("a  b")},
        {{}, QString()},
        {{QStringLiteral(" first "), QStringLiteral("second")}, QStringLiteral("first")},
    };
    for (const auto& [results, expected] : cases) {
        Fixture f;
        // The engine must exist before its reply can be replaced.
        awaitTask(f.manager.preload());
        f.factory->lastEngine->reply = [results = results](const std::vector<float>&) { return results; };
        EXPECT_EQ(awaitTask(f.manager.transcribe(kChunk)), expected) << results.join(QLatin1Char('|')).toStdString();
    }
}

TEST(TranscriptionManager, EngineErrorsReachTheCaller)
{
    Fixture f;
    awaitTask(f.manager.preload());
    f.factory->lastEngine->reply = [](const std::vector<float>&) -> QStringList {
        throw SpeechEngineError(SpeechEngineError::Code::transcriptionFailed, QStringLiteral("rc -6"));
    };
    // An error thrown while decoding keeps its type on the way through the manager to the awaiting
    // caller.
    EXPECT_THROW(awaitTask(f.manager.transcribe(kChunk)), SpeechEngineError);
    // The engine stays loaded.
    f.factory->lastEngine->reply = [](const std::vector<float>&) { return QStringList {QStringLiteral("ok")}; };
    EXPECT_EQ(awaitTask(f.manager.transcribe(kChunk)), QStringLiteral("ok"));
    // The count is still one, so the failed decode did not cause a reload.
    EXPECT_EQ(f.factory->configurations.size(), 1u);
}

TEST(TranscriptionManager, TwoManagersDecodeInParallelOffTheUiThread)
{
    // Each engine waits (up to 10 s) until both are decoding at the same time.
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex and never lowered, so a decode that has seen the other one arrive
    // cannot lose sight of it again.
    int decoding = 0;
    // The first decode to arrive waits with the lock released; the second raises the count to 2
    // and wakes it. Were the decodes run one after the other, the first would time out and answer
    // "alone", while the second would find the count at 2 already.
    auto meet = [&](const std::vector<float>&) {
        std::unique_lock lock(mutex);
        ++decoding;
        changed.notify_all();
        const bool together = changed.wait_for(lock, std::chrono::seconds(10), [&] { return decoding >= 2; });
        return QStringList {together ? QStringLiteral("together") : QStringLiteral("alone")};
    };

    Fixture a, b;
    awaitTask(a.manager.preload());
    awaitTask(b.manager.preload());
    // Each engine gets its own copy of the lambda, but the captured references lead both to the
    // same counter, mutex and condition.
    a.factory->lastEngine->reply = meet;
    b.factory->lastEngine->reply = meet;

    // Both decodes must be started before either is awaited, or they could never meet.
    auto first = a.manager.transcribe(kChunk);
    auto second = b.manager.transcribe(kChunk);
    EXPECT_EQ(awaitTask(std::move(first)), QStringLiteral("together"));
    EXPECT_EQ(awaitTask(std::move(second)), QStringLiteral("together"));

    const auto ui = std::this_thread::get_id();
    ASSERT_EQ(a.factory->lastEngine->threads.size(), 1u);
    ASSERT_EQ(b.factory->lastEngine->threads.size(), 1u);
    EXPECT_NE(a.factory->lastEngine->threads[0], ui);
    EXPECT_NE(b.factory->lastEngine->threads[0], ui);
    // Different threads for the two engines: the managers do not share one decoding thread.
    EXPECT_NE(a.factory->lastEngine->threads[0], b.factory->lastEngine->threads[0]);
}

TEST(TranscriptionManager, RequestsAwaitedWhenTheManagerGoesEndWithoutIt)
{
    // The managers below are held by pointer instead of through Fixture, so that each can be
    // destroyed while its request is still running.
    const QString base = kestu::test::home() + QStringLiteral("/Kestu");
    // A load the factory holds.
    {
        auto factory = std::make_shared<ScriptedFactory>();
        QPromise<void> gate;
        gate.start();
        factory->gate = gate.future();
        auto manager = std::make_unique<TranscriptionManager>(base, factory);
        // Starts the task without blocking and keeps its outcome in an object the test can poll,
        // as the manager has to go before the task ends.
        const auto load = kestu::test::startTask(manager->preload());
        // The order is the point: the manager goes while the creation is held, and only then does
        // the gate open. The load must still end, and without an error.
        manager.reset();
        gate.finish();
        ASSERT_TRUE(kestu::test::waitUntil([&] { return load->done; }));
        EXPECT_FALSE(load->error);
    }
    // A decode the engine holds: the manager does not wait for it, and its text still arrives.
    {
        auto factory = std::make_shared<ScriptedFactory>();
        auto manager = std::make_unique<TranscriptionManager>(base, factory);
        awaitTask(manager->preload());
        std::promise<void> release;
        // A shared future can be copied, which the lambda needs in order to be stored in a
        // std::function.
        std::shared_future<void> held = release.get_future().share();
        std::atomic<bool> decoded = false;
        factory->lastEngine->reply = [held, &decoded](const std::vector<float>&) {
            // The limit lets the decode end even if the release never comes.
            held.wait_for(std::chrono::seconds(10));
            decoded = true;
            return QStringList {QStringLiteral("late text")};
        };
        const auto decode = kestu::test::startTask(manager->transcribe(kChunk));
        manager.reset();
        // Still false, so destroying the manager returned while the engine was held. A destructor
        // that waited for the decode would have found it true.
        EXPECT_FALSE(decoded);
        release.set_value();
        ASSERT_TRUE(kestu::test::waitUntil([&] { return decode->done; }));
        ASSERT_FALSE(decode->error);
        EXPECT_EQ(*decode->value, QStringLiteral("late text"));
    }
}
