/*
 * Sends prompts and images to the model and extracts the text and tool call from the reply.
 * `converseText` goes through `converse`, and that through `converseWith`, which takes the runtime
 * client, has the request worker build the JSON body, awaits the service and passes the reply to
 * `readReply`. `ensureClient` builds the client when there is none, and `applySettings` drops it
 * so that the next call reads profile and region again. The free functions at the end tell whether
 * a failure is permanent and word it for the user.
 */
#include "insight/BedrockClient.h"

#include "core/Error.h"
#include "core/JsonCoding.h"
#include "core/LogCategories.h"
#include "core/SerialWorker.h"
#include "model/SettingsStore.h"
#include "platform/aws/BedrockRuntimeClient.h"
#include "platform/aws/BedrockServiceError.h"
#include "platform/UserDefaults.h"

namespace kestu {

namespace {

using json = nlohmann::json;
using JsonCoding::stringMember;
using JsonCoding::utf8;

json converseInput(const QString& systemPrompt, const QString& userMessage, const QList<QByteArray>& images,
                   const QList<ToolSpecification>& tools)
{
    json content = json::array();
    for (const QByteArray& image : images) {
        // JSON cannot hold raw bytes, so the image travels as Base64: 3 bytes become 4 characters,
        // and a 300 KB image adds about 400 KB to the body.
        content.push_back({{"image", {{"format", "jpeg"}, {"source", {{"bytes", image.toBase64().toStdString()}}}}}});
    }
    content.push_back({{"text", utf8(userMessage)}});

    // nlohmann::json turns a brace list made up of string-keyed pairs into an object;
    // `json::array` keeps "messages" and "system" arrays although each holds a single object.
    json input = {
        {"messages", json::array({{{"role", "user"}, {"content", content}}})},
        {"system", json::array({{{"text", utf8(systemPrompt)}}})},
    };
    if (!tools.isEmpty()) {
        json toolList = json::array();
        for (const ToolSpecification& tool : tools) {
            toolList.push_back({{"toolSpec",
                                 {{"name", utf8(tool.name)},
                                  {"description", utf8(tool.description)},
                                  {"inputSchema", {{"json", tool.inputSchema}}}}}});
        }
        // The choice "any" obliges the model to call one of the tools instead of answering in text
        // alone. Without tools the whole "toolConfig" member is left out.
        input["toolConfig"] = {{"tools", toolList}, {"toolChoice", {{"any", json::object()}}}};
    }
    return input;
}

// Reads a Converse reply leniently: anything of an unexpected shape is skipped.
ConverseResponse readReply(const json& reply)
{
    ConverseResponse response;
    if (!reply.is_object())
        return response;
    const auto output = reply.find("output");
    if (output == reply.end() || !output->is_object())
        return response;
    const auto message = output->find("message");
    if (message == output->end() || !message->is_object())
        return response;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array())
        return response;

