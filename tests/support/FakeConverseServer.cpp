/*
 * Plays the Bedrock Converse endpoint and the single sign-on credentials endpoint over local HTTP.
 * handleRequest() turns each call into a Request, and sign-on calls branch off to ssoAnswer(). The
 * others have their signature checked and are recorded, then get an error, the first matching
 * scripted reply or the default one. Answers go out through deliver(), which applies the delay and
 * the delivery mode; a held reply waits in m_held until releaseHeld(). The static builders make
 * replies in the service's JSON shapes for tests to script.
 */
#include "support/FakeConverseServer.h"

#include "support/AwsTestFiles.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <utility>

namespace kestu::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 424: return "Failed Dependency";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

} // namespace

// Returns the first header of that name in any letter case. A missing header and an empty one look
// alike to the caller, as both give an empty array.
QByteArray FakeConverseServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Starts out expecting the same keys that AwsTestFiles::useStaticProfile() writes by default, so
// the two work together with no further setup.
FakeConverseServer::FakeConverseServer(QObject* parent)
    : QAbstractHttpServer(parent)
    , m_credentials(AwsTestFiles::testCredentials())
    , m_region(QStringLiteral("us-east-1"))
    , m_defaultReply(textReply({QStringLiteral("ok")}))
{
}

FakeConverseServer::~FakeConverseServer() = default;

bool FakeConverseServer::start()
{
    // Port 0 lets the system pick a free one, so that tests running side by side do not collide;
    // listen() returns 0 on failure.
    m_port = listen(QHostAddress::LocalHost, 0);
    return m_port != 0;
}

QUrl FakeConverseServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

FakeConverseServer::Match FakeConverseServer::forModel(const QString& modelId)
{
    // Compares with the percent-decoded id, so `modelId` is given in its plain form. The lambda
    // owns a copy of it and can outlive the call.
    return [modelId](const Request& request) { return request.modelId == modelId; };
}

FakeConverseServer::Reply FakeConverseServer::jsonReply(const nlohmann::json& body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = QByteArray::fromStdString(body.dump());
    return reply;
}

FakeConverseServer::Reply FakeConverseServer::textReply(const QStringList& texts)
{
    // Starts as an explicit array, so that an empty list gives "content": [] and not null. Two
    // texts become two separate text blocks of one message.
    nlohmann::json content = nlohmann::json::array();
    for (const QString& text : texts)
        content.push_back({{"text", text.toStdString()}});
    return jsonReply({{"output", {{"message", {{"role", "assistant"}, {"content", content}}}}},
                      {"stopReason", "end_turn"},
                      {"usage", {{"inputTokens", 10}, {"outputTokens", 5}, {"totalTokens", 15}}},
                      {"metrics", {{"latencyMs", 12}}}});
}

FakeConverseServer::Reply FakeConverseServer::toolUseReply(const QString& name, const QString& toolUseId,
                                                           const nlohmann::json& input, const QString& text)
{
    nlohmann::json content = nlohmann::json::array();
    // The text block, if there is one, comes before the tool call, as when a model explains itself
    // first.
    if (!text.isEmpty())
        content.push_back({{"text", text.toStdString()}});
    content.push_back({{"toolUse", {{"toolUseId", toolUseId.toStdString()}, {"name", name.toStdString()}, {"input", input}}}});
    return jsonReply({{"output", {{"message", {{"role", "assistant"}, {"content", content}}}}},
                      {"stopReason", "tool_use"}});
}

