// BedrockClient against the fake Converse server: the request it sends, how it reads replies,
// which failures reach the caller, and when its runtime client is rebuilt.
#include "insight/BedrockClient.h"

#include "support/BedrockClientFixture.h"
#include "support/QtPrinters.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"
#include "model/SettingsStore.h"
#include "platform/aws/AwsConfigError.h"
#include "platform/aws/AwsNetworkError.h"
#include "platform/aws/BedrockServiceError.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::test;
using json = nlohmann::json;

namespace {

// Runs a call that is expected to fail and hands back the error it threw, copied out as an E. A
// call that succeeds, or throws another std::exception, records a test failure and gives nullopt,
// so callers put ASSERT_TRUE on the result before they dereference it.
template <class E, class T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
        ADD_FAILURE() << "the call succeeded";
    } catch (const E& error) {
        // Handlers are tried in order, so E has to come before std::exception; the broader handler
        // placed first would swallow every E derived from it.
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
    return std::nullopt;
}

// Gives each test a client with short, known limits and two ways to call it: start() hands back
// the running task, call() waits for the response. The prompts are fixed, so the tests can compare
// the sent body literally.
class BedrockClientTest : public BedrockClientFixture {
protected:
    void SetUp() override
    {
        // A fatal assertion inside the base SetUp only returns from that function. The macro makes
        // this one return too, so the client is not touched after a setup that broke off halfway.
        ASSERT_NO_FATAL_FAILURE(BedrockClientFixture::SetUp());
        client->setHttpLimits(limits());
    }

    // Five seconds bounds a request that hangs, and 4 MiB leaves room for ordinary replies. The
    // connection test copies these values and tightens two of them.
    static AwsHttpLimits limits()
    {
        AwsHttpLimits limits;
        limits.requestTimeout = std::chrono::seconds(5);
        limits.processTimeout = std::chrono::seconds(5);
        limits.maxReplyBytes = 4 * 1024 * 1024;
        return limits;
    }

    // Returns the task without waiting for it, which lets a test overlap two calls or change the
    // settings while one is out. With model left as nullopt the client chooses the id itself.
    QCoro::Task<ConverseResponse> start(std::optional<QString> model = std::nullopt, QList<QByteArray> images = {},
                                        QList<ToolSpecification> tools = {})
    {
        return client->converse(QStringLiteral("You are terse."), QStringLiteral("What was decided?"), std::move(model),
                                std::move(images), std::move(tools), QStringLiteral("detection"));
    }

    // Waits for the whole call. An error thrown by the client passes through to the test and fails
    // it, so expected failures go through failureOf(start()) instead.
    ConverseResponse call(std::optional<QString> model = std::nullopt, QList<QByteArray> images = {},
                          QList<ToolSpecification> tools = {})
    {
        return awaitTask(start(std::move(model), std::move(images), std::move(tools)));
    }
};

// The smallest useful tool: an object schema with one required string. The request test reads
// inputSchema back from here, so the expected and the sent schema cannot drift apart.
ToolSpecification detectionTool()
{
    return {QStringLiteral("report_detection"), QStringLiteral("Report what was detected."),
            json{{"type", "object"}, {"properties", {{"brief", {{"type", "string"}}}}}, {"required", {"brief"}}}};
}

} // namespace

