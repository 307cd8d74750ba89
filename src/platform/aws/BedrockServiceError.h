#pragma once
#include "core/Error.h"

#include <optional>

namespace kestu {

// The Bedrock runtime service answered a request with an error, or with a reply that could not
// be read. `exceptionName` is the service's exception name (for example "ValidationException"),
// empty when the reply named none (an HTML error page, say); `message` is the service's own
// message, when it sent one.
class BedrockServiceError : public Error {
public:
    BedrockServiceError(QString exceptionName, std::optional<QString> message, int httpStatus)
        : BedrockServiceError(std::move(exceptionName), std::move(message), httpStatus, false)
    {
    }

    // A reply that could not be read: a success status whose body is not JSON (or is empty).
    // It names no exception, so it is not permanent and shows the generic sentence.
    static BedrockServiceError unreadableReply(int httpStatus) { return {{}, std::nullopt, httpStatus, true}; }

    QString exceptionName() const { return m_exceptionName; }
    std::optional<QString> message() const { return m_message; }
    int httpStatus() const { return m_httpStatus; }
    bool isUnreadableReply() const { return m_unreadableReply; }

private:
    BedrockServiceError(QString exceptionName, std::optional<QString> message, int httpStatus, bool unreadableReply)
        : Error(QStringLiteral("The language-model service returned an error."),
                detailFor(exceptionName, message, httpStatus, unreadableReply))
        , m_exceptionName(std::move(exceptionName))
        , m_message(std::move(message))
        , m_httpStatus(httpStatus)
        , m_unreadableReply(unreadableReply)
    {
    }

    static QString detailFor(const QString& name, const std::optional<QString>& message, int status, bool unreadable)
    {
        if (unreadable)
            return QStringLiteral("unreadable reply, HTTP %1").arg(status);
        QString text = name.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                      : QStringLiteral("%1, HTTP %2").arg(name).arg(status);
        if (message)
            text += QStringLiteral(": ") + *message;
        return text;
    }

    QString m_exceptionName;
    std::optional<QString> m_message;
    int m_httpStatus;
    bool m_unreadableReply;
};

} // namespace kestu