FakeConverseServer::Reply FakeConverseServer::serviceError(int status, const QString& exceptionName,
                                                           const std::optional<QString>& message, ErrorStyle style)
{
    // Starts as an object, so that an error without a message still has the body {} and not null.
    nlohmann::json body = nlohmann::json::object();
    if (message)
        body["message"] = message->toStdString();
    Reply reply;
    reply.status = status;
    // The exception name goes to one place per style, so a client that reads just one of them
    // fails the tests for the others. In the header and __type styles it is also decorated:
    // "ThrottlingException" becomes "com.amazon.bedrock#ThrottlingException" in __type, and the
    // client has to cut the name out.
    switch (style) {
    case ErrorStyle::header:
        reply.headers.append({"x-amzn-ErrorType", exceptionName.toUtf8() + ":http://internal.amazon.com/coral/com.amazon.bedrock/"});
        break;
    case ErrorStyle::typeField:
        body["__type"] = "com.amazon.bedrock#" + exceptionName.toStdString();
        break;
    case ErrorStyle::codeField:
        body["code"] = exceptionName.toStdString();
        break;
    }
    reply.body = QByteArray::fromStdString(body.dump());
    return reply;
}

void FakeConverseServer::setSsoRole(const QString& accessToken, const QString& accountId, const QString& roleName,
                                    const AwsCredentials& credentials)
{
    m_ssoRole = SsoRole{accessToken, accountId, roleName, credentials};
}

bool FakeConverseServer::waitForRequests(int count, int ms)
{
    // Counts calls with a refused signature or an unknown path too, but not sign-on calls, which
    // are kept in m_requests' counterpart m_ssoRequests.
    return waitUntil([&] { return m_requests.size() >= count; }, ms);
}