TEST_F(BedrockClientTest, SendsOneSignedUserMessageWithImagesBeforeTextAndNoToolConfigWithoutTools)
{
    call();
    // Three images with different contents, so a swapped order shows up in the comparison below.
    // The explicit lengths count each escape as one byte: four escapes and "one" make 7, two
    // escapes and "two" make 5.
    const QList<QByteArray> images{QByteArray("\xff\xd8\xff\xe0one", 7), QByteArray("\xff\xd8two", 5),
                                   QByteArray("\xff\xd8three", 7)};
    call(std::nullopt, images, {detectionTool()});
    ASSERT_EQ(server.requests().size(), 2);

    const auto plain = server.requests().at(0);
    EXPECT_TRUE(plain.signatureValid) << plain.signatureProblem.toStdString();
    EXPECT_EQ(plain.method, "POST");
    EXPECT_EQ(plain.header("content-type"), "application/json");
    // In these initializers a list of pairs that start with a string becomes an object, and one
    // more brace level around it makes an array. That extra level is what makes messages, content
    // and system lists, each with a single element here.
    const json expectedPlain = {
        {"messages", {{{"role", "user"}, {"content", {{{"text", "What was decided?"}}}}}}},
        {"system", {{{"text", "You are terse."}}}},
    };
    EXPECT_EQ(plain.json, expectedPlain);   // exactly these fields: no toolConfig, no inference settings

    const auto withImages = server.requests().at(1);
    EXPECT_TRUE(withImages.signatureValid) << withImages.signatureProblem.toStdString();
    const json content = withImages.json["messages"][0]["content"];
    // Three images and one text block. This is fatal on a mismatch because the lines below index
    // up to content[3].
    ASSERT_EQ(content.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(content[i]["image"]["format"], "jpeg");
        // Decoding the base64 and comparing with the image at the same index checks both that the
        // bytes are unchanged and that the images keep the order they were passed in.
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(content[i]["image"]["source"]["bytes"].get<std::string>())),
                  images.at(i));
    }
    EXPECT_EQ(content[3], (json{{"text", "What was decided?"}}));
    // Passing tools also sets toolChoice to "any", which in the Converse API obliges the model to
    // call one of the tools rather than answer in plain text.
    const json expectedTools = {
        {"tools",
         {{{"toolSpec",
            {{"name", "report_detection"},
             {"description", "Report what was detected."},
             {"inputSchema", {{"json", detectionTool().inputSchema}}}}}}}},
        {"toolChoice", {{"any", json::object()}}},
    };
    EXPECT_EQ(withImages.json["toolConfig"], expectedTools);
}

TEST_F(BedrockClientTest, ModelIdFallsBackToGenerationModelAndGoesEncodedIntoThePath)
{
    call();
    call(client->detectionModel());
    call(QStringLiteral("arn:aws:bedrock:us-east-1:123456789012:inference-profile/x y"));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests().at(0).modelId, QStringLiteral("global.anthropic.claude-sonnet-4-6"));
    // The id has to stay a single path segment, so reserved characters are percent-encoded: the
    // colon before the final 0 becomes %3A. In the ARN below, the slash becomes %2F and the space
    // %20.
    EXPECT_EQ(server.requests().at(1).path, "/model/global.anthropic.claude-haiku-4-5-20251001-v1%3A0/converse");
    EXPECT_EQ(server.requests().at(2).path,
              "/model/arn%3Aaws%3Abedrock%3Aus-east-1%3A123456789012%3Ainference-profile%2Fx%20y/converse");
    for (const auto& request : server.requests())
        EXPECT_TRUE(request.signatureValid) << request.signatureProblem.toStdString();

    // Ids that would change the path itself never leave the client.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        // QString() converts to an optional that holds an empty id, so it does not take the
        // nullopt route to the generation model. A ".." would turn /model/../converse into
        // /converse once the path is normalised. The client reports these under the service's own
        // ValidationException name, though no server was asked.
        const auto error = failureOf<BedrockServiceError>(start(bad));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->exceptionName(), QStringLiteral("ValidationException"));
    }
    // Still the three calls from above: none of the refused ids produced a request.
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(BedrockClientTest, ApplySettingsKeepsTheClientForTheSameProfileAndRegionOnly)
{
    call();
    // The client was built for us-east-1; a region change in the settings alone does not reach it.
    defaults->set(SettingsStore::Key::awsRegion, "eu-west-1");
    // Profile and region equal those the runtime client was built with, so only the two model ids
    // change. Had the client been rebuilt here, it would have picked up eu-west-1 from the
    // settings.
    client->applySettings(QStringLiteral("default"), QStringLiteral("us-east-1"), QStringLiteral("gen-2"),
                          QStringLiteral("det-2"));
    EXPECT_EQ(client->generationModel(), QStringLiteral("gen-2"));
    EXPECT_EQ(client->detectionModel(), QStringLiteral("det-2"));
    call();
    ASSERT_EQ(server.requests().size(), 2);
    // The server still expects us-east-1, and the region is part of what an AWS signature covers.
    // A valid signature therefore shows that the first runtime client is still in use.
    EXPECT_TRUE(server.requests().at(1).signatureValid);
    EXPECT_EQ(server.requests().at(1).modelId, QStringLiteral("gen-2"));

    // A different region drops it; the next call builds one from the settings (eu-west-1).
    client->applySettings(QStringLiteral("default"), QStringLiteral("eu-west-1"), QStringLiteral("gen-2"),
                          QStringLiteral("det-2"));
    // The server must expect the new region before the call arrives, or a correctly signed request
    // would be judged invalid.
    server.setRegion(QStringLiteral("eu-west-1"));
    call();
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(server.requests().at(2).signatureValid) << server.requests().at(2).signatureProblem.toStdString();

    // So does a different profile, even with the same region.
    defaults->set(SettingsStore::Key::awsProfile, "work");
    AwsCredentials work{QStringLiteral("AKIDWORK"), QStringLiteral("work-secret"), QStringLiteral("work-token"), std::nullopt};
    files->useStaticProfile(QStringLiteral("work"), work);
    server.setCredentials(work);
    // The region is the same as in the previous applySettings call, so the profile is the only
    // reason to rebuild. Without a rebuild the request would still be signed with the earlier
    // profile's keys.
    client->applySettings(QStringLiteral("work"), QStringLiteral("eu-west-1"), QStringLiteral("gen-2"),
                          QStringLiteral("det-2"));
    call();
    ASSERT_EQ(server.requests().size(), 4);
    EXPECT_TRUE(server.requests().at(3).signatureValid) << server.requests().at(3).signatureProblem.toStdString();
    // Temporary credentials travel with their session token in this header, so its value shows
    // which profile signed the request.
    EXPECT_EQ(server.requests().at(3).header("x-amz-security-token"), "work-token");
}

