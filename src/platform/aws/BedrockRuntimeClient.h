#pragma once
#include "platform/aws/AwsHttpClient.h"
#include "platform/aws/AwsProfileCredentialResolver.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <memory>

namespace kestu {

class SerialWorker;

// The Bedrock runtime client: sends the Converse operation, signed with the credentials of an
// AWS profile, to the service endpoint of a region. Lives on the thread that created it;
// several calls may be in flight at once. Given a worker, it writes and signs each request body
// there (a prompt with a large knowledge base makes both long), else on its own thread.
class BedrockRuntimeClient {
public:
    struct Configuration {
        QString profile;
        QString region;
        QUrl endpoint;   // base address, from AwsEndpoint::serviceUrl
        AwsHttpLimits limits;
    };

    // Checks the region and resolves the endpoint (AWS_ENDPOINT_URL_BEDROCK_RUNTIME, then
    // AWS_ENDPOINT_URL, else the region's address). Throws AwsConfigError.
    static Configuration makeConfiguration(const QString& profile, const QString& region, const AwsHttpLimits& limits);

    explicit BedrockRuntimeClient(Configuration configuration, std::shared_ptr<SerialWorker> requestWorker = {});

    const Configuration& configuration() const { return m_configuration; }

    // POST /model/{modelId}/converse with `input` as the JSON body. Returns the reply parsed as
    // JSON. Throws BedrockServiceError for an error answer and for a success reply that is not
    // JSON (`isUnreadableReply()`), AwsNetworkError and AwsConfigError.
    QCoro::Task<nlohmann::json> converse(QString modelId, nlohmann::json input);

    // The request path for a model id: the id percent-encoded as one path segment.
    static QByteArray conversePath(const QString& modelId);

    // The service error carried by an error answer: the exception name from the
    // "x-amzn-ErrorType" header, else the body's "__type" or "code" (cut at ":" and after "#"),
    // and the body's "message".
    static void throwServiceError(const AwsHttpResponse& response);

private:
    Configuration m_configuration;
    std::shared_ptr<SerialWorker> m_requestWorker;
    AwsHttpClient m_http;
    AwsProfileCredentialResolver m_credentials;
};

} // namespace kestu
