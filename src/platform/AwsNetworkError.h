#pragma once
#include "model/Error.h"

namespace kestu {

// A call to an AWS service got no usable answer.
class AwsNetworkError : public Error {
public:
    enum class Code {
        cannotConnect,   // connection refused, name not found, TLS failure, connection lost
        timedOut,        // no complete answer within the request timeout
        replyTooLarge,   // the answer exceeded the size limit
    };

    AwsNetworkError(Code code, QString systemMessage = {})
        : Error(descriptionFor(code), std::move(systemMessage))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::cannotConnect: return QStringLiteral("The AWS service could not be reached.");
        case Code::timedOut: return QStringLiteral("The AWS service did not answer in time.");
        case Code::replyTooLarge: return QStringLiteral("The AWS service sent a reply that is too large.");
        }
        return {};
    }

private:
    Code m_code;
};

} // namespace kestu
