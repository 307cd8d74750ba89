/*
 * Builds the headers that authenticate one HTTP request under AWS Signature Version 4. sign()
 * dates the request, adds the date and any session token to a copy, and passes it to signature().
 * From there the request is reduced to a canonical text, that text is hashed into a string to
 * sign, and a key derived from the secret signs the string. Region and service are fixed at
 * construction and enter both the scope and the key, so one signer serves one region and service.
 * Signer and verifier must produce the same bytes at each step, so a change in order, case or
 * separators changes the signature.
 */
#include "platform/aws/SigV4Signer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace kestu {

namespace {

const QByteArray kAlgorithm = QByteArrayLiteral("AWS4-HMAC-SHA256");

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Takes the key first, the reverse of Qt's argument order. The result is raw bytes, because
// signingKey() feeds one result in as the next key; hex is applied to the final signature alone.
QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Trims a header value and folds each run of spaces into one.
QByteArray foldHeaderValue(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size());
    bool inSpace = false;
    for (char c : value.trimmed()) {
        // Tabs count as spaces here, so a value of a, space, tab, b becomes "a b".
        const bool space = c == ' ' || c == '\t';
        if (space) {
            if (!inSpace)
                out.append(' ');
        } else {
            out.append(c);
        }
        inSpace = space;
    }
    return out;
}

// Removes "." and ".." segments and empty segments, keeping a trailing slash.
QByteArray normalizePath(const QByteArray& path)
{
    if (path.isEmpty())
        return QByteArrayLiteral("/");
    QList<QByteArray> kept;
    const QList<QByteArray> parts = path.split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    QByteArray out = '/' + kept.join('/');
    const bool trailing = path.endsWith('/') || path.endsWith("/.") || path.endsWith("/..");
    // With no segment kept the result is already "/", and another slash would double it.
    if (trailing && !kept.isEmpty())
        out.append('/');
    return out;
}

} // namespace

SigV4Signer::SigV4Signer(QString region, QString service)
    : m_region(std::move(region))
    , m_service(std::move(service))
{
}

QByteArray SigV4Signer::uriEncode(const QByteArray& bytes, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Through a signed char, a byte of 0x80 or above would be negative and index outside the
        // hex table.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved || (keepSlash && c == '/')) {
            out.append(static_cast<char>(c));
        } else {
            // The hex digits must be upper case: ':' is 0x3A and becomes "%3A", never "%3a".
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

QByteArray SigV4Signer::amzDate(const QDateTime& now)
{
    // The conversion to UTC must come before formatting, since the "Z" is literal text: 14:05:09
    // at UTC+2 on 2 January 2025 gives "20250102T120509Z".
    return now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray SigV4Signer::canonicalUri(const QByteArray& path)
{
    // The path arrives encoded and its percent signs are encoded again, so "a%3A0" becomes
    // "a%253A0".
    return uriEncode(normalizePath(path), true);
}

QByteArray SigV4Signer::canonicalQuery(const QByteArray& query)
{
    QList<QPair<QByteArray, QByteArray>> pairs;
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        const QByteArray key = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Decoding first keeps an escape from being encoded twice and evens out its case:
        // "b=2&a=x%2fy&c" ends as "a=x%2Fy&b=2&c=". A parameter without "=" gets an empty value.
        pairs.append({uriEncode(QByteArray::fromPercentEncoding(key), false),
                      uriEncode(QByteArray::fromPercentEncoding(value), false)});
    }
    // Sorts by encoded name, then encoded value, so this must follow the encoding.
    std::sort(pairs.begin(), pairs.end());
    QByteArray out;
    for (const auto& [key, value] : pairs) {
        if (!out.isEmpty())
            out.append('&');
        out.append(key).append('=').append(value);
    }
    return out;
}

QByteArray SigV4Signer::canonicalRequest(const Request& request, const QList<QByteArray>& signedHeaders)
{
    QByteArray headerBlock;
    for (const QByteArray& name : signedHeaders) {
        QList<QByteArray> values;
        for (const auto& [key, value] : request.headers) {
            // Names in signedHeaders must already be lower case, or nothing matches and the line
            // has an empty value. Repeated headers are joined with commas in request order.
            if (key.toLower() == name)
                values.append(foldHeaderValue(value));
        }
        headerBlock.append(name).append(':').append(values.join(',')).append('\n');
    }
    // The header block ends with its own newline, so the one added here makes the blank line
    // before the list of names.
    return request.method.toUpper() + '\n' + canonicalUri(request.path) + '\n' + canonicalQuery(request.query) + '\n'
        + headerBlock + '\n' + signedHeaders.join(';') + '\n' + sha256Hex(request.payload);
}

QByteArray SigV4Signer::credentialScope(const QByteArray& date) const
{
    return date + '/' + m_region.toUtf8() + '/' + m_service.toUtf8() + "/aws4_request";
}

QByteArray SigV4Signer::stringToSign(const QByteArray& amzDate, const QByteArray& canonicalRequest) const
{
    // The first eight characters of the timestamp are the day: "20250102T120509Z" gives
    // "20250102". signature() cuts the key's date the same way, so scope and key agree.
    return kAlgorithm + '\n' + amzDate + '\n' + credentialScope(amzDate.left(8)) + '\n' + sha256Hex(canonicalRequest);
}

// Each step's result is the key of the next, which ties the final key to one day, region and
// service without containing the secret itself.
QByteArray SigV4Signer::signingKey(const QString& secretAccessKey, const QByteArray& date, const QString& region,
                                   const QString& service)
{
    const QByteArray kDate = hmac("AWS4" + secretAccessKey.toUtf8(), date);
    const QByteArray kRegion = hmac(kDate, region.toUtf8());
    const QByteArray kService = hmac(kRegion, service.toUtf8());
    return hmac(kService, QByteArrayLiteral("aws4_request"));
}

QByteArray SigV4Signer::signature(const Request& request, const QList<QByteArray>& signedHeaders,
                                  const QString& secretAccessKey, const QByteArray& amzDate) const
{
    const QByteArray key = signingKey(secretAccessKey, amzDate.left(8), m_region, m_service);
    return hmac(key, stringToSign(amzDate, canonicalRequest(request, signedHeaders))).toHex();
}

HttpHeaders SigV4Signer::sign(const Request& request, const AwsCredentials& credentials, const QDateTime& now) const
{
    const QByteArray date = amzDate(now);
    HttpHeaders added{{QByteArrayLiteral("x-amz-date"), date}};
    if (!credentials.sessionToken.isEmpty())
        added.append({QByteArrayLiteral("x-amz-security-token"), credentials.sessionToken.toUtf8()});

    // The copy carries the added headers so that they are signed too, while the caller gets back
    // just the additions.
    Request full = request;
    full.headers.append(added);
    QList<QByteArray> names;
    for (const auto& header : full.headers) {
        const QByteArray name = header.first.toLower();
        // A header that occurs twice is listed once; canonicalRequest() gathers its values under
        // that name.
        if (!names.contains(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end());

    const QByteArray sig = signature(full, names, credentials.secretAccessKey, date);
    // Appended after signing, because this header contains the signature and cannot be part of
    // what is signed.
    added.append({QByteArrayLiteral("authorization"),
                  kAlgorithm + " Credential=" + credentials.accessKeyId.toUtf8() + '/' + credentialScope(date.left(8))
                      + ", SignedHeaders=" + names.join(';') + ", Signature=" + sig});
    return added;
}

} // namespace kestu