    QStringList texts;
    for (const json& block : *content) {
        if (!block.is_object())
            continue;
        // A block with a text member counts as text only, even if it also has a "toolUse". Blocks
        // "A", a tool call and "B" give the text "A\nB" plus the call.
        if (const auto text = stringMember(block, "text")) {
            texts.append(*text);
            continue;
        }
        const auto toolUse = block.find("toolUse");
        if (toolUse == block.end() || !toolUse->is_object())
            continue;
        const auto name = stringMember(*toolUse, "name");
        const auto id = stringMember(*toolUse, "toolUseId");
        const auto input = toolUse->find("input");
        // A null input counts as missing, while an empty object is a valid call without arguments.
        // A skipped block leaves an earlier complete one in place.
        if (!name || !id || input == toolUse->end() || input->is_null())
            continue;
        response.toolUse = ConverseResponse::ToolUseOutput{*name, *id, *input};
    }
    response.text = texts.join(QLatin1Char('\n'));
    return response;
}

// The plain description of an error: the technical text (what()), which for the system's own
// errors carries the fixed sentence and the detail.
QString plainDescription(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The user-facing description: the fixed sentence of the system's own errors.
QString localizedDescription(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return plainDescription(error);
}

bool saysDoesNotExist(const QString& text)
{
    // Both spellings are matched case-sensitively and with the straight apostrophe.
    return text.contains(QLatin1String("doesn't exist")) || text.contains(QLatin1String("does not exist"));
}

} // namespace

BedrockClient::BedrockClient()
    : BedrockClient(UserDefaults::standard())
{
}

// `defaults` is kept by reference and read again for each new runtime client, so it must outlive
// this object. The model ids start from the built-in defaults, not from the store, until
// `applySettings` or a setter replaces them.
BedrockClient::BedrockClient(UserDefaults& defaults)
    : m_defaults(defaults)
    , m_requestWorker(std::make_shared<SerialWorker>(QStringLiteral("Kestu requests")))
    , m_generationModel(QString::fromUtf8(SettingsStore::Default::generationModel))
    , m_detectionModel(QString::fromUtf8(SettingsStore::Default::detectionModel))
{
}

BedrockClient::~BedrockClient() = default;

void BedrockClient::applySettings(const QString& profile, const QString& region, const QString& generationModel,
                                  const QString& detectionModel)
{
    m_generationModel = generationModel;
    m_detectionModel = detectionModel;
    // The arguments are only compared here: the next `ensureClient` reads profile and region from
    // the store, so new values must be there by then. With a client built for "dev" and
    // "us-east-1", passing "dev" and "eu-west-1" drops it. Before the first client both optionals
    // are empty and the reset does nothing.
    const bool same = m_currentProfile && *m_currentProfile == profile && m_currentRegion && *m_currentRegion == region;
    if (!same)
        m_client.reset();
}

std::shared_ptr<BedrockRuntimeClient> BedrockClient::ensureClient()
{
    // A cached client is returned without a look at the settings, so a change in the store alone
    // has no effect on it.
    if (m_client)
        return m_client;
    const SettingsStore settings(m_defaults);
    const QString profile = settings.awsProfile();
    const QString region = settings.awsRegion();
    // Throws for a bad region or endpoint; nothing is stored then.
    auto configuration = BedrockRuntimeClient::makeConfiguration(profile, region, m_limits);
    m_client = std::make_shared<BedrockRuntimeClient>(std::move(configuration), m_requestWorker);
    // Recorded from the very values the client was built with, so `applySettings` compares against
    // what it really uses.
    m_currentProfile = profile;
    m_currentRegion = region;
    return m_client;
}

// The arguments are taken by value because the coroutine frame must own them across suspensions;
// references could dangle once the caller's temporaries are gone.
QCoro::Task<ConverseResponse> BedrockClient::converse(QString systemPrompt, QString userMessage,
                                                      std::optional<QString> modelId, QList<QByteArray> images,
                                                      QList<ToolSpecification> tools, QString callType)
{
    auto call = converseWith(std::move(systemPrompt), [userMessage = std::move(userMessage)] { return userMessage; },
                             std::move(modelId), std::move(images), std::move(tools), std::move(callType));
    co_return co_await call;
}

// The task starts running when called, so the client and model are settled before the first
// suspension. An exception from `ensureClient`, the writer or the service is kept in the task and
// surfaces where it is awaited.
QCoro::Task<ConverseResponse> BedrockClient::converseWith(QString systemPrompt, MessageWriter writeMessage,
                                                          std::optional<QString> modelId, QList<QByteArray> images,
                                                          QList<ToolSpecification> tools, QString callType)
{
    // Held for the whole call, so a client replaced meanwhile stays alive until it returns.
    const std::shared_ptr<BedrockRuntimeClient> client = ensureClient();
    // Copied now, so a later `setGenerationModel` does not affect this call. Only an absent id
    // falls back; an empty one is used as given.
    const QString model = modelId.value_or(m_generationModel);
    qCDebug(lcBedrock) << "converse" << callType << model << images.size() << "images" << tools.size() << "tools";
    // Nothing of this object is touched after the hand-over: the runtime client is held above.
    auto building = m_requestWorker->run(
        [systemPrompt = std::move(systemPrompt), writeMessage = std::move(writeMessage), images, tools] {
            return converseInput(systemPrompt, writeMessage(), images, tools);
        });
    json input = co_await building;
    auto calling = client->converse(model, std::move(input));
    const json reply = co_await calling;
    co_return readReply(reply);
}

QCoro::Task<QString> BedrockClient::converseText(QString systemPrompt, QString userMessage,
                                                 std::optional<QString> modelId, QList<QByteArray> images,
                                                 QString callType)
{
    // Calls the virtual `converse`, so a subclass overriding that one also serves text calls.
    auto call = converse(std::move(systemPrompt), std::move(userMessage), std::move(modelId), std::move(images), {},
                         std::move(callType));
    const ConverseResponse response = co_await call;
    co_return response.text;
}

bool isPermanentBedrockError(const std::exception& error)
{
    if (const auto* service = dynamic_cast<const BedrockServiceError*>(&error)) {
        const QString name = service->exceptionName();
        if (name == QLatin1String("AccessDeniedException") || name == QLatin1String("ResourceNotFoundException")
            || name == QLatin1String("ValidationException"))
            return true;
    }
    // Reached by service errors with other names too: a throttling error is permanent only if its
    // text says that something does not exist.
    return saysDoesNotExist(plainDescription(error));
}

QString bedrockUserMessage(const std::exception& error)
{
    return bedrockUserMessage(error, SettingsStore(UserDefaults::standard()));
}

QString bedrockUserMessage(const std::exception& error, const SettingsStoreProtocol& settings)
{
    const QString profile = settings.awsProfile();
    const QString region = settings.awsRegion();
    const QString arrow(QChar(0x2192));
    const QString dash(QChar(0x2014));

    if (const auto* service = dynamic_cast<const BedrockServiceError*>(&error)) {
        const QString name = service->exceptionName();
        // The two-argument `arg` fills all places in one pass: both %1 become the arrow, and a
        // percent sequence inside the region is left as it is.
        if (name == QLatin1String("AccessDeniedException"))
            return QStringLiteral("Access denied. Enable model access in AWS Console %1 Bedrock %1 Model access (region: %2).")
                .arg(arrow, region);
        if (name == QLatin1String("ThrottlingException") || name == QLatin1String("ServiceQuotaExceededException"))
            return QStringLiteral("Request throttled %1 too many requests. Wait a moment and try again.").arg(dash);
        if (name == QLatin1String("ValidationException")) {
            // The service uses this exception for bad requests of several kinds, so the text
            // decides: "The provided model identifier is invalid" contains "model" and gets the
            // sentence with the region. A missing message gets the general one.
            const auto message = service->message();
            if (message && message->contains(QLatin1String("model")))
                return QStringLiteral("Model not available in %1. Check the model ID in Settings %2 AWS, or try us-east-1.")
                    .arg(region, arrow);
            return QStringLiteral("Invalid request. Check your model ID in Settings %1 AWS.").arg(arrow);
        }
        if (name == QLatin1String("ResourceNotFoundException"))
            return QStringLiteral("Model not found. Verify the model ID in Settings %1 AWS.").arg(arrow);
        if (name == QLatin1String("ModelTimeoutException"))
            return QStringLiteral("Model timed out. Try again %1 this can happen during high load.").arg(dash);
        if (name == QLatin1String("ModelErrorException") || name == QLatin1String("InternalServerException")
            || name == QLatin1String("ServiceUnavailableException"))
            return QStringLiteral("AWS Bedrock service error. Try again in a moment.");
    }
    const QString plain = plainDescription(error);
    // The same test as in `isPermanentBedrockError`. The name shown comes from the settings, not
    // from the error: with "dev" configured the user reads "Profile 'dev' not found."
    if (saysDoesNotExist(plain))
        return QStringLiteral("Profile '%1' not found. Check ~/.aws/credentials or ~/.aws/config.").arg(profile);
    // Two tests are needed because the match is case-sensitive: "ExpiredToken" does not contain
    // "expired".
    if (plain.contains(QLatin1String("expired")) || plain.contains(QLatin1String("ExpiredToken")))
        return QStringLiteral("Credentials expired. Run: aws sso login --profile %1").arg(profile);
    return localizedDescription(error);
}

} // namespace kestu
