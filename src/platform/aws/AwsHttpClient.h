#pragma once
#include "platform/aws/AwsHttpLimits.h"
#include "platform/aws/SigV4Signer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QObject;

namespace kestu {

struct AwsHttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
};

// Sends HTTP requests to AWS services over Qt Network, on the thread that created it. Every call
// is bounded by the limits' request timeout and reply size; redirects are not followed (a signed
// request never goes to a host it was not signed for).
class AwsHttpClient {
public:
    explicit AwsHttpClient(AwsHttpLimits limits);
    ~AwsHttpClient();

    const AwsHttpLimits& limits() const { return m_limits; }

    // Any HTTP answer (error statuses included) is returned; no answer, a timeout or an oversized
    // reply throws AwsNetworkError. The error texts carry the host and path, never headers.
    QCoro::Task<AwsHttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body);

    // The Host header value Qt sends for `url` (host, and the port when it is not the default).
    static QByteArray hostHeader(const QUrl& url);

private:
    // Deleted later from the event loop: a client may be dropped while one of its replies is
    // still delivering its last signal.
    struct DeleteLater {
        void operator()(QObject* object) const;
    };

    AwsHttpLimits m_limits;
    std::unique_ptr<QNetworkAccessManager, DeleteLater> m_network;
};

} // namespace kestu
