#include "audio/AudioBufferManager.h"

#include "audio/AudioConfig.h"

#include <algorithm>
#include <cmath>

namespace kestu {

void AudioBufferManager::append(std::span<const float> samples)
{
    std::lock_guard lock(m_bufferLock);
    m_audioBuffer.insert(m_audioBuffer.end(), samples.begin(), samples.end());
}

void AudioBufferManager::clear()
{
    std::vector<float> audio;
    std::vector<float> overlap;
    {
        std::lock_guard lock(m_bufferLock);
        m_audioBuffer.swap(audio);
        m_overlapBuffer.swap(overlap);
    }
    // The old storage is released here, outside the lock.
}

std::optional<std::vector<float>> AudioBufferManager::consumeBuffer()
{
    std::lock_guard lock(m_bufferLock);
    const std::size_t count = m_audioBuffer.size();
    if (count < static_cast<std::size_t>(AudioConfig::minimumBufferSamples))
        return std::nullopt;

    std::vector<float> chunk;
    chunk.reserve(m_overlapBuffer.size() + count);
    chunk.insert(chunk.end(), m_overlapBuffer.begin(), m_overlapBuffer.end());
    chunk.insert(chunk.end(), m_audioBuffer.begin(), m_audioBuffer.end());

    // The overlap comes from the new samples alone, so an old overlap is never carried twice.
    const std::size_t keep = std::min(count, static_cast<std::size_t>(AudioConfig::overlapSampleCount));
    m_overlapBuffer.assign(m_audioBuffer.end() - static_cast<std::ptrdiff_t>(keep), m_audioBuffer.end());
    m_audioBuffer.clear();  // keeps the storage: steady capture does not reallocate every turn
    return chunk;
}

float AudioBufferManager::rms(std::span<const float> block)
{
    if (block.empty())
        return 0.0f;
    // Four running sums in 32-bit float, so the additions need not wait on each other.
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const std::size_t count = block.size();
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (std::size_t k = 0; k < 4; ++k)
            sums[k] += block[i + k] * block[i + k];
    }
    for (; i < count; ++i)
        sums[0] += block[i] * block[i];
    const float sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    const float level = std::sqrt(sum / static_cast<float>(count));
    return std::isfinite(level) ? level : 0.0f;
}

} // namespace kestu