TEST_F(BedrockClientTest, ReadsRepliesLeniently)
{
    // Every case that expects a tool expects this input. In the case with several tools only one
    // complete block carries it, so picking the wrong block fails on the input as well as on the
    // id.
    const json toolInput = {{"brief", "B"}, {"signals", json::array({{{"confidence", 8}}})}};
    // Wraps a content value in the output and message levels of a Converse reply, so a case spells
    // out only the blocks it is about.
    const auto reply = [](json content) { return json{{"output", {{"message", {{"role", "assistant"}, {"content", content}}}}}}; };
    struct Case {
        const char* name;
        FakeConverseServer::Reply reply;
        QString text;
        std::optional<QString> toolId;
    };
    // Text blocks are joined with a newline and not trimmed: "first" and " second " give "first\n
    // second ". A tool block counts only with both an id and an input. Of the four in the third
    // case, t1 and t2 are complete, the next has no toolUseId and t4 has no input, so t2 is the
    // last complete one. Blocks of other kinds, and levels that are absent or of the wrong type,
    // are skipped without an error.
    const QList<Case> cases{
        {"two texts", FakeConverseServer::textReply({QStringLiteral("first"), QStringLiteral(" second ")}),
         QStringLiteral("first\n second "), std::nullopt},
        {"tool only", FakeConverseServer::toolUseReply(QStringLiteral("report_detection"), QStringLiteral("t1"), toolInput),
         QString(), QStringLiteral("t1")},
        {"last complete tool wins",
         FakeConverseServer::jsonReply(reply({{{"toolUse", {{"toolUseId", "t1"}, {"name", "a"}, {"input", {{"n", 1}}}}}},
                                              {{"text", "x"}},
                                              {{"toolUse", {{"toolUseId", "t2"}, {"name", "b"}, {"input", toolInput}}}},
                                              {{"toolUse", {{"name", "c"}, {"input", {{"n", 3}}}}}},
                                              {{"toolUse", {{"toolUseId", "t4"}, {"name", "d"}}}},
                                              {{"reasoningContent", {{"text", "hidden"}}}},
                                              {{"image", {{"format", "png"}}}}})),
         QStringLiteral("x"), QStringLiteral("t2")},
        {"output without message", FakeConverseServer::jsonReply({{"output", {{"other", 1}}}}), QString(), std::nullopt},
        {"no output", FakeConverseServer::jsonReply({{"stopReason", "end_turn"}}), QString(), std::nullopt},
        {"content not a list", FakeConverseServer::jsonReply({{"output", {{"message", {{"content", "text"}}}}}}), QString(),
         std::nullopt},
        {"text of the wrong type", FakeConverseServer::jsonReply(reply({{{"text", 5}}, {{"text", "kept"}}})),
         QStringLiteral("kept"), std::nullopt},
        {"JSON that is not an object", FakeConverseServer::jsonReply(json::array({1, 2})), QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const ConverseResponse response = call();
        EXPECT_EQ(response.text, c.text);
        // Compares presence first, because the block below runs only when both sides have a tool
        // and would pass over a missing or an unexpected one.
        EXPECT_EQ(response.toolUse.has_value(), c.toolId.has_value());
        if (response.toolUse && c.toolId) {
            EXPECT_EQ(response.toolUse->toolUseId, *c.toolId);
            EXPECT_EQ(response.toolUse->input, toolInput);
        }
    }
}

// A success status whose body is not JSON carries no answer at all: it must not pass for an
// empty one (an empty answer card, a detection that silently finds nothing).
TEST_F(BedrockClientTest, SuccessRepliesThatAreNotJsonAreServiceErrors)
{
    struct Case {
        const char* name;
        FakeConverseServer::Reply reply;
    };
    // The last body has balanced brackets, 100000 opened and 100000 closed, so it is refused for
    // its depth and not for broken syntax. The others are not JSON at all, end in the middle, or
    // hold nothing.
    const QList<Case> cases{
        {"HTML page of a proxy", {200, {{"Content-Type", "text/html"}}, "<html><body>Proxy login</body></html>", 0, {}}},
        {"cut short", {200, {}, "{\"output\": {\"message\": ", 0, {}}},
        {"empty body", {200, {}, {}, 0, {}}},
        {"nested too deeply", {200, {}, QByteArray(100000, '[') + QByteArray(100000, ']'), 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const auto error = failureOf<BedrockServiceError>(start());
        ASSERT_TRUE(error);
        // The flag tells this failure from an error the service itself reported. No exception name
        // can be read from such a body, so the name stays empty, while the HTTP status is kept as
        // received.
        EXPECT_TRUE(error->isUnreadableReply());
        EXPECT_EQ(error->exceptionName(), QString());
        EXPECT_EQ(error->httpStatus(), 200);
        // Not permanent: a proxy page or a cut reply says nothing about the settings, and a later
        // call may succeed, as the last line of this test shows.
        EXPECT_FALSE(isPermanentBedrockError(*error));
        EXPECT_EQ(bedrockUserMessage(*error, SettingsStore(*defaults)),
                  QStringLiteral("The language-model service returned an error."));
    }
    // The next reply is read as usual.
    EXPECT_EQ(call().text, QStringLiteral("ok"));
}

TEST_F(BedrockClientTest, ConverseTextReturnsOnlyTheTextAndSendsNoTools)
{
    // The reply holds both a tool use and a text, so the result shows that the tool part is left
    // out and does not disturb the text.
    server.enqueue(FakeConverseServer::toolUseReply(QStringLiteral("t"), QStringLiteral("id"), json::object(),
                                                    QStringLiteral("answer")));
    const QString text = awaitTask(client->converseText(QStringLiteral("s"), QStringLiteral("u"), std::nullopt, {},
                                                             QStringLiteral("adhoc_query")));
    EXPECT_EQ(text, QStringLiteral("answer"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.requests().at(0).json.contains("toolConfig"));
}

TEST_F(BedrockClientTest, ServiceErrorsCarryTheExceptionNameAndMessage)
{
    using Style = FakeConverseServer::ErrorStyle;
    // A message of nullopt means that the reply carried none, which the comparison keeps apart
    // from an empty message.
    struct Case {
        FakeConverseServer::Reply reply;
        QString name;
        std::optional<QString> message;
    };
    // The exception name is found in each of the three places the fake server can put it: its
    // default style, the type field and the code field. When the body is HTML or broken JSON, the
    // name is empty and the message absent, but the error still arrives with its status.
    const QList<Case> cases{
        {FakeConverseServer::serviceError(400, QStringLiteral("ValidationException"), QStringLiteral("The provided model identifier is invalid.")),
         QStringLiteral("ValidationException"), QStringLiteral("The provided model identifier is invalid.")},
        {FakeConverseServer::serviceError(403, QStringLiteral("AccessDeniedException"), QStringLiteral("no access"), Style::typeField),
         QStringLiteral("AccessDeniedException"), QStringLiteral("no access")},
        {FakeConverseServer::serviceError(429, QStringLiteral("ThrottlingException"), std::nullopt, Style::codeField),
         QStringLiteral("ThrottlingException"), std::nullopt},
        {FakeConverseServer::Reply{502, {{"Content-Type", "text/html"}}, "<html><h1>502 Bad Gateway</h1></html>", 0, {}},
         QString(), std::nullopt},
        {FakeConverseServer::Reply{500, {}, "{\"message\": \"trunc", 0, {}}, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString());
        server.enqueue(c.reply);
        const auto error = failureOf<BedrockServiceError>(start());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->exceptionName(), c.name);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->httpStatus(), c.reply.status);
        // Stays false even for the HTML and the truncated body: the unreadable flag belongs to
        // success statuses, and here the status alone already says that the call failed.
        EXPECT_FALSE(error->isUnreadableReply());
    }
}

TEST_F(BedrockClientTest, ConnectionFailuresTimeoutsAndOversizedRepliesAreErrors)
{
    using Delivery = FakeConverseServer::Reply::Delivery;
    AwsHttpLimits tight = limits();
    // The silent case has to wait out this whole limit, so it is cut from 5 s to 700 ms.
    tight.requestTimeout = std::chrono::milliseconds(700);
    // The limit is 262144 bytes. The huge reply has 307200 characters of text and exceeds it; the
    // large one has 204800 and fits together with its JSON wrapping.
    tight.maxReplyBytes = 256 * 1024;
    client->setHttpLimits(tight);

    FakeConverseServer::Reply closed;
    closed.delivery = Delivery::closeConnection;
    FakeConverseServer::Reply truncated = FakeConverseServer::textReply({QString(1000, QLatin1Char('x'))});
    truncated.delivery = Delivery::truncated;
    FakeConverseServer::Reply silent;
    silent.delivery = Delivery::never;
    const FakeConverseServer::Reply huge = FakeConverseServer::textReply({QString(300 * 1024, QLatin1Char('x'))});
    const FakeConverseServer::Reply large = FakeConverseServer::textReply({QString(200 * 1024, QLatin1Char('y'))});

    // A connection closed without an answer and one that breaks off in the middle of the body
    // share the code cannotConnect. Silence and excess size have codes of their own.
    const QList<QPair<FakeConverseServer::Reply, AwsNetworkError::Code>> cases{
        {closed, AwsNetworkError::Code::cannotConnect},
        {truncated, AwsNetworkError::Code::cannotConnect},
        {silent, AwsNetworkError::Code::timedOut},
        {huge, AwsNetworkError::Code::replyTooLarge},
    };
    for (const auto& [reply, code] : cases) {
        SCOPED_TRACE(static_cast<int>(code));
        // A reply set as the default answers the repeated request too. An enqueued one would be
        // used up by the first attempt, and the second would get a different answer.
        server.setDefaultReply(reply);   // Qt sends a request again once when a reused connection drops
        const auto error = failureOf<AwsNetworkError>(start());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), code);
        EXPECT_FALSE(isPermanentBedrockError(*error));
    }
    // Below the limit a large reply is read whole.
    server.setDefaultReply(large);
    // The exact length shows that nothing was cut off on the way to the limit.
    EXPECT_EQ(call().text.size(), 200 * 1024);

    // Nothing listens at the address.
    QTcpServer closedPort;
    // Listening without a port number lets the system pick a free one. Closing the listener again
    // leaves a port on which a connection is refused at once.
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const quint16 port = closedPort.serverPort();
    closedPort.close();
    files->setEnv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", "http://127.0.0.1:" + QByteArray::number(port));
    // The values only need to differ from the current profile and region: that drops the runtime
    // client, and the next call builds one that sees the new endpoint variable.
    client->applySettings(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("g"), QStringLiteral("d"));
    const auto error = failureOf<AwsNetworkError>(start());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), AwsNetworkError::Code::cannotConnect);
}

