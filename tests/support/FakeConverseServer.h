#pragma once
// A stand-in for the Bedrock runtime (Converse) and the single sign-on portal on 127.0.0.1.
// It checks each Converse request's Signature Version 4 signature against the credentials it was
// given, records every request, and answers with scripted replies. Point a client at it with
// AwsTestFiles::pointAt (AWS_ENDPOINT_URL_BEDROCK_RUNTIME and AWS_ENDPOINT_URL_SSO):
//
//   FakeConverseServer server;
//   ASSERT_TRUE(server.start());
//   AwsTestFiles files;              // private AWS files and environment, undone at the end
//   files.useStaticProfile();        // profile "default" with testCredentials()
//   files.pointAt(server);
//   server.enqueue(FakeConverseServer::forModel("det-model"),
//                  FakeConverseServer::toolUseReply("report_detection", "id-1", json{...}));
//   BedrockClient client(defaults);  // region "us-east-1" unless the settings say otherwise
//   const ConverseResponse reply = awaitTask(client.converse(...));   // support/AwaitTask.h
//   server.requests().at(0).json     // the request body, parsed
#include "platform/aws/AwsCredentials.h"
#include "platform/aws/SigV4Signer.h"

#include <QtHttpServer/QAbstractHttpServer>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QTcpSocket;

namespace kestu::test {

class FakeConverseServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // One scripted answer.
    struct Reply {
        enum class Delivery {
            complete,          // status, headers and body
            truncated,         // announces the whole body, sends half of it, then closes
            closeConnection,   // closes the connection without answering
            never,             // never answers (for timeouts)
            held,              // a Converse reply kept until releaseHeld(), then sent complete
        };
        int status = 200;
        HttpHeaders headers;   // Content-Type defaults to application/json
        QByteArray body;
        int delayMs = 0;
        Delivery delivery = Delivery::complete;
    };

    // One request as it arrived.
    struct Request {
        QByteArray method;
        QByteArray path;       // as received, percent-encoded
        QByteArray query;
        QString modelId;       // decoded from /model/{modelId}/converse; empty for other paths
        HttpHeaders headers;
        QByteArray body;
        nlohmann::json json;   // the body parsed, or discarded when it is not JSON
        bool signatureValid = false;
        QString signatureProblem;   // why the signature was refused

        QByteArray header(const QByteArray& name) const;
    };

    enum class ErrorStyle { header, typeField, codeField };

    explicit FakeConverseServer(QObject* parent = nullptr);
    ~FakeConverseServer() override;

    // Listens on 127.0.0.1 on a free port.
    bool start();
    QUrl url() const;

    // The credentials and region requests must be signed with (service "bedrock").
    // Defaults: AwsTestFiles::testCredentials() and "us-east-1".
    void setCredentials(const AwsCredentials& credentials) { m_credentials = credentials; }
    void setRegion(const QString& region) { m_region = region; }
    // A request with a bad signature gets 403 InvalidSignatureException (the default) unless
    // this is false; it is recorded either way.
    void setRejectBadSignatures(bool reject) { m_rejectBadSignatures = reject; }

    // Which Converse requests a scripted reply is for.
    using Match = std::function<bool(const Request&)>;
    static Match forModel(const QString& modelId);

    // Scripted Converse replies. A request takes the earliest queued reply whose match accepts
    // it, so calls that run together get theirs whichever of them arrives first. A reply queued
    // without a match answers any request: use that only where one call is out at a time.
    // A reply answers `times` requests (-1: any number) before it leaves the queue. With none
    // that fits, the default reply answers (initially a text reply "ok").
    void enqueue(const Reply& reply) { enqueue(Match(), reply); }
    void enqueue(Match match, const Reply& reply, int times = 1)
    {
        if (times != 0)
            m_replies.append({std::move(match), reply, times});
    }
    void clearReplies() { m_replies.clear(); }
    void setDefaultReply(const Reply& reply) { m_defaultReply = reply; }
    // Sends the replies held so far (Delivery::held) of the requests `match` accepts (all
    // without one), so a test decides when a call ends instead of guessing how long others take.
    void releaseHeld(const Match& match = {});

    static Reply jsonReply(const nlohmann::json& body, int status = 200);
    static Reply textReply(const QStringList& texts);
    static Reply toolUseReply(const QString& name, const QString& toolUseId, const nlohmann::json& input,
                              const QString& text = {});
    static Reply serviceError(int status, const QString& exceptionName, const std::optional<QString>& message,
                              ErrorStyle style = ErrorStyle::header);

    // The single sign-on portal (GET /federation/credentials): answers a request carrying
    // `accessToken` for that account and role with `credentials`; anything else gets 401.
    void setSsoRole(const QString& accessToken, const QString& accountId, const QString& roleName,
                    const AwsCredentials& credentials);
    void enqueueSso(const Reply& reply) { m_ssoReplies.enqueue(reply); }

    QList<Request> requests() const { return m_requests; }
    QList<Request> ssoRequests() const { return m_ssoRequests; }
    // Runs the event loop until `count` Converse requests have arrived.
    bool waitForRequests(int count, int ms = 20000);

Q_SIGNALS:
    // Every Converse request as it arrives (signature checked), before it is answered.
    void requestReceived(const kestu::test::FakeConverseServer::Request& request);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void checkSignature(Request& request) const;
    Reply ssoAnswer(const Request& request);
    void deliver(QTcpSocket* socket, const Reply& reply);

    quint16 m_port = 0;
    AwsCredentials m_credentials;
    QString m_region;
    bool m_rejectBadSignatures = true;
    struct ScriptedReply {
        Match match;   // empty: any request
        Reply reply;
        int times;     // left to answer; -1: any number
    };
    QList<ScriptedReply> m_replies;
    struct HeldReply {
        QPointer<QTcpSocket> socket;
        Request request;
        Reply reply;
    };
    QList<HeldReply> m_held;
    Reply m_defaultReply;
    QQueue<Reply> m_ssoReplies;
    struct SsoRole {
        QString accessToken, accountId, roleName;
        AwsCredentials credentials;
    };
    std::optional<SsoRole> m_ssoRole;
    QList<Request> m_requests;
    QList<Request> m_ssoRequests;
};

} // namespace kestu::test