// Goes from the cheap checks to the full recomputation and stops at the first failure, so
// signatureProblem names the most specific cause found. The verdict is only noted in the request;
// handleRequest() decides whether it leads to a refusal.
void FakeConverseServer::checkSignature(Request& request) const
{
    static const QRegularExpression pattern(QStringLiteral(
        "^AWS4-HMAC-SHA256 Credential=([^/]+)/(\\d{8})/([^/]+)/([^/]+)/aws4_request, SignedHeaders=([a-z0-9;-]+), "
        "Signature=([0-9a-f]{64})$"));
    // The captures are, in order: access key, scope date, region, service, signed header names and
    // signature.
    const auto match = pattern.match(QString::fromLatin1(request.header("authorization")));
    const auto refuse = [&](const QString& why) {
        request.signatureValid = false;
        request.signatureProblem = why;
    };
    if (!match.hasMatch())
        return refuse(QStringLiteral("no well-formed Authorization header: ") + QString::fromLatin1(request.header("authorization")));
    if (match.captured(1) != m_credentials.accessKeyId)
        return refuse(QStringLiteral("unknown access key"));
    const QByteArray amzDate = request.header("x-amz-date");
    const QDateTime signedAt = QDateTime::fromString(QString::fromLatin1(amzDate), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (!signedAt.isValid())
        return refuse(QStringLiteral("no x-amz-date header"));
    // The quoted Z in the format is plain text, so the parsed time counts as local. Setting the
    // spec keeps the clock digits and reads them as UTC; without it, a machine two hours ahead of
    // UTC would find a fresh request 7200 seconds off and refuse it.
    QDateTime utc = signedAt;
    utc.setTimeSpec(Qt::UTC);
    // The limit holds in both directions: 900 seconds early or late still passes, 901 does not.
    if (qAbs(utc.secsTo(QDateTime::currentDateTimeUtc())) > 15 * 60)
        return refuse(QStringLiteral("x-amz-date is not current"));
    if (match.captured(2).toLatin1() != amzDate.left(8))
        return refuse(QStringLiteral("the scope date differs from x-amz-date"));
    if (match.captured(3) != m_region)
        return refuse(QStringLiteral("wrong region in the scope"));
    if (match.captured(4) != QLatin1String("bedrock"))
        return refuse(QStringLiteral("wrong service in the scope"));
    const QList<QByteArray> signedHeaders = match.captured(5).toLatin1().split(';');
    // A signature can be correct and still leave these headers uncovered, so their presence in the
    // list is tested separately.
    for (const char* needed : {"host", "x-amz-date", "content-type"}) {
        if (!signedHeaders.contains(needed))
            return refuse(QStringLiteral("%1 is not signed").arg(QLatin1String(needed)));
    }
    // A session token has to be both sent and signed, but this is asked only when the expected
    // credentials have one.
    if (!m_credentials.sessionToken.isEmpty()) {
        if (request.header("x-amz-security-token") != m_credentials.sessionToken.toUtf8())
            return refuse(QStringLiteral("missing or wrong session token"));
        if (!signedHeaders.contains("x-amz-security-token"))
            return refuse(QStringLiteral("the session token is not signed"));
    }
    const SigV4Signer signer(m_region, QStringLiteral("bedrock"));
    const SigV4Signer::Request signedRequest{request.method, request.path, request.query, request.headers, request.body};
    // Signs the request as received, over the headers the client listed, so additional signed
    // headers are accepted. A wrong secret key first shows here, since the access key id has
    // already matched.
    const QByteArray expected = signer.signature(signedRequest, signedHeaders, m_credentials.secretAccessKey, amzDate);
    if (expected != match.captured(6).toLatin1()) {
        return refuse(QStringLiteral("signature mismatch"));
    }
    request.signatureValid = true;
}

FakeConverseServer::Reply FakeConverseServer::ssoAnswer(const Request& request)
{
    // Queued replies come first, one per call, and skip the role check below, so a test can script
    // failures even for a valid token.
    if (!m_ssoReplies.isEmpty())
        return m_ssoReplies.dequeue();
    const QUrlQuery query(QString::fromUtf8(request.query));
    // The test for a configured role comes first because the terms after it dereference m_ssoRole;
    // with no role set, each call ends in the 401.
    const bool known = m_ssoRole && request.method == "GET"
        && request.header("x-amz-sso_bearer_token") == m_ssoRole->accessToken.toUtf8()
        && query.queryItemValue(QStringLiteral("account_id"), QUrl::FullyDecoded) == m_ssoRole->accountId
        && query.queryItemValue(QStringLiteral("role_name"), QUrl::FullyDecoded) == m_ssoRole->roleName;
    if (!known) {
        Reply reply = jsonReply({{"message", "Session token not found or invalid"}}, 401);
        reply.headers.append({QByteArrayLiteral("x-amzn-ErrorType"), QByteArrayLiteral("UnauthorizedException")});
        return reply;
    }
    const AwsCredentials& c = m_ssoRole->credentials;
    nlohmann::json role = {{"accessKeyId", c.accessKeyId.toStdString()},
                           {"secretAccessKey", c.secretAccessKey.toStdString()},
                           {"sessionToken", c.sessionToken.toStdString()}};
    // The expiry is sent in milliseconds since the epoch; credentials without one are given an
    // hour from now.
    role["expiration"] = c.expiration ? c.expiration->toMSecsSinceEpoch()
                                      : QDateTime::currentDateTimeUtc().addSecs(3600).toMSecsSinceEpoch();
    return jsonReply({{"roleCredentials", role}});
}

// Returns true on each path, because the request has been answered or its socket kept; false would
// make Qt call missingHandler().
bool FakeConverseServer::handleRequest(const QHttpServerRequest& httpRequest, QTcpSocket* socket)
{
    Request request;
    request.method = methodName(httpRequest.method());
    // Path and query stay percent-encoded because the signature is computed over that form. A
    // model id ending in "%3A0" is signed as such and becomes ":0" only in modelId.
    request.path = httpRequest.url().path(QUrl::FullyEncoded).toUtf8();
    request.query = httpRequest.url().query(QUrl::FullyEncoded).toUtf8();
    request.headers = httpRequest.headers();
    request.body = httpRequest.body();
    // With exceptions off, an empty or malformed body gives a discarded value and the request
    // still goes on.
    request.json = nlohmann::json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);

    if (request.path == "/federation/credentials") {
        m_ssoRequests.append(request);
        deliver(socket, ssoAnswer(request));
        return true;
    }

    static const QRegularExpression conversePath(QStringLiteral("^/model/([^/]+)/converse$"));
    const auto match = conversePath.match(QString::fromUtf8(request.path));
    if (match.hasMatch())
        request.modelId = QString::fromUtf8(QByteArray::fromPercentEncoding(match.captured(1).toUtf8()));
    // Checked before it is stored and announced, so that the recorded copy and the signal both
    // carry the verdict. Recording comes before any refusal, which lets a test inspect refused
    // calls as well.
    checkSignature(request);
    m_requests.append(request);
    Q_EMIT requestReceived(request);

    if (!request.signatureValid && m_rejectBadSignatures) {
        Reply reply = serviceError(403, QStringLiteral("InvalidSignatureException"),
                                   QStringLiteral("The request signature we calculated does not match the signature you provided (%1).")
                                       .arg(request.signatureProblem));
        deliver(socket, reply);
        return true;
    }
    if (!match.hasMatch()) {
        deliver(socket, serviceError(404, QStringLiteral("UnknownOperationException"), std::nullopt));
        return true;
    }
    Reply reply = m_defaultReply;
    // The first entry that fits wins, so the order of scripting matters, and an entry without a
    // matcher fits any request. With `times` at 2 it serves two requests and is then removed; at 0
    // or below it stays for good.
    for (qsizetype i = 0; i < m_replies.size(); ++i) {
        ScriptedReply& scripted = m_replies[i];
        if (scripted.match && !scripted.match(request))
            continue;
        // Copied before the removal, which leaves `scripted` dangling.
        reply = scripted.reply;
        if (scripted.times > 0 && --scripted.times == 0)
            m_replies.removeAt(i);
        break;
    }
    if (reply.delivery == Reply::Delivery::held) {
        // Changed to complete so that releaseHeld() sends it like an ordinary reply.
        reply.delivery = Reply::Delivery::complete;
        m_held.append({QPointer<QTcpSocket>(socket), request, reply});
        return true;
    }
    deliver(socket, reply);
    return true;
}

void FakeConverseServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    deliver(socket, serviceError(404, QStringLiteral("UnknownOperationException"), std::nullopt));
}

void FakeConverseServer::releaseHeld(const Match& match)
{
    QList<HeldReply> kept;
    // An empty matcher releases all of them. A selected reply whose client has hung up is dropped,
    // while those not selected go back to m_held in their old order.
    for (const HeldReply& held : std::exchange(m_held, {})) {
        if (match && !match(held.request))
            kept.append(held);
        else if (held.socket)
            deliver(held.socket, held.reply);
    }
    m_held = kept;
}

void FakeConverseServer::deliver(QTcpSocket* socket, const Reply& reply)
{
    // The lambda may run after the caller's reply and even the socket are gone, so it holds a copy
    // of the one and a guarded pointer to the other.
    QPointer<QTcpSocket> target(socket);
    auto send = [target, reply] {
        if (!target)
            return;
        switch (reply.delivery) {
        // The connection stays open with nothing written, so the client's own timeout has to end
        // the call.
        case Reply::Delivery::never:
            return;
        case Reply::Delivery::closeConnection:
            target->disconnectFromHost();
            return;
        case Reply::Delivery::complete:
        case Reply::Delivery::truncated:
        case Reply::Delivery::held:
            break;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        // A Content-Type given with the reply takes the place of the JSON default, so that the
        // header is not sent twice.
        bool hasType = false;
        for (const auto& [name, value] : reply.headers) {
            hasType = hasType || name.compare("content-type", Qt::CaseInsensitive) == 0;
            head += name + ": " + value + "\r\n";
        }
        if (!hasType)
            head += "Content-Type: application/json\r\n";
        head += "x-amzn-RequestId: 00000000-0000-0000-0000-000000000000\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
        target->write(head);
        if (reply.delivery == Reply::Delivery::truncated) {
            // Content-Length has already promised the whole body: of 101 bytes, 50 are sent before
            // the connection closes, and the client sees a reply cut short.
            target->write(reply.body.left(reply.body.size() / 2));
            target->flush();
            target->disconnectFromHost();
            return;
        }
        target->write(reply.body);
    };
    // With `this` as the timer's context, a delayed reply is discarded if the server is destroyed
    // first. Without a delay the reply is written before deliver() returns.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
}

} // namespace kestu::test