TEST_F(BedrockClientTest, TwoCallsRunAtTheSameTime)
{
    // Each reply is tied to its call's model: the two requests may reach the server in either
    // order. The first call's reply is held until the second has its answer.
    FakeConverseServer::Reply slow = FakeConverseServer::textReply({QStringLiteral("slow")});
    slow.delivery = FakeConverseServer::Reply::Delivery::held;
    // Queued for a model instead of by arrival, so the held reply cannot go to the second call
    // when that one reaches the server first.
    server.enqueue(FakeConverseServer::forModel(QStringLiteral("slow-model")), slow);
    server.enqueue(FakeConverseServer::forModel(QStringLiteral("fast-model")),
                   FakeConverseServer::textReply({QStringLiteral("fast")}));

    // Neither task is awaited yet, so both calls are under way together.
    auto first = start(QStringLiteral("slow-model"));
    auto second = start(QStringLiteral("fast-model"));
    // Both requests reach the server while the first is still unanswered.
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(awaitTask(std::move(second)).text, QStringLiteral("fast"));
    // Checked before the release, so the second call has provably finished while the first was
    // still waiting.
    EXPECT_FALSE(first.isReady());
    server.releaseHeld();
    EXPECT_EQ(awaitTask(std::move(first)).text, QStringLiteral("slow"));
}

