#include "platform/pulse/FloatFrameAssembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kestu;

namespace {

// Feeds the bytes of `samples` cut at the given fragment lengths; returns the frames delivered,
// one entry per delivery.
std::vector<std::vector<float>> deliver(std::size_t channels, const std::vector<float>& samples,
                                        const std::vector<std::size_t>& fragments)
{
    FloatFrameAssembler assembler(channels);
    std::vector<unsigned char> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    std::vector<std::vector<float>> deliveries;
    std::size_t at = 0;
    for (const std::size_t length : fragments) {
        assembler.push(bytes.data() + at, length, [&](std::span<const float> frames) {
            EXPECT_EQ(frames.size() % channels, 0u);
            deliveries.emplace_back(frames.begin(), frames.end());
        });
        at += length;
    }
    return deliveries;
}

TEST(FloatFrameAssemblerTest, DeliversWholeSamplesAndKeepsTheRestForTheNextFragment)
{
    const std::vector<float> samples{0.5f, -0.25f, 1e-3f, 7.0f};
    // 6 bytes give one sample; 3 bytes give none yet; nothing is lost or shifted.
    EXPECT_EQ(deliver(1, samples, {6, 10}), (std::vector<std::vector<float>>{{0.5f}, {-0.25f, 1e-3f, 7.0f}}));
    EXPECT_EQ(deliver(1, samples, {3, 1, 1, 11}), (std::vector<std::vector<float>>{{0.5f}, {-0.25f, 1e-3f, 7.0f}}));
    EXPECT_EQ(deliver(1, samples, {16}), (std::vector<std::vector<float>>{samples}));
}

TEST(FloatFrameAssemblerTest, DeliversOnlyWholeFramesOfSeveralChannels)
{
    const std::vector<float> samples{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(deliver(2, samples, {4, 8, 12}), (std::vector<std::vector<float>>{{1, 2}, {3, 4, 5, 6}}));
}

} // namespace
