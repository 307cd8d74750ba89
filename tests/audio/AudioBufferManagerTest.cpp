/*
 * Checks the buffer that cuts recorded audio into overlapping chunks, and the writer that stores
 * samples as a WAV file. The buffer tests append samples whose values are their own positions,
 * then compare whole chunks, so a lost, repeated or misplaced sample shows up as a wrong number.
 * One of them appends from a second thread while the test thread consumes. The writer tests read
 * the finished file back byte by byte, and check that input it cannot store ends in a FileError.
 */
#include "audio/AudioBufferManager.h"
#include "audio/AudioConfig.h"
#include "audio/AudioConverter.h"
#include "core/FileError.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <sys/mman.h>
#include <thread>

using namespace kestu;

namespace {

// Samples numbered from `first`, so a chunk shows exactly which samples it holds.
std::vector<float> numbered(int first, int count)
{
    std::vector<float> samples(count);
    // A float holds every whole number up to 16777216 exactly, and the largest value used here is
    // 335999, so exact comparison is valid.
    std::iota(samples.begin(), samples.end(), float(first));
    return samples;
}

TEST(AudioBufferManagerTest, ReleasesAChunkOnlyFromOneSecondOfNewSamples)
{
    AudioBufferManager buffer;
    buffer.append(numbered(0, 15999));
    EXPECT_FALSE(buffer.consumeBuffer().has_value());
    // This single sample completes the 16000 that make one second at 16 kHz; nothing was dropped
    // by the refused call before it.
    buffer.append(numbered(15999, 1));
    const auto chunk = buffer.consumeBuffer();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(*chunk, numbered(0, 16000));  // the first chunk has no overlap prefix
    // The overlap kept from the first chunk does not count as new samples, so it cannot release a
    // chunk by itself.
    EXPECT_FALSE(buffer.consumeBuffer().has_value());
}

TEST(AudioBufferManagerTest, EachChunkStartsWithTheTailOfThePreviousChunksNewSamples)
{
    struct Turn {
        int newSamples;
        int expectedOverlap;  // samples of the previous turn that lead the chunk
    };
    // 40000 new samples keep the last 32000 of them; 20000 keep all 20000; an old overlap is
    // never carried a second time.
    const std::vector<Turn> turns{{40000, 0}, {20000, 32000}, {16000, 20000}, {50000, 16000}};
    AudioBufferManager buffer;
    int next = 0;
    int previousEnd = 0;
    for (const Turn& turn : turns) {
        buffer.append(numbered(next, turn.newSamples));
        const auto chunk = buffer.consumeBuffer();
        ASSERT_TRUE(chunk.has_value());
        std::vector<float> expected = numbered(previousEnd - turn.expectedOverlap, turn.expectedOverlap);
        const std::vector<float> fresh = numbered(next, turn.newSamples);
        expected.insert(expected.end(), fresh.begin(), fresh.end());
        EXPECT_EQ(*chunk, expected) << "turn of " << turn.newSamples;
        next += turn.newSamples;
        previousEnd = next;
    }
}

TEST(AudioBufferManagerTest, ClearDropsWaitingSamplesAndTheOverlap)
{
    AudioBufferManager buffer;
    buffer.append(numbered(0, 40000));
    ASSERT_TRUE(buffer.consumeBuffer().has_value());
    // These 10000 are too few for a chunk, so clear() meets both kinds of state at once: waiting
    // samples and the overlap left by the consumed chunk.
    buffer.append(numbered(40000, 10000));
    buffer.clear();
    // Had the waiting samples or the overlap survived, the chunk would begin with values below
    // 50000 instead of 100000.
    buffer.append(numbered(100000, 16000));
    const auto chunk = buffer.consumeBuffer();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(*chunk, numbered(100000, 16000));
}

TEST(AudioBufferManagerTest, ConcurrentAppendsAndConsumesLoseNoSample)
{
    AudioBufferManager buffer;
    constexpr int blocks = 2000;
    constexpr int blockSize = 160;
    std::thread producer([&buffer] {
        for (int b = 0; b < blocks; ++b)
            buffer.append(numbered(b * blockSize, blockSize));
    });
    std::vector<float> received;
    int overlap = 0;
    auto take = [&] {
        if (auto chunk = buffer.consumeBuffer()) {
            // The first `overlap` samples repeat the end of the previous chunk and are skipped.
            // This must come before `overlap` is updated, because the chunk's prefix was set by
            // the chunk before it.
            received.insert(received.end(), chunk->begin() + overlap, chunk->end());
            // Mirrors the buffer's rule: the next prefix is this chunk's new samples, capped at
            // the overlap length. The old prefix is subtracted first because it is not carried on.
            overlap = int(std::min<std::size_t>(chunk->size() - overlap, AudioConfig::overlapSampleCount));
        }
    };
    // While at least 16000 of the 320000 samples are missing, another chunk is bound to come, so
    // the loop ends. It stops once fewer remain, since those alone would never be released.
    while (received.size() + 16000 <= std::size_t(blocks * blockSize))
        take();
    producer.join();
    // Appended after the join so that it follows the producer's last block. It lifts any remainder
    // over the threshold: with 10000 samples left over, the last chunk brings 26000 new ones.
    buffer.append(numbered(blocks * blockSize, 16000));
    take();
    EXPECT_EQ(received, numbered(0, blocks * blockSize + 16000));
}

TEST(AudioBufferManagerTest, RmsOfABlock)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> block;
        float expected;
    };
    // For 0.3 and -0.4 the mean square is (0.09 + 0.16) / 2 = 0.125. An empty block gives 0 rather
    // than a division by zero, and one infinite or NaN sample turns the whole block's level into
    // 0.
    const std::vector<Case> cases{
        {{}, 0.0f},
        {std::vector<float>(1000, 0.5f), 0.5f},
        {{0.3f, -0.4f}, std::sqrt(0.125f)},
        {{0.1f, infinity, 0.2f}, 0.0f},
        {{0.1f, nan}, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(AudioBufferManager::rms(c.block), c.expected) << c.block.size() << " samples";
}

TEST(AudioConverterTest, WritesAFloatWavFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/out.wav");
    std::vector<float> samples(16000, 0.0f);
    samples[0] = 0.25f;
    // Lies outside -1 to 1 to show that float samples are stored without clipping.
    samples[15999] = -1.5f;
    AudioConverter::writeWAV(samples, path);

    const QByteArray bytes = test::readFile(path);
    // 44 header bytes plus 16000 samples of 4 bytes. The RIFF size leaves out its own first 8
    // bytes, hence 64036.
    ASSERT_EQ(bytes.size(), 64044);
    const char* d = bytes.constData();
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 4), 64036u);
    EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 16), 16u);
    // Format tag 3 means IEEE float; the fields after it follow from one channel of 4-byte
    // samples: 16000 * 4 = 64000 bytes a second.
    EXPECT_EQ(qFromLittleEndian<quint16>(d + 20), 3u);
    EXPECT_EQ(qFromLittleEndian<quint16>(d + 22), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 28), 64000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(d + 32), 4u);
    EXPECT_EQ(qFromLittleEndian<quint16>(d + 34), 32u);
    EXPECT_EQ(bytes.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 40), 64000u);
    EXPECT_EQ(qFromLittleEndian<float>(d + 44), 0.25f);
    EXPECT_EQ(qFromLittleEndian<float>(d + 44 + 4 * 15999), -1.5f);
}

TEST(AudioConverterTest, RefusesWhatItCannotWrite)
{
    QTemporaryDir dir;
    const std::vector<float> samples(10, 0.1f);
    EXPECT_THROW(AudioConverter::writeWAV(samples, dir.path() + QStringLiteral("/missing/out.wav")), FileError);

    // More samples than the 32-bit size fields can count: rejected before any is read (the
    // memory is reserved but never touched).
    const std::size_t count = (std::size_t(1) << 30) + 1;
    // 2^30 + 1 floats take 2^32 + 4 bytes, just past what 32 bits can count. PROT_NONE makes any
    // read of the range crash the test, so the size has to be checked first.
    void* reserved = mmap(nullptr, count * sizeof(float), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const QString path = dir.path() + QStringLiteral("/huge.wav");
    EXPECT_THROW(AudioConverter::writeWAV(std::span<const float>(static_cast<const float*>(reserved), count), path),
                 FileError);
    // The refusal also has to come before the file is created, so no empty or partial file stays
    // behind.
    EXPECT_FALSE(QFile::exists(path));
    munmap(reserved, count * sizeof(float));
}

} // namespace