TEST_F(BedrockClientTest, ACallInFlightOutlivesTheClientItStartedWith)
{
    FakeConverseServer::Reply slow = FakeConverseServer::textReply({QStringLiteral("old client")});
    // Leaves time for applySettings to run between the arrival of the request and its answer.
    slow.delayMs = 300;
    server.enqueue(slow);
    auto pending = start();
    // Without this wait the client could be dropped before the request went out, and the test
    // would not cover a call in flight.
    ASSERT_TRUE(server.waitForRequests(1));
    // The client is dropped while its request is still out; a new one serves the next call.
    client->applySettings(QStringLiteral("default"), QStringLiteral("eu-west-1"), QStringLiteral("g"), QStringLiteral("d"));
    // The pending call must keep what it needs alive by itself, since the BedrockClient has
    // already let go of the runtime client that sent it.
    EXPECT_EQ(awaitTask(std::move(pending)).text, QStringLiteral("old client"));
    EXPECT_EQ(call().text, QStringLiteral("ok"));
    waitUntil([] { return false; }, 50);   // let the dropped client's deferred deletions run
}

TEST_F(BedrockClientTest, BadRegionsAndEndpointsFailBeforeAnyRequest)
{
    // The region becomes part of the service's host name, so a slash, a hash, a space or a dot in
    // it could change which host is addressed.
    for (const char* region : {"us-east-1/evil", "", "us east 1", "evil.com#", "us-east-1.attacker.example"}) {
        SCOPED_TRACE(region);
        defaults->set(SettingsStore::Key::awsRegion, region);
        // Both steps are needed: the runtime client is built from the stored region, and the
        // changed argument makes sure that none built earlier is used.
        client->applySettings(QStringLiteral("default"), QString::fromUtf8(region), QStringLiteral("g"), QStringLiteral("d"));
        const auto error = failureOf<AwsConfigError>(start());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), AwsConfigError::Code::invalidRegion);
        EXPECT_FALSE(isPermanentBedrockError(*error));
    }
    // Back to a valid region, so that the endpoint is the only thing wrong in the next loop.
    defaults->set(SettingsStore::Key::awsRegion, "us-east-1");
    // One case each for a scheme other than HTTP, a text that is no URL, and a URL without a host.
    for (const char* endpoint : {"ftp://127.0.0.1/", "not a url", "http://"}) {
        SCOPED_TRACE(endpoint);
        files->setEnv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", QByteArray(endpoint));
        client->applySettings(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("g"), QStringLiteral("d"));
        const auto error = failureOf<AwsConfigError>(start());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), AwsConfigError::Code::invalidEndpoint);
    }
    // Covers both loops: a bad region or endpoint is found while the runtime client is being
    // built, before anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());

    // The general override serves when the service's own is absent.
    files->setEnv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", std::nullopt);
    files->setEnv("AWS_ENDPOINT_URL", server.url().toString().toUtf8());
    // Profile and region are those of the loop above, so they give no reason for a rebuild. The
    // call works because a failed build leaves no runtime client behind and the endpoint is read
    // anew.
    client->applySettings(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("g"), QStringLiteral("d"));
    EXPECT_EQ(call().text, QStringLiteral("ok"));
}

