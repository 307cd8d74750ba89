#pragma once
// A speech engine whose answers the test writes: each transcription of a chunk with sound in it
// takes the next scripted outcome (a text or an error) and can be held at a gate until the test
// lets it go; the factory logs every engine it makes and can fail or hold a creation.
#include "FakePanels.h"
#include "audio/AudioBufferManager.h"
#include "core/SerialWorker.h"
#include "platform/whisper/SpeechEngine.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QPromise>
#include <QSemaphore>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestu::test {

// What the engines answer; shared with their worker threads.
struct SpeechScript {
    std::mutex mutex;
    // Only chunks with sound in them (what the test feeds) are scripted: a quiet chunk (the test
    // world's idle microphone, running beside the source the test feeds) is answered by the
    // fallback and neither counted, held nor given an outcome, so a script reaches the chunk it
    // was written for whichever source is transcribed first.
    std::deque<std::function<QStringList()>> outcomes;  // one per transcription, first in first out
    std::function<QStringList()> fallback = [] { return QStringList {QStringLiteral("hello there")}; };
    int calls = 0;
    bool holding = false;       // transcriptions wait at the gate while set
    QSemaphore gate;            // one release lets one held transcription go
    QSemaphore entered;         // released when a transcription starts

    void say(const QString& text)
    {
        std::lock_guard lock(mutex);
        outcomes.push_back([text] { return QStringList {text}; });
    }
    template<typename E>
    void fail(E error)
    {
        std::lock_guard lock(mutex);
        outcomes.push_back([error]() -> QStringList { throw error; });
    }
    int callCount()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class ScriptedSpeechEngine final : public SpeechEngine {
public:
    explicit ScriptedSpeechEngine(std::shared_ptr<SpeechScript> script) : m_script(std::move(script)) {}

    QStringList transcribe(const std::vector<float>& samples, const SpeechDecodingOptions&) override
    {
        std::function<QStringList()> outcome;
        bool hold = false;
        {
            std::lock_guard lock(m_script->mutex);
            if (AudioBufferManager::rms(samples) < 0.01f)
                return m_script->fallback();
            ++m_script->calls;
            hold = m_script->holding;
            if (!m_script->outcomes.empty()) {
                outcome = std::move(m_script->outcomes.front());
                m_script->outcomes.pop_front();
            } else {
                outcome = m_script->fallback;
            }
        }
        m_script->entered.release();
        if (hold)
            m_script->gate.acquire();
        return outcome();
    }

private:
    std::shared_ptr<SpeechScript> m_script;
};

class ScriptedSpeechFactory final : public SpeechEngineFactory {
public:
    explicit ScriptedSpeechFactory(std::shared_ptr<PanelLog> log = {}) : m_log(std::move(log)) {}

    std::shared_ptr<SpeechScript> script = std::make_shared<SpeechScript>();
    std::deque<std::exception_ptr> failures;         // next creations fail with these
    std::optional<QFuture<void>> gate;               // holds every creation while set
    std::chrono::milliseconds delay {0};             // every creation takes this long
    std::vector<std::weak_ptr<SpeechEngine>> made;
    int creations = 0;

    // Engines made and still held by someone (a loaded manager, or a decode in flight).
    int liveEngines() const
    {
        int live = 0;
        for (const auto& engine : made)
            live += engine.expired() ? 0 : 1;
        return live;
    }

    QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration configuration,
                                                            std::shared_ptr<SerialWorker>) override
    {
        ++creations;
        if (m_log)
            m_log->calls << QStringLiteral("engine.create(%1)").arg(configuration.model);
        if (delay.count() > 0) {
            auto sleeping = QCoro::sleepFor(delay);
            co_await sleeping;
        }
        if (gate) {
            QFuture<void> held = *gate;
            co_await held;
        }
        if (!failures.empty()) {
            auto failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
        std::shared_ptr<SpeechEngine> engine = std::make_shared<ScriptedSpeechEngine>(script);
        made.push_back(engine);
        co_return engine;
    }

private:
    std::shared_ptr<PanelLog> m_log;
};

// A gate the test opens by finishing the promise.
struct Gate {
    QPromise<void> promise;
    Gate() { promise.start(); }
    QFuture<void> future() { return promise.future(); }
    void open() { promise.finish(); }
};

} // namespace kestu::test
