#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of AwsConfigError (also AwsConfigError::Code).
enum class AwsConfigErrorCode {
    profileNotFound,           // no section for the profile in either shared file
    cannotReadConfig,          // a shared file is unreadable or malformed
    incompleteCredentials,     // an access key id without its secret, or the reverse
    noCredentials,             // the profile holds nothing that gives credentials
    unsupportedCredentials,    // the profile uses a credential source this client lacks
    credentialsExpired,        // the credentials' expiration has passed
    ssoLoginExpired,           // the cached single sign-on token has expired or is missing
    ssoConfigIncomplete,       // the profile's single sign-on settings are incomplete
    ssoCredentialsFailed,      // the portal refused to give role credentials
    credentialProcessFailed,   // the credential process could not run, failed or timed out
    credentialProcessOutput,   // the credential process printed something unusable
    invalidRegion,             // not a region name (letters, digits and hyphens)
    invalidEndpoint,           // an endpoint override that is not an http(s) address
};

// A problem with the AWS profile, its credentials, the region or the endpoint. The detail names
// files, line numbers and keys, never a key's value or a line of a credentials file.
class AwsConfigError : public CodedError<AwsConfigError, AwsConfigErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::profileNotFound: return QStringLiteral("The AWS profile does not exist.");
        case Code::cannotReadConfig: return QStringLiteral("The AWS configuration files could not be read.");
        case Code::incompleteCredentials:
            return QStringLiteral("The AWS profile has an access key without its secret, or a secret without its key.");
        case Code::noCredentials: return QStringLiteral("The AWS profile holds no credentials.");
        case Code::unsupportedCredentials:
            return QStringLiteral("The AWS profile uses a kind of credentials that Kestu cannot use.");
        case Code::credentialsExpired: return QStringLiteral("The AWS credentials have expired.");
        case Code::ssoLoginExpired: return QStringLiteral("The AWS single sign-on login has expired or is missing.");
        case Code::ssoConfigIncomplete:
            return QStringLiteral("The AWS profile's single sign-on settings are incomplete.");
        case Code::ssoCredentialsFailed:
            return QStringLiteral("AWS single sign-on did not provide credentials for the profile's role.");
        case Code::credentialProcessFailed: return QStringLiteral("The AWS profile's credential process failed.");
        case Code::credentialProcessOutput:
            return QStringLiteral("The AWS profile's credential process printed output that could not be used.");
        case Code::invalidRegion: return QStringLiteral("The AWS region is not a valid region name.");
        case Code::invalidEndpoint: return QStringLiteral("The AWS endpoint address is not valid.");
        }
        return {};
    }
};

} // namespace kestu
