/*
 * Sends one Converse call to Bedrock and returns the parsed reply. converse() checks the model id,
 * obtains credentials from the profile resolver, serializes and signs the body, sends it and turns
 * a failure status into a BedrockServiceError. Calls share the HTTP client and the resolver, so
 * credentials fetched for one can serve the next. Signing works on copies of the values, which
 * lets it run on the worker while other calls go on.
 */
#include "platform/aws/BedrockRuntimeClient.h"

#include "core/JsonCoding.h"
#include "core/SerialWorker.h"
#include "platform/aws/AwsEndpoint.h"
#include "platform/aws/BedrockServiceError.h"
#include "platform/aws/SigV4Signer.h"

namespace kestu {

namespace {

// "ValidationException:http://internal..." → "ValidationException";
// "com.amazon.coral.validate#ValidationException" → "ValidationException".
QString exceptionNameFrom(QString text)
{
    text = text.trimmed();
    // The colon is cut first because the address after it may itself contain "#", which would
    // mislead the search for the last "#".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        text.truncate(colon);
    const qsizetype hash = text.lastIndexOf(QLatin1Char('#'));
    if (hash >= 0)
        text = text.mid(hash + 1);
    return text.trimmed();
}

} // namespace

BedrockRuntimeClient::Configuration BedrockRuntimeClient::makeConfiguration(const QString& profile,
                                                                            const QString& region,
                                                                            const AwsHttpLimits& limits)
{
    Configuration configuration;
    configuration.profile = profile;
    configuration.region = region;
    configuration.endpoint = AwsEndpoint::serviceUrl(QStringLiteral("BEDROCK_RUNTIME"), QStringLiteral("bedrock-runtime"), region);
    configuration.limits = limits;
    return configuration;
}

// The members are built in the order they are declared in the class: m_http must come before
// m_credentials, which keeps a reference to it. Both read from m_configuration, since the
// parameter has already been moved from.
BedrockRuntimeClient::BedrockRuntimeClient(Configuration configuration, std::shared_ptr<SerialWorker> requestWorker)
    : m_configuration(std::move(configuration))
    , m_requestWorker(std::move(requestWorker))
    , m_http(m_configuration.limits)
    , m_credentials(m_configuration.profile, m_http)
{
}

QByteArray BedrockRuntimeClient::conversePath(const QString& modelId)
{
    // Model ids may be ARNs with "/" and ":" in them. Encoded, they stay one segment: "a.b-v1:0"
    // gives "/model/a.b-v1%3A0/converse".
    return "/model/" + SigV4Signer::uriEncode(modelId.toUtf8(), false) + "/converse";
}

// Does not return: every path ends in the throw, and converse() relies on that to go on only with
// a success reply.
void BedrockRuntimeClient::throwServiceError(const AwsHttpResponse& response)
{
    const nlohmann::json body = JsonCoding::parseLeniently(response.body);
    QString name = exceptionNameFrom(QString::fromUtf8(response.header("x-amzn-ErrorType")));
    if (name.isEmpty())
        name = exceptionNameFrom(JsonCoding::stringMember(body, "__type").value_or(QString()));
    if (name.isEmpty())
        name = exceptionNameFrom(JsonCoding::stringMember(body, "code").value_or(QString()));
    // The message stays unset when neither spelling is present, so the error can tell a missing
    // message from an empty one.
    std::optional<QString> message = JsonCoding::stringMember(body, "message");
    if (!message)
        message = JsonCoding::stringMember(body, "Message");
    throw BedrockServiceError(name, message, response.status);
}

QCoro::Task<nlohmann::json> BedrockRuntimeClient::converse(QString modelId, nlohmann::json input)
{
    // An empty id or one made only of dots would change the request path itself.
    if (modelId.isEmpty() || modelId == QLatin1String(".") || modelId == QLatin1String("..")) {
        // Thrown before credentials are fetched or anything is sent; the status is 0 because there
        // was no HTTP reply.
        throw BedrockServiceError(QStringLiteral("ValidationException"),
                                  QStringLiteral("The provided model identifier is invalid."), 0);
    }

    const AwsCredentials credentials = co_await m_credentials.credentials();

    const QUrl url = AwsEndpoint::withPath(m_configuration.endpoint, conversePath(modelId));
    SigV4Signer::Request request;
    request.method = QByteArrayLiteral("POST");
    // Taken from the finished URL and not from conversePath(), so that the signature covers the
    // path actually requested.
    request.path = url.path(QUrl::FullyEncoded).toUtf8();
    request.headers = {{QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")},
                       {QByteArrayLiteral("host"), AwsHttpClient::hostHeader(url)}};
    // The body and its signature: only values go into the job.
    auto write = [input = std::move(input), request, credentials, region = m_configuration.region,
                  now = QDateTime::currentDateTimeUtc()]() mutable {
        // Invalid UTF-8 in the input is replaced by U+FFFD; the default handler would throw. These
        // exact bytes are hashed for the signature and then sent, so the body must not be
        // serialized a second time.
        request.payload = QByteArray::fromStdString(input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        const SigV4Signer signer(region, QStringLiteral("bedrock"));
        HttpHeaders headers = request.headers;
        // Signing needs the payload set above. "accept" is appended afterwards and so is not part
        // of the signature.
        headers.append(signer.sign(request, credentials, now));
        headers.append({QByteArrayLiteral("accept"), QByteArrayLiteral("application/json")});
        return std::pair<QByteArray, HttpHeaders>(std::move(request.payload), std::move(headers));
    };
    std::pair<QByteArray, HttpHeaders> written;
    if (m_requestWorker) {
        auto writing = m_requestWorker->run(std::move(write));
        written = co_await writing;
    } else {
        // Without a worker the same job runs right here and holds up this thread until the body is
        // written and signed.
        written = write();
    }

    // request is still intact at this point because the job captured its own copy.
    const AwsHttpResponse response = co_await m_http.send(request.method, url, written.second, written.first);
    // Redirects count as failures too: only 200 to 299 goes on to the reply.
    if (response.status < 200 || response.status > 299)
        throwServiceError(response);
    // A success whose body is not JSON (an empty body, a proxy's HTML page) carries no answer:
    // reading it as an empty one would pass for a reply that said nothing.
    nlohmann::json reply = JsonCoding::parseLeniently(response.body);
    if (reply.is_discarded())
        throw BedrockServiceError::unreadableReply(response.status);
    co_return reply;
}

} // namespace kestu
