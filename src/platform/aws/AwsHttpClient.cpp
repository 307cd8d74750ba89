/*
 * Sends one HTTP request per call of send and turns the outcome into either a response or an
 * AwsNetworkError. While the coroutine waits for the reply, two signal connections watch its size
 * and abort it once it exceeds the limit. After the wait the outcomes are sorted in a fixed order:
 * timeout, oversize, transport failure, and last an HTTP answer of whatever status. The reply is
 * owned by a deleter that hands it to the event loop, so each way out of send releases it.
 */
#include "platform/aws/AwsHttpClient.h"

#include "platform/aws/AwsNetworkError.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace kestu {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

// Gives the address for error texts without user info and query, since both can carry secrets.
QString where(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

QByteArray AwsHttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void AwsHttpClient::DeleteLater::operator()(QObject* object) const
{
    if (object)
        object->deleteLater();
}

AwsHttpClient::AwsHttpClient(AwsHttpLimits limits)
    : m_limits(limits)
    , m_network(new QNetworkAccessManager)
{
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

AwsHttpClient::~AwsHttpClient() = default;

QByteArray AwsHttpClient::hostHeader(const QUrl& url)
{
    QByteArray host = QUrl::toAce(url.host());
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port();
    // A port is written only when it differs from the scheme's default: https with 443 or no port
    // gives the bare host, with 8443 it adds ":8443".
    const int standard = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (port != -1 && port != standard)
        host += ':' + QByteArray::number(port);
    return host;
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// wait, when the caller's own objects may be gone.
QCoro::Task<AwsHttpResponse> AwsHttpClient::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt derives Host from the URL, so a host entry in the caller's list is skipped rather than
    // set a second time.
    for (const auto& [name, value] : headers) {
        if (name.compare("host", Qt::CaseInsensitive) != 0)
            request.setRawHeader(name, value);
    }

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        m_network->sendCustomRequest(request, method, body));
    bool tooLarge = false;
    const qint64 maxBytes = m_limits.maxReplyBytes;
    QNetworkReply* raw = reply.get();
    // The size watchers point into this frame: they are cut as soon as the wait ends.
    const QMetaObject::Connection headerWatch = QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, maxBytes, &tooLarge] {
        // A declared length over the limit ends the request before the body is loaded. A reply
        // without a valid length passes here and is left to the next watcher.
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes) {
            tooLarge = true;
            raw->abort();
        }
    });
    // The limit is inclusive: with the default of 33554432 bytes, a reply of exactly that size is
    // accepted and one byte more is refused.
    const QMetaObject::Connection bodyWatch = QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, maxBytes, &tooLarge](qint64 received, qint64) {
        if (received > maxBytes && !tooLarge) {
            tooLarge = true;
            raw->abort();
        }
    });

    const bool finished = co_await qCoro(raw).waitForFinished(m_limits.requestTimeout);
    QObject::disconnect(headerWatch);
    QObject::disconnect(bodyWatch);
    if (!finished) {
        raw->abort();
        throw AwsNetworkError(AwsNetworkError::Code::timedOut, where(url));
    }
    // Must come before the error check: abort leaves the reply with a cancellation error, which
    // would otherwise be reported as cannotConnect.
    if (tooLarge)
        throw AwsNetworkError(AwsNetworkError::Code::replyTooLarge, where(url));

    // Qt numbers its connection and proxy errors below 200 and its HTTP status errors above. A 404
    // (error 203) is therefore returned as a response, while a connection lost in mid-body is
    // thrown even though a status had arrived.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = raw->error();
    // A reply with a status is an answer even when Qt flags the status as an error; a transport
    // failure (refused, lost, cut short) has no status or fails below the HTTP layer.
    const bool transportFailure = !status.isValid() || (error != QNetworkReply::NoError && error < 200);
    if (transportFailure) {
        if (error == QNetworkReply::TimeoutError)
            throw AwsNetworkError(AwsNetworkError::Code::timedOut, where(url));
        throw AwsNetworkError(AwsNetworkError::Code::cannotConnect, where(url) + QStringLiteral(": ") + raw->errorString());
    }

    AwsHttpResponse response;
    response.status = status.toInt();
    for (const auto& pair : raw->rawHeaderPairs())
        response.headers.append(pair);
    response.body = raw->readAll();
    // The watchers act only on signals, so the bytes actually read are measured once more.
    if (response.body.size() > maxBytes)
        throw AwsNetworkError(AwsNetworkError::Code::replyTooLarge, where(url));
    co_return response;
}

} // namespace kestu
