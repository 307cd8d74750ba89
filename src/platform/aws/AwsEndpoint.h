#pragma once
#include <QString>
#include <QUrl>

namespace kestu::AwsEndpoint {

// A region name is 1 to 63 letters, digits and hyphens ("us-east-1").
bool isValidRegion(const QString& region);

// The base address of an AWS service in a region: the address in the environment variable
// AWS_ENDPOINT_URL_<serviceId> when set, else AWS_ENDPOINT_URL, else
// https://<hostPrefix>.<region>.amazonaws.com. The region is checked first.
// Throws AwsConfigError(invalidRegion) or AwsConfigError(invalidEndpoint) for an override that
// is not an http or https address with a host.
QUrl serviceUrl(const QString& serviceId, const QString& hostPrefix, const QString& region);

// `base` with `path` (already percent-encoded, starting with "/") appended to its path.
QUrl withPath(const QUrl& base, const QByteArray& encodedPath, const QByteArray& encodedQuery = {});

} // namespace kestu::AwsEndpoint
