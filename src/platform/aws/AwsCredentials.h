#pragma once
#include <QDateTime>
#include <QString>

#include <optional>

namespace kestu {

// A set of AWS credentials. Never log or show the secret or the session token.
struct AwsCredentials {
    QString accessKeyId;
    QString secretAccessKey;
    QString sessionToken;                 // empty when there is none
    std::optional<QDateTime> expiration;  // UTC; absent for keys that do not expire

    // True when the credentials expire before `now` + `margin`.
    bool expiresBefore(const QDateTime& now, qint64 marginSeconds = 0) const
    {
        return expiration && *expiration <= now.addSecs(marginSeconds);
    }
};

} // namespace kestu
