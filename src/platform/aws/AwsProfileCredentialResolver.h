#pragma once
#include "platform/aws/AwsCredentials.h"
#include "platform/aws/AwsSharedConfig.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

namespace kestu {

class AwsHttpClient;

// Credentials of one named profile of the AWS shared configuration, read anew from the files
// when needed and kept until shortly before they expire. In order of preference the profile
// gives them by single sign-on ("sso_session", or the older "sso_start_url" form: the token
// that "aws sso login" cached is exchanged at the portal for role credentials), by static keys
// ("aws_access_key_id", "aws_secret_access_key", optional "aws_session_token") or by
// "credential_process" (a command printing JSON, run without a shell).
//
// Failures throw AwsConfigError (a missing profile: profileNotFound, whose text says "does not
// exist"; an expired login or expired credentials: texts saying "expired") or AwsNetworkError.
class AwsProfileCredentialResolver {
public:
    // `http` must outlive the resolver; its limits bound the portal call and the process.
    AwsProfileCredentialResolver(QString profileName, AwsHttpClient& http);

    QString profileName() const { return m_profileName; }

    QCoro::Task<AwsCredentials> credentials();

    // Splits a command line into words as a POSIX shell would, without expanding anything:
    // blanks separate words, '...' is literal, "..." allows \" \\ \$ \` escapes, and a
    // backslash outside quotes escapes the next character. Nothing for an unclosed quote.
    static std::optional<QStringList> splitCommand(const QString& command);

    // The file where "aws sso login" caches the token of a session name or start URL.
    static QString ssoCacheFile(const QString& sessionNameOrStartUrl);

private:
    QCoro::Task<AwsCredentials> resolve();
    QCoro::Task<AwsCredentials> fromProcess(QString command);
    QCoro::Task<AwsCredentials> fromSingleSignOn(AwsSharedConfig::Section profile, AwsSharedConfig config);

    QString m_profileName;
    AwsHttpClient& m_http;
    std::optional<AwsCredentials> m_cached;
};

} // namespace kestu
