// A stand-alone Converse endpoint on 127.0.0.1 for end-to-end runs of the real program.
//
//   fake-converse --script FILE --log FILE [--port-file FILE] [--region R]
//                 [--access-key-id ID --secret-access-key KEY]
//
// Every request's signature is checked (default credentials: the test suite's fixed test keys);
// each request is appended to the log as one JSON line. Replies come from the script file, read
// again whenever it changes (its counters start afresh then):
//
//   { "rules": [ { "when": ["report_detection"], "times": 1, "reply": REPLY }, ... ],
//     "default": REPLY }
//
// A rule answers a request whose raw body contains every text of "when" (a string or a list),
// at most "times" times (absent: without limit); the first rule that fits wins. REPLY is one of
//   { "text": ["..."] }                                  a plain answer
//   { "toolUse": { "name": N, "id": I, "input": {...} }, "text": "..." }
//   { "error": { "status": 403, "exception": "AccessDeniedException", "message": "..." } }
//   { "status": 200, "body": <JSON value or raw text> }
// with optional "delayMs" and "delivery": "complete" | "truncated" | "closeConnection" | "never".
// The listening address is printed on standard output ("listening on http://127.0.0.1:PORT").
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

using kestu::test::FakeConverseServer;
using nlohmann::json;

namespace {

FakeConverseServer::Reply replyFrom(const json& spec)
{
    FakeConverseServer::Reply reply;
    if (spec.contains("error")) {
        const json& error = spec["error"];
        std::optional<QString> message;
        if (error.contains("message") && error["message"].is_string())
            message = QString::fromStdString(error["message"].get<std::string>());
        reply = FakeConverseServer::serviceError(error.value("status", 400),
                                                 QString::fromStdString(error.value("exception", std::string("ValidationException"))),
                                                 message);
    } else if (spec.contains("toolUse")) {
        const json& use = spec["toolUse"];
        reply = FakeConverseServer::toolUseReply(QString::fromStdString(use.value("name", std::string())),
                                                 QString::fromStdString(use.value("id", std::string("tool-1"))),
                                                 use.value("input", json::object()),
                                                 QString::fromStdString(spec.value("text", std::string())));
    } else if (spec.contains("text")) {
        QStringList texts;
        if (spec["text"].is_array()) {
            for (const json& t : spec["text"])
                texts << QString::fromStdString(t.get<std::string>());
        } else {
            texts << QString::fromStdString(spec["text"].get<std::string>());
        }
        reply = FakeConverseServer::textReply(texts);
    } else if (spec.contains("body")) {
        const json& body = spec["body"];
        reply.body = body.is_string() ? QByteArray::fromStdString(body.get<std::string>())
                                      : QByteArray::fromStdString(body.dump());
    }
    if (spec.contains("status") && !spec.contains("error"))
        reply.status = spec["status"].get<int>();
    reply.delayMs = spec.value("delayMs", 0);
    const std::string delivery = spec.value("delivery", std::string("complete"));
    if (delivery == "truncated")
        reply.delivery = FakeConverseServer::Reply::Delivery::truncated;
    else if (delivery == "closeConnection")
        reply.delivery = FakeConverseServer::Reply::Delivery::closeConnection;
    else if (delivery == "never")
        reply.delivery = FakeConverseServer::Reply::Delivery::never;
    return reply;
}

// Scripts the server from the file, again whenever the file changes.
class Script {
public:
    Script(QString path, FakeConverseServer& server) : m_path(std::move(path)), m_server(server) {}

