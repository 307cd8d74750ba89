#pragma once
#include "platform/aws/AwsCredentials.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace kestu {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// AWS Signature Version 4 (header form, HMAC-SHA256) for services other than S3: the canonical
// path is the request path as sent, percent-encoded once more.
class SigV4Signer {
public:
    struct Request {
        QByteArray method;     // "POST"
        QByteArray path;       // as it goes on the wire, already percent-encoded: "/model/a%3A0/converse"
        QByteArray query;      // as it goes on the wire, without "?"; may be empty
        HttpHeaders headers;   // every header to sign, "host" included
        QByteArray payload;
    };

    SigV4Signer(QString region, QString service);

    // The headers to add to the request: "x-amz-date", "x-amz-security-token" (with a session
    // token) and "authorization". Every header of `request` is signed, and the added date and
    // token too.
    HttpHeaders sign(const Request& request, const AwsCredentials& credentials, const QDateTime& now) const;

    // The signature of a request that already carries its "x-amz-date" (and token) header,
    // signing exactly `signedHeaders` (lower-case names). Used to check a received request.
    QByteArray signature(const Request& request, const QList<QByteArray>& signedHeaders,
                         const QString& secretAccessKey, const QByteArray& amzDate) const;

    // The building blocks, public for checking against published examples.
    static QByteArray canonicalUri(const QByteArray& path);
    static QByteArray canonicalQuery(const QByteArray& query);
    static QByteArray canonicalRequest(const Request& request, const QList<QByteArray>& signedHeaders);
    QByteArray credentialScope(const QByteArray& date) const;
    QByteArray stringToSign(const QByteArray& amzDate, const QByteArray& canonicalRequest) const;
    static QByteArray signingKey(const QString& secretAccessKey, const QByteArray& date, const QString& region,
                                 const QString& service);
    // Percent-encoding of everything but A-Z a-z 0-9 - _ . ~ (and "/" when `keepSlash`).
    static QByteArray uriEncode(const QByteArray& bytes, bool keepSlash);
    static QByteArray amzDate(const QDateTime& now);

private:
    QString m_region;
    QString m_service;
};

} // namespace kestu
