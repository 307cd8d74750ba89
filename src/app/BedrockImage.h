#pragma once
#include <QByteArray>

#include <optional>

namespace kestu {

// The size limit of window screenshots sent to the language model.
struct BedrockImage {
    static constexpr int maxSide = 1092;
    static constexpr int jpegQuality = 80;

    // A copy of the image scaled smoothly so that its longer side is 1092 pixels (the other side
    // rounded), as JPEG of quality 80. Nothing when the image does not decode, is not larger
    // than that (the caller sends it as it is), or cannot be encoded. Blocking image work: run
    // it on a worker thread.
    static std::optional<QByteArray> resizeJPEGForBedrock(const QByteArray& data);
};

} // namespace kestu
