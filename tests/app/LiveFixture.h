#pragma once
// Fixtures of the live-session tests: an AppState (idle, or able to run sessions) whose
// language-model calls go to a FakeConverseServer, with helpers to script replies by the kind of
// call and to read the requests that arrived.
#include "AppStateFixture.h"
#include "SessionFixture.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"

#include <nlohmann/json.hpp>

namespace kestu::test {

template <class Base>
class LiveFixtureOf : public Base {
protected:
    using json = nlohmann::json;
    using Reply = FakeConverseServer::Reply;
    using Request = FakeConverseServer::Request;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Base::SetUp());
        ASSERT_TRUE(server.start());
        files = std::make_unique<AwsTestFiles>();
        files->useStaticProfile();
        files->pointAt(server);
    }

    static QString qs(const json& value) { return QString::fromStdString(value.get<std::string>()); }

    // The user message of a recorded request, and the images before it.
    static QString messageText(const Request& request)
    {
        return qs(request.json["messages"][0]["content"].back()["text"]);
    }
    static QList<QByteArray> images(const Request& request)
    {
        QList<QByteArray> list;
        const json& content = request.json["messages"][0]["content"];
        for (size_t i = 0; i + 1 < content.size(); ++i)
            list << QByteArray::fromBase64(QByteArray::fromStdString(content[i]["image"]["source"]["bytes"].get<std::string>()));
        return list;
    }
    // The kind of a call: "detection", "card", "compaction" or "answer".
    static QString kind(const Request& request)
    {
        if (request.json.contains("toolConfig"))
            return QStringLiteral("detection");
        const QString text = messageText(request);
        if (text.startsWith(QLatin1String("--- PINNED FACTS")))
            return QStringLiteral("compaction");
        if (text.contains(QLatin1String("Based on detected signals")))
            return QStringLiteral("card");
        return QStringLiteral("answer");
    }
    // Replies are scripted by the kind of call, so calls in flight together get the right one.
    static FakeConverseServer::Match ofKind(const QString& callKind)
    {
        return [callKind](const Request& request) { return kind(request) == callKind; };
    }
    QList<Request> requestsOf(const QString& callKind) const
    {
        QList<Request> list;
        for (const Request& request : server.requests())
            if (kind(request) == callKind)
                list << request;
        return list;
    }

    static Reply detectionReply(const json& signals, const QString& brief = QStringLiteral("brief"),
                                const json& facts = json::array())
    {
        return FakeConverseServer::toolUseReply(QStringLiteral("report_detection"), QStringLiteral("t1"),
                                                {{"brief", brief.toStdString()}, {"new_facts", facts}, {"signals", signals}});
    }
    static json signalList(std::initializer_list<int> confidences)
    {
        json list = json::array();
        for (int confidence : confidences)
            list.push_back({{"confidence", confidence}, {"description", "s" + std::to_string(confidence)}});
        return list;
    }
    static json factList(int count, const std::string& prefix = "fact")
    {
        json list = json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(prefix + " " + std::to_string(i));
        return list;
    }
    static Reply cardReply(const QString& title, const QString& body)
    {
        return FakeConverseServer::textReply({QStringLiteral("TITLE: ") + title + QStringLiteral("\nBODY: ") + body});
    }
    static Reply textReply(const QString& text) { return FakeConverseServer::textReply({text}); }

    FakeConverseServer server;
    std::unique_ptr<AwsTestFiles> files;
};

using LiveFixture = LiveFixtureOf<AppStateFixture>;
using LiveSessionFixture = LiveFixtureOf<SessionFixture>;

} // namespace kestu::test
