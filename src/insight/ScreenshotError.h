#pragma once
#include "model/Error.h"

namespace kestu {

// Failures of listing, capturing and saving window screenshots.
class ScreenshotError : public Error {
public:
    enum class Code {
        captureFailed,
        compressionFailed,
        noSessionDirectory,
        windowNotFound,
    };

    explicit ScreenshotError(Code code, QString detail = {})
        : Error(descriptionFor(code), std::move(detail))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::captureFailed: return QStringLiteral("Failed to capture screenshot");
        case Code::compressionFailed: return QStringLiteral("Failed to compress screenshot to JPEG");
        case Code::noSessionDirectory: return QStringLiteral("No active session — start a session first");
        case Code::windowNotFound: return QStringLiteral("Selected window is no longer available");
        }
        return {};
    }

private:
    Code m_code;
};

} // namespace kestu