    void reloadIfChanged()
    {
        const QFileInfo info(m_path);
        const QDateTime stamp = info.lastModified();
        if (stamp == m_stamp && info.size() == m_size)
            return;
        m_stamp = stamp;
        m_size = info.size();
        m_server.clearReplies();
        m_server.setDefaultReply(FakeConverseServer::textReply({QStringLiteral("ok")}));
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "fake-converse: cannot read %s\n", qPrintable(m_path));
            return;
        }
        const json script = json::parse(file.readAll().toStdString(), nullptr, false);
        if (!script.is_object()) {
            fprintf(stderr, "fake-converse: %s is not a JSON object\n", qPrintable(m_path));
            return;
        }
        for (const json& spec : script.value("rules", json::array())) {
            std::vector<QByteArray> texts;
            const json when = spec.value("when", json::array());
            if (when.is_string())
                texts.push_back(QByteArray::fromStdString(when.get<std::string>()));
            else
                for (const json& text : when)
                    texts.push_back(QByteArray::fromStdString(text.get<std::string>()));
            const auto fits = [texts](const FakeConverseServer::Request& request) {
                return std::all_of(texts.cbegin(), texts.cend(),
                                   [&](const QByteArray& text) { return request.body.contains(text); });
            };
            m_server.enqueue(fits, replyFrom(spec.value("reply", json::object())), spec.value("times", -1));
        }
        if (script.contains("default"))
            m_server.setDefaultReply(replyFrom(script["default"]));
    }

private:
    QString m_path;
    FakeConverseServer& m_server;
    QDateTime m_stamp;
    qint64 m_size = -1;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption scriptOption("script", "Script of replies (JSON).", "file");
    const QCommandLineOption logOption("log", "Log of requests, one JSON line each.", "file");
    const QCommandLineOption portFileOption("port-file", "File that receives the port once listening.", "file");
    const QCommandLineOption regionOption("region", "Region requests are signed for.", "region", "us-east-1");
    const QCommandLineOption keyIdOption("access-key-id", "Access key id requests are signed with.", "id");
    const QCommandLineOption secretOption("secret-access-key", "Secret key requests are signed with.", "key");
    parser.addOptions({scriptOption, logOption, portFileOption, regionOption, keyIdOption, secretOption});
    parser.process(app);
    if (!parser.isSet(scriptOption) || !parser.isSet(logOption)) {
        fprintf(stderr, "fake-converse: --script and --log are required\n");
        return 2;
    }

    FakeConverseServer server;
    server.setRegion(parser.value(regionOption));
    if (parser.isSet(keyIdOption) && parser.isSet(secretOption)) {
        kestu::AwsCredentials credentials = kestu::test::AwsTestFiles::testCredentials();
        credentials.accessKeyId = parser.value(keyIdOption);
        credentials.secretAccessKey = parser.value(secretOption);
        credentials.sessionToken.clear();
        server.setCredentials(credentials);
    }
    // Read before each request is answered.
    Script script(parser.value(scriptOption), server);
    QObject::connect(&server, &FakeConverseServer::requestReceived, &server, [&script] { script.reloadIfChanged(); });

    QFile log(parser.value(logOption));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        fprintf(stderr, "fake-converse: cannot write %s\n", qPrintable(log.fileName()));
        return 1;
    }
    QObject::connect(&server, &FakeConverseServer::requestReceived, &server,
                     [&log](const FakeConverseServer::Request& request) {
                         json line = {{"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
                                      {"path", request.path.toStdString()},
                                      {"modelId", request.modelId.toStdString()},
                                      {"signatureValid", request.signatureValid},
                                      {"signatureProblem", request.signatureProblem.toStdString()},
                                      {"body", request.json.is_discarded() ? json(nullptr) : request.json}};
                         log.write(QByteArray::fromStdString(line.dump()) + '\n');
                         log.flush();
                     });

    if (!server.start()) {
        fprintf(stderr, "fake-converse: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QString port = QString::number(server.url().port());
    if (parser.isSet(portFileOption)) {
        QSaveFile portFile(parser.value(portFileOption));
        if (!portFile.open(QIODevice::WriteOnly) || portFile.write(port.toUtf8() + '\n') < 0 || !portFile.commit()) {
            fprintf(stderr, "fake-converse: cannot write the port file\n");
            return 1;
        }
    }
    printf("listening on %s\n", qPrintable(server.url().toString()));
    fflush(stdout);
    return app.exec();
}
