#pragma once
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

namespace kestu {

// Turns byte fragments of interleaved 32-bit float audio (machine byte order) into whole frames.
// Fragments may have any length and need not end on a frame or even a sample boundary: bytes of
// an incomplete frame are kept and completed by the next fragment, so nothing is lost and the
// samples never slip out of step. Not thread-safe: one assembler serves one stream.
class FloatFrameAssembler {
public:
    explicit FloatFrameAssembler(std::size_t channelCount = 1)
        : m_frameBytes(sizeof(float) * (channelCount > 0 ? channelCount : 1))
    {
    }

    // Calls `sink` with a span of the whole frames (interleaved samples) that the fragment
    // completes, once, or not at all when it completes none. The span is valid during the call.
    template <typename Sink>
    void push(const void* data, std::size_t size, Sink&& sink)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        const std::size_t total = m_pending.size() + size;
        const std::size_t whole = total - total % m_frameBytes;
        if (whole == 0) {
            m_pending.insert(m_pending.end(), bytes, bytes + size);
            return;
        }
        m_samples.resize(whole / sizeof(float));
        auto* out = reinterpret_cast<unsigned char*>(m_samples.data());
        const std::size_t carried = m_pending.size();
        std::memcpy(out, m_pending.data(), carried);
        std::memcpy(out + carried, bytes, whole - carried);
        m_pending.assign(bytes + (whole - carried), bytes + size);
        sink(std::span<const float>(m_samples));
    }

    // Bytes of an incomplete frame waiting for the next fragment.
    std::size_t pendingBytes() const { return m_pending.size(); }

private:
    std::size_t m_frameBytes;
    std::vector<unsigned char> m_pending;
    std::vector<float> m_samples;
};

} // namespace kestu