TEST_F(BedrockClientTest, CredentialProblemsReachTheCallerWithTheirClassification)
{
    // A profile that exists nowhere.
    defaults->set(SettingsStore::Key::awsProfile, "missing");
    // No call has been made in this test yet, so changing the stored profile is enough, without
    // applySettings.
    auto error = failureOf<AwsConfigError>(start());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), AwsConfigError::Code::profileNotFound);
    // Counts as permanent: trying again cannot help until the profile or the setting changes. The
    // unreadable file and the expired token further down are not classed that way.
    EXPECT_TRUE(isPermanentBedrockError(*error));
    EXPECT_EQ(bedrockUserMessage(*error, SettingsStore(*defaults)),
              QStringLiteral("Profile 'missing' not found. Check ~/.aws/credentials or ~/.aws/config."));

    // A malformed credentials file: the error names the line, never its text.
    defaults->set(SettingsStore::Key::awsProfile, "default");
    client->applySettings(QStringLiteral("default"), QStringLiteral("us-east-1"), QStringLiteral("g"), QStringLiteral("d"));
    // The third line has no equals sign, so it cannot be read as a setting. It looks like a key
    // pasted on its own, which is why the error may give its position but not its content.
    files->writeCredentials("[default]\naws_access_key_id = AKIDEXAMPLE\nwJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY\n");
    error = failureOf<AwsConfigError>(start());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), AwsConfigError::Code::cannotReadConfig);
    EXPECT_TRUE(QString::fromUtf8(error->what()).contains(QLatin1String("line 3")));
    EXPECT_FALSE(QString::fromUtf8(error->what()).contains(QLatin1String("EXAMPLEKEY")));
    EXPECT_FALSE(isPermanentBedrockError(*error));

    // The service's expired-token answer.
    files->useStaticProfile();
    server.enqueue(FakeConverseServer::serviceError(403, QStringLiteral("ExpiredTokenException"),
                                                    QStringLiteral("The security token included in the request is expired")));
    // The credentials are readable again, so the request goes out and the refusal comes from the
    // service. Hence a BedrockServiceError here, where the two cases above gave an AwsConfigError.
    const auto expired = failureOf<BedrockServiceError>(start());
    ASSERT_TRUE(expired);
    EXPECT_FALSE(isPermanentBedrockError(*expired));
    EXPECT_EQ(bedrockUserMessage(*expired, SettingsStore(*defaults)),
              QStringLiteral("Credentials expired. Run: aws sso login --profile default"));
}

