#pragma once
// An AppState whose language-model calls go to a FakeConverseServer, with helpers to script
// detection replies and read the requests that arrived.
#include "AppStateFixture.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"

#include <nlohmann/json.hpp>

namespace kestu::test {

class LiveFixture : public AppStateFixture {
protected:
    using json = nlohmann::json;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppStateFixture::SetUp());
        ASSERT_TRUE(server.start());
        files = std::make_unique<AwsTestFiles>();
        files->useStaticProfile();
        files->pointAt(server);
    }

    static QString qs(const json& value) { return QString::fromStdString(value.get<std::string>()); }

    // The user message of a recorded request, and the images before it.
    static QString messageText(const FakeConverseServer::Request& request)
    {
        return qs(request.json["messages"][0]["content"].back()["text"]);
    }
    static QList<QByteArray> images(const FakeConverseServer::Request& request)
    {
        QList<QByteArray> list;
        const json& content = request.json["messages"][0]["content"];
        for (size_t i = 0; i + 1 < content.size(); ++i)
            list << QByteArray::fromBase64(QByteArray::fromStdString(content[i]["image"]["source"]["bytes"].get<std::string>()));
        return list;
    }
    // What kind of call a request is: "detection" (the report tool), "compaction" or "text".
    static QString kind(const FakeConverseServer::Request& request)
    {
        if (request.json.contains("toolConfig"))
            return QStringLiteral("detection");
        return messageText(request).contains(QLatin1String("PINNED FACTS")) ? QStringLiteral("compaction")
                                                                             : QStringLiteral("text");
    }

    static FakeConverseServer::Reply detectionReply(const json& signals, const QString& brief = QStringLiteral("brief"),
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
    static FakeConverseServer::Reply cardReply(const QString& title, const QString& body, int delayMs = 0)
    {
        FakeConverseServer::Reply reply =
            FakeConverseServer::textReply({QStringLiteral("TITLE: ") + title + QStringLiteral("\nBODY: ") + body});
        reply.delayMs = delayMs;
        return reply;
    }

    FakeConverseServer server;
    std::unique_ptr<AwsTestFiles> files;
};

} // namespace kestu::test
