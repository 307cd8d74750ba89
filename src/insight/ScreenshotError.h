/*
 * Gives each way a window capture or its saving can fail a fixed English sentence, on top of the
 * shared CodedError base whose constructors it reuses.
 */
#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of ScreenshotError (also ScreenshotError::Code).
enum class ScreenshotErrorCode {
    captureFailed,
    compressionFailed,
    noSessionDirectory,
    windowNotFound,
};

// Failures of listing, capturing and saving window screenshots.
class ScreenshotError : public CodedError<ScreenshotError, ScreenshotErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::captureFailed: return QStringLiteral("Failed to capture screenshot");
        case Code::compressionFailed: return QStringLiteral("Failed to compress screenshot to JPEG");
        case Code::noSessionDirectory: return QStringLiteral("No active session — start a session first");
        case Code::windowNotFound: return QStringLiteral("Selected window is no longer available");
        }
        // Reached only by a value outside the enumeration. With no default branch, compilers can
        // warn when a new case lacks its text.
        return {};
    }
};

} // namespace kestu
