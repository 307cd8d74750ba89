/*
 * Builds the addresses for AWS service calls. serviceUrl checks the region, then takes an override
 * from the environment or composes the public AWS host name, and withPath appends a request's
 * encoded path and query to such a base. The environment is read anew on each call that passes the
 * region check.
 */
#include "platform/aws/AwsEndpoint.h"

#include "platform/aws/AwsConfigError.h"

#include <QRegularExpression>

namespace kestu::AwsEndpoint {

bool isValidRegion(const QString& region)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]{1,63}$"));
    return pattern.match(region).hasMatch();
}

QUrl serviceUrl(const QString& serviceId, const QString& hostPrefix, const QString& region)
{
    if (!isValidRegion(region))
        throw AwsConfigError(AwsConfigError::Code::invalidRegion);

    // An empty variable counts as unset. The name is kept beside the value so that the error for a
    // bad override can say which variable to mend without repeating its content.
    QString variable = QStringLiteral("AWS_ENDPOINT_URL_") + serviceId;
    QByteArray value = qgetenv(variable.toLatin1().constData());
    if (value.isEmpty()) {
        variable = QStringLiteral("AWS_ENDPOINT_URL");
        value = qgetenv("AWS_ENDPOINT_URL");
    }

    if (value.isEmpty()) {
        const QString suffix = region.startsWith(QLatin1String("cn-"), Qt::CaseInsensitive)
            ? QStringLiteral("amazonaws.com.cn")
            : QStringLiteral("amazonaws.com");
        QUrl url;
        url.setScheme(QStringLiteral("https"));
        url.setHost(hostPrefix + QLatin1Char('.') + region.toLower() + QLatin1Char('.') + suffix);
        return url;
    }

    QUrl url(QString::fromUtf8(value).trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw AwsConfigError(AwsConfigError::Code::invalidEndpoint, variable);
    url.setScheme(scheme);
    url.setUserInfo({});
    // A null string, unlike an empty one, removes the question mark as well.
    url.setQuery(QString());
    url.setFragment(QString());
    const int standard = scheme == QLatin1String("https") ? 443 : 80;
    if (url.port() == standard)
        url.setPort(-1);
    return url;
}

QUrl withPath(const QUrl& base, const QByteArray& encodedPath, const QByteArray& encodedQuery)
{
    // The base's trailing slashes go because encodedPath brings its own: /api/ plus /x gives
    // /api/x, not /api//x.
    QByteArray prefix = base.path(QUrl::FullyEncoded).toUtf8();
    while (prefix.endsWith('/'))
        prefix.chop(1);
    QUrl url = base;
    url.setPath(QString::fromUtf8(prefix + encodedPath), QUrl::StrictMode);
    if (!encodedQuery.isEmpty())
        url.setQuery(QString::fromUtf8(encodedQuery), QUrl::StrictMode);
    return url;
}

} // namespace kestu::AwsEndpoint
