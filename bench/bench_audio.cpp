// Audio capture path, without the server: one hour of captured audio pushed through what each
// block goes through on the capture thread (format conversion, gain, level gate, metering,
// buffering), with the sample buffer emptied every 10 seconds of audio as the transcription
// loop does. Prints the CPU time per second of audio and how much memory the buffer holds.
#include "audio/AudioBufferManager.h"
#include "audio/AudioCaptureManager.h"
#include "audio/MicCaptureManager.h"
#include "platform/pulse/FloatFrameAssembler.h"

#include <QCoreApplication>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace kestu;

namespace {

constexpr int hour = 3600;
constexpr int turnSeconds = 10;

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Bytes allocated on the heap, including large blocks the allocator maps on their own.
std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Ten seconds of speech-like sound: bursts of a few harmonics with noise, and pauses, so the
// level gate both keeps and drops blocks.
std::vector<float> speechLike(int rate, int channels)
{
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    const std::size_t frames = std::size_t(rate) * turnSeconds;
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const bool talking = std::fmod(t, 2.5) < 1.8;
        const double envelope = talking ? 0.5 * (1 - std::cos(2 * M_PI * std::fmod(t, 2.5) / 1.8)) : 0.0;
        const double voice = 0.2 * std::sin(2 * M_PI * 140 * t) + 0.1 * std::sin(2 * M_PI * 420 * t)
            + 0.05 * std::sin(2 * M_PI * 2400 * t);
        const float value = float(envelope * voice) + (talking ? noise(random) : noise(random) * 0.01f);
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = value;
    }
    return samples;
}

struct Figures {
    double cpuMsPerAudioSecond = 0;
    std::size_t largestChunk = 0;
    std::size_t heapAt10Min = 0;  // grown since the hour began, after a turn took its chunk
    std::size_t heapAt60Min = 0;
    std::size_t levelReports = 0;
};

// Runs one hour through `feedBlock` in blocks of `blockFrames`, emptying the buffer each turn.
template <typename Feed>
Figures runHour(const std::vector<float>& source, int channels, std::size_t blockFrames,
                AudioBufferManager& buffer, Feed feedBlock)
{
    Figures figures;
    const std::size_t heapBefore = heapInUse();
    const std::size_t turnSamples = source.size();
    const std::size_t blockSamples = blockFrames * channels;
    const double start = cpuSeconds();
    std::size_t offset = 0;
    for (int turn = 0; turn < hour / turnSeconds; ++turn) {
        for (std::size_t fed = 0; fed < turnSamples; fed += blockSamples) {
            const std::size_t n = std::min(blockSamples, turnSamples - fed);
            feedBlock(&source[(offset + fed) % turnSamples], n);
        }
        offset += turnSamples % blockSamples;
        QCoreApplication::processEvents();  // the level reports reach the UI thread
        if (auto chunk = buffer.consumeBuffer())
            figures.largestChunk = std::max(figures.largestChunk, chunk->size());
        if (turn == 600 / turnSeconds - 1)
            figures.heapAt10Min = heapInUse() - heapBefore;
    }
    figures.heapAt60Min = heapInUse() - heapBefore;
    figures.cpuMsPerAudioSecond = (cpuSeconds() - start) * 1000.0 / hour;
    return figures;
}

void print(const char* path, std::size_t blockFrames, int rate, const Figures& f)
{
    std::printf("%-38s %5zu-frame blocks (%5.1f ms): %.4f ms CPU per s of audio (%.4f %% of a core); "
                "largest chunk %zu samples (%.0f KiB); heap held %.0f KiB after 10 min, %.0f KiB after 60 min; "
                "%zu level reports\n",
                path, blockFrames, 1000.0 * double(blockFrames) / rate, f.cpuMsPerAudioSecond,
                f.cpuMsPerAudioSecond / 10.0, f.largestChunk, f.largestChunk * 4 / 1024.0, f.heapAt10Min / 1024.0,
                f.heapAt60Min / 1024.0, f.levelReports);
}

// The best of three runs: other work on the machine only ever adds time.
template <typename Run>
Figures bestOfThree(Run run)
{
    Figures best = run();
    for (int i = 0; i < 2; ++i) {
        const Figures next = run();
        if (next.cpuMsPerAudioSecond < best.cpuMsPerAudioSecond)
            best = next;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("One hour of audio per line (best of 3 runs); the buffer is emptied every %d s of audio.\n"
                "Each block goes from the stream's bytes to whole frames, then through the capture path.\n",
                turnSeconds);

    // The microphone: 48 kHz stereo converted here to 16 kHz mono, doubled, metered, gated.
    const std::vector<float> stereo48 = speechLike(48000, 2);
    for (const std::size_t blockFrames : {480u, 1024u, 4800u}) {
        const Figures f = bestOfThree([&] {
            MicCaptureManager mic;
            FloatFrameAssembler assembler(2);
            std::size_t reports = 0;
            mic.onAudioLevelChanged = [&reports](float) { ++reports; };
            Figures run = runHour(stereo48, 2, blockFrames, mic.bufferManagerRef(), [&](const float* block, std::size_t n) {
                assembler.push(block, n * sizeof(float), [&mic](std::span<const float> frames) {
                    mic.captureOutput(frames, {48000, 2});
                });
            });
            run.levelReports = reports;
            return run;
        });
        print("microphone, 48 kHz stereo float", blockFrames, 48000, f);
    }

    // System audio: the default output's monitor in its own format (48 kHz stereo here), converted
    // here to 16 kHz mono, metered, buffered. The stream asks for 100 ms blocks (4800 frames);
    // with other readers on the same monitor the server sends shorter ones.
    for (const std::size_t blockFrames : {480u, 1024u, 4800u}) {
        const Figures f = bestOfThree([&] {
            AudioCaptureManager system;
            FloatFrameAssembler assembler(2);
            std::size_t reports = 0;
            system.onAudioLevelChanged = [&reports](float) { ++reports; };
            Figures run = runHour(stereo48, 2, blockFrames, system.bufferManagerRef(), [&](const float* block, std::size_t n) {
                assembler.push(block, n * sizeof(float), [&system](std::span<const float> frames) {
                    system.captureOutput(frames, {48000, 2});
                });
            });
            run.levelReports = reports;
            return run;
        });
        print("system audio, 48 kHz stereo float", blockFrames, 48000, f);
    }
    return 0;
}
