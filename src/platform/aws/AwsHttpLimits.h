#pragma once
#include <QtGlobal>

#include <chrono>

namespace kestu {

// Bounds of every call to an AWS service and of a credential process, so nothing hangs.
struct AwsHttpLimits {
    // Whole request, from sending to the last byte of the reply.
    std::chrono::milliseconds requestTimeout{std::chrono::minutes(3)};
    // A credential process must have finished within this time.
    std::chrono::milliseconds processTimeout{std::chrono::seconds(60)};
    // Larger replies (and larger credential-process output) are refused.
    qint64 maxReplyBytes = 32 * 1024 * 1024;
};

} // namespace kestu
