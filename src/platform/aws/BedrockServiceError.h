#pragma once
#include "core/Error.h"

#include <optional>

namespace kestu {

// The Bedrock runtime service answered a request with an error. `exceptionName` is the
// service's exception name (for example "ValidationException"), empty when the reply named
// none (an HTML error page, say); `message` is the service's own message, when it sent one.
class BedrockServiceError : public Error {
public:
    BedrockServiceError(QString exceptionName, std::optional<QString> message, int httpStatus)
        : Error(QStringLiteral("The language-model service returned an error."),
                detailFor(exceptionName, message, httpStatus))
        , m_exceptionName(std::move(exceptionName))
        , m_message(std::move(message))
        , m_httpStatus(httpStatus)
    {
    }

    QString exceptionName() const { return m_exceptionName; }
    std::optional<QString> message() const { return m_message; }
    int httpStatus() const { return m_httpStatus; }

private:
    static QString detailFor(const QString& name, const std::optional<QString>& message, int status)
    {
        QString text = name.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                      : QStringLiteral("%1, HTTP %2").arg(name).arg(status);
        if (message)
            text += QStringLiteral(": ") + *message;
        return text;
    }

    QString m_exceptionName;
    std::optional<QString> m_message;
    int m_httpStatus;
};

} // namespace kestu