TEST_F(BedrockClientTest, SingleSignOnRoleCredentialsSignTheRequest)
{
    // Valid for another hour, far enough ahead for the second call to reuse these credentials.
    const AwsCredentials role{QStringLiteral("ASIAROLE"), QStringLiteral("role-secret"), QStringLiteral("role-token"),
                              QDateTime::currentDateTimeUtc().addSecs(3600)};
    // Emptied so that no static keys are left and the profile can get credentials only through
    // single sign-on.
    files->writeCredentials({});
    // The profile names the session "corp", whose section holds the start page and the sign-on
    // region. That region, eu-west-1, differs on purpose from the profile's us-east-1, which is
    // the one the model requests are signed for.
    files->writeConfig("[profile sso]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Dev\n"
                       "region = us-east-1\n\n[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\n"
                       "sso_region = eu-west-1\nsso_registration_scopes = sso:account:access\n");
    // The cached sign-in token is stored under the session's name and is still valid for ten
    // minutes, so no new login is needed.
    files->writeSsoToken(QStringLiteral("corp"), QStringLiteral("cached-token"), QDateTime::currentDateTimeUtc().addSecs(600));
    // Token, account and role name repeat what the files above say; the client has to present
    // these to receive the role credentials, which the next line makes the server expect in
    // signatures.
    server.setSsoRole(QStringLiteral("cached-token"), QStringLiteral("111122223333"), QStringLiteral("Dev"), role);
    server.setCredentials(role);
    defaults->set(SettingsStore::Key::awsProfile, "sso");

    EXPECT_EQ(call().text, QStringLiteral("ok"));
    EXPECT_EQ(call().text, QStringLiteral("ok"));
    ASSERT_EQ(server.requests().size(), 2);
    // The second request is the telling one: it is signed with the kept credentials, without
    // another visit to the sign-on service.
    EXPECT_TRUE(server.requests().at(1).signatureValid) << server.requests().at(1).signatureProblem.toStdString();
    EXPECT_EQ(server.ssoRequests().size(), 1);   // role credentials are kept until they near expiry
}
