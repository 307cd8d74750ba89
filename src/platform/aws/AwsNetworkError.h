#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of AwsNetworkError (also AwsNetworkError::Code).
enum class AwsNetworkErrorCode {
    cannotConnect,   // connection refused, name not found, TLS failure, connection lost
    timedOut,        // no complete answer within the request timeout
    replyTooLarge,   // the answer exceeded the size limit
};

// A call to an AWS service got no usable answer.
class AwsNetworkError : public CodedError<AwsNetworkError, AwsNetworkErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::cannotConnect: return QStringLiteral("The AWS service could not be reached.");
        case Code::timedOut: return QStringLiteral("The AWS service did not answer in time.");
        case Code::replyTooLarge: return QStringLiteral("The AWS service sent a reply that is too large.");
        }
        return {};
    }
};

} // namespace kestu
