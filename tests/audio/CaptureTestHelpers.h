#pragma once
#include "audio/AudioBufferManager.h"
#include "audio/CaptureStart.h"
#include "support/AudioTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestu::test {

// Collects the levels a capture manager reports and checks they arrive on the UI thread.
struct AudioLevelLog {
    std::vector<float> levels;
    bool allOnUiThread = true;

    template <typename Manager>
    void attach(Manager& manager)
    {
        manager.onAudioLevelChanged = [this](float level) {
            levels.push_back(level);
            allOnUiThread = allOnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    bool waitFor(std::size_t count, int ms = 20000)
    {
        return waitUntil([&] { return levels.size() >= count; }, ms);
    }
    // Waits until `quiet` levels below `loud` have come after the last one above it: the blocks
    // of a sound played and of some silence after it have been captured (the capture runs a
    // little behind the playback).
    bool waitForQuietAfterLoud(float loud, std::size_t quiet = 3, int ms = 20000)
    {
        return waitUntil([&] {
            const auto last = std::find_if(levels.rbegin(), levels.rend(), [&](float level) { return level > loud; });
            return last != levels.rend() && std::size_t(last - levels.rbegin()) >= quiet;
        }, ms);
    }
    float loudest() const { return levels.empty() ? 0.0f : *std::max_element(levels.begin(), levels.end()); }
};

// Everything waiting in the buffer; then empties it (overlap included). Works by appending one
// second of a marker, so that a chunk is released whatever was waiting.
inline std::vector<float> drain(AudioBufferManager& buffer)
{
    const std::vector<float> marker(16000, 99.0f);
    buffer.append(marker);
    std::vector<float> chunk = buffer.consumeBuffer().value();
    buffer.clear();
    chunk.resize(chunk.size() - marker.size());
    return chunk;
}

// The error of that type a task ended with, if it ended with one.
template <typename ErrorType>
std::optional<ErrorType> errorOf(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ErrorType& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Runs a capture start to its end: what it threw, or nothing when it ended with its own stream
// running. An overtaken start gives an error of its own here: a test that counts on its start
// taking sees that it did not.
inline std::exception_ptr startError(QCoro::Task<CaptureStart> start)
{
    return waitForTask([](QCoro::Task<CaptureStart> task) -> QCoro::Task<void> {
        const CaptureStart outcome = co_await task;
        if (outcome != CaptureStart::started)
            throw std::logic_error("the start was overtaken");
    }(std::move(start)));
}

// Lets the event loop run for a while.
inline void settle(int ms) { waitUntil([] { return false; }, ms); }

} // namespace kestu::test
