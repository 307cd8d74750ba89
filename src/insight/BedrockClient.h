#pragma once
#include "platform/aws/AwsHttpLimits.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestu {

class UserDefaults;
class SettingsStoreProtocol;
class BedrockRuntimeClient;
class SerialWorker;

// A tool the model may call: its name, a description for the model and the JSON schema of its
// input (sent as the tool's "inputSchema.json").
struct ToolSpecification {
    QString name;
    QString description;
    nlohmann::json inputSchema = nlohmann::json::object();
};

// The part of a Converse reply the system uses.
struct ConverseResponse {
    struct ToolUseOutput {
        QString toolName;
        QString toolUseId;
        nlohmann::json input;   // the call's arguments exactly as the service sent them
    };

    QString text;                          // all text blocks joined with "\n"; "" when none
    std::optional<ToolUseOutput> toolUse;  // the last complete tool-use block, if any
};

// The one gateway to the language model (Bedrock Converse). Lives on the Qt main thread; calls
// are coroutines and several may be in flight at once. The runtime client (credentials of the
// AWS profile, region, endpoint) is built on first use and kept until `applySettings` names a
// different profile or region.
//
// Failures propagate as exceptions derived from kestu::Error: BedrockServiceError (the service
// answered with an error), AwsNetworkError (no answer, timeout, oversized reply) and
// AwsConfigError (profile, credentials, region or endpoint). Classify any of them with
// `isPermanentBedrockError` and show `bedrockUserMessage`.
class BedrockClient {
public:
    // Reads "awsProfile" and "awsRegion" from the standard user defaults.
    BedrockClient();
    // Reads them from the given store instead.
    explicit BedrockClient(UserDefaults& defaults);
    virtual ~BedrockClient();

    BedrockClient(const BedrockClient&) = delete;
    BedrockClient& operator=(const BedrockClient&) = delete;

    // Stores the two model ids; drops the cached runtime client unless it was built for exactly
    // this profile and region. Never fails.
    virtual void applySettings(const QString& profile, const QString& region, const QString& generationModel,
                               const QString& detectionModel);

    // One non-streaming Converse call: one user message holding the JPEG images (in order) and
    // then the text, one system text block, and the tools (tool choice "any") when there are
    // any. `modelId` absent → generationModel(). `callType` names the purpose for diagnostics
    // only ("detection", "card_generation", "adhoc_query", "fact_compaction"). A reply of an
    // unexpected shape gives an empty text and no tool use; a success reply that is not JSON at
    // all fails with BedrockServiceError (`isUnreadableReply()`).
    virtual QCoro::Task<ConverseResponse> converse(QString systemPrompt, QString userMessage,
                                                   std::optional<QString> modelId, QList<QByteArray> images,
                                                   QList<ToolSpecification> tools, QString callType);

    // `converse` with the user message written by `writeMessage` on the request worker, the
    // thread on which request bodies are built, written and signed one after the other: a
    // message holding a large knowledge base is too long to join on the UI thread. The writer
    // captures values only.
    using MessageWriter = std::function<QString()>;
    QCoro::Task<ConverseResponse> converseWith(QString systemPrompt, MessageWriter writeMessage,
                                               std::optional<QString> modelId, QList<QByteArray> images,
                                               QList<ToolSpecification> tools, QString callType);

    // `converse` without tools, returning only the text.
    virtual QCoro::Task<QString> converseText(QString systemPrompt, QString userMessage,
                                              std::optional<QString> modelId, QList<QByteArray> images,
                                              QString callType);

    QString generationModel() const { return m_generationModel; }
    void setGenerationModel(const QString& id) { m_generationModel = id; }
    QString detectionModel() const { return m_detectionModel; }
    void setDetectionModel(const QString& id) { m_detectionModel = id; }

    // Timeouts and size limits of the HTTP calls (and of a credential process); applies to
    // runtime clients built from now on.
    void setHttpLimits(const AwsHttpLimits& limits) { m_limits = limits; }
    AwsHttpLimits httpLimits() const { return m_limits; }

private:
    std::shared_ptr<BedrockRuntimeClient> ensureClient();

    UserDefaults& m_defaults;
    std::shared_ptr<SerialWorker> m_requestWorker;
    std::shared_ptr<BedrockRuntimeClient> m_client;
    std::optional<QString> m_currentProfile;
    std::optional<QString> m_currentRegion;
    QString m_generationModel;
    QString m_detectionModel;
    AwsHttpLimits m_limits;
};

// True for failures that will not go away by trying again: the service's AccessDenied,
// ResourceNotFound and Validation exceptions, and any error whose plain description says that
// something "does not exist" (such as a missing AWS profile). Any thread.
bool isPermanentBedrockError(const std::exception& error);

// One short English sentence for the user about the failure, naming the AWS profile and region
// read from the standard user defaults (or from `settings`). Any thread.
QString bedrockUserMessage(const std::exception& error);
QString bedrockUserMessage(const std::exception& error, const SettingsStoreProtocol& settings);

} // namespace kestu
