// isPermanentBedrockError and bedrockUserMessage: every row of the classification.
#include "insight/BedrockClient.h"

#include "model/SettingsStore.h"
#include "platform/aws/AwsConfigError.h"
#include "platform/aws/AwsNetworkError.h"
#include "platform/aws/BedrockServiceError.h"
#include "platform/UserDefaults.h"

#include "support/QtPrinters.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace kestu;

namespace {

// Builds a service error held through its base class, which is how both tested functions receive
// it: only the dynamic type still tells it from the config, network and foreign errors in the
// table. Leaving out the message gives nullopt, so a row can test an error with no message at all,
// as "validation without message" does.
std::unique_ptr<std::exception> service(const char* name, std::optional<QString> message = std::nullopt)
{
    // The last argument is 400 for every row, throttling and internal errors included, so
    // differences between service rows can come only from the name and the message.
    return std::make_unique<BedrockServiceError>(QString::fromLatin1(name), std::move(message), 400);
}

} // namespace

// Runs each row's error through both functions, so the retry classification and the user's text
// are checked on the same object.
TEST(BedrockErrorText, EveryRowGivesItsTextAndClassification)
{
    // Declared before the store and the settings built on it, so it is destroyed after them and
    // the folder outlasts both.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    // Profile and region differ from the fallbacks "default" and "us-east-1", so a text that
    // ignored the settings passed in would fail. Changing either value means changing the expected
    // texts that contain it.
    defaults.set(SettingsStore::Key::awsProfile, "work");
    defaults.set(SettingsStore::Key::awsRegion, "eu-central-1");
    const SettingsStore settings(defaults);

    struct Case {
        const char* name;
        // A factory rather than the error itself: QList copies its rows out of the initializer
        // list, and a unique_ptr cannot be copied.
        std::function<std::unique_ptr<std::exception>()> error;
        bool permanent;
        QString text;
    };
    // Some neighbouring rows differ in one detail only. "The provided model identifier is
    // invalid." gives the text with the region, while "Model is busy" gives the general one, so
    // the word "Model" alone is not enough. A plain runtime_error saying "doesn't exist" counts as
    // a missing profile and is permanent, whereas "disk on fire" comes back unchanged and is not.
    // An unknown service exception gets a generic text, and its own message "sig" is not shown.
    const QList<Case> cases{
        {"access denied", [] { return service("AccessDeniedException", QStringLiteral("no")); }, true,
         QStringLiteral("Access denied. Enable model access in AWS Console \u2192 Bedrock \u2192 Model access (region: eu-central-1).")},
        {"throttled", [] { return service("ThrottlingException"); }, false,
         QStringLiteral("Request throttled \u2014 too many requests. Wait a moment and try again.")},
        {"quota", [] { return service("ServiceQuotaExceededException"); }, false,
         QStringLiteral("Request throttled \u2014 too many requests. Wait a moment and try again.")},
        {"validation naming the model", [] { return service("ValidationException", QStringLiteral("The provided model identifier is invalid.")); },
         true, QStringLiteral("Model not available in eu-central-1. Check the model ID in Settings \u2192 AWS, or try us-east-1.")},
        {"validation with only Model", [] { return service("ValidationException", QStringLiteral("Model is busy")); }, true,
         QStringLiteral("Invalid request. Check your model ID in Settings \u2192 AWS.")},
        {"validation without message", [] { return service("ValidationException"); }, true,
         QStringLiteral("Invalid request. Check your model ID in Settings \u2192 AWS.")},
        {"not found", [] { return service("ResourceNotFoundException"); }, true,
         QStringLiteral("Model not found. Verify the model ID in Settings \u2192 AWS.")},
        {"model timeout", [] { return service("ModelTimeoutException"); }, false,
         QStringLiteral("Model timed out. Try again \u2014 this can happen during high load.")},
        {"model error", [] { return service("ModelErrorException"); }, false,
         QStringLiteral("AWS Bedrock service error. Try again in a moment.")},
        {"internal", [] { return service("InternalServerException"); }, false,
         QStringLiteral("AWS Bedrock service error. Try again in a moment.")},
        {"unavailable", [] { return service("ServiceUnavailableException"); }, false,
         QStringLiteral("AWS Bedrock service error. Try again in a moment.")},
        {"missing profile", [] { return std::make_unique<AwsConfigError>(AwsConfigError::Code::profileNotFound); }, true,
         QStringLiteral("Profile 'work' not found. Check ~/.aws/credentials or ~/.aws/config.")},
        {"foreign error saying doesn't exist", [] { return std::make_unique<std::runtime_error>("thing doesn't exist"); }, true,
         QStringLiteral("Profile 'work' not found. Check ~/.aws/credentials or ~/.aws/config.")},
        {"expired login", [] { return std::make_unique<AwsConfigError>(AwsConfigError::Code::ssoLoginExpired); }, false,
         QStringLiteral("Credentials expired. Run: aws sso login --profile work")},
        {"expired credentials", [] { return std::make_unique<AwsConfigError>(AwsConfigError::Code::credentialsExpired); }, false,
         QStringLiteral("Credentials expired. Run: aws sso login --profile work")},
        {"expired token from the service", [] { return service("ExpiredTokenException"); }, false,
         QStringLiteral("Credentials expired. Run: aws sso login --profile work")},
        {"unknown service exception", [] { return service("InvalidSignatureException", QStringLiteral("sig")); }, false,
         QStringLiteral("The language-model service returned an error.")},
        {"network", [] { return std::make_unique<AwsNetworkError>(AwsNetworkError::Code::timedOut, QStringLiteral("http://h/")); },
         false, QStringLiteral("The AWS service did not answer in time.")},
        {"foreign error", [] { return std::make_unique<std::runtime_error>("disk on fire"); }, false,
         QStringLiteral("disk on fire")},
    };
    for (const Case& c : cases) {
        // The rows share the two checks below, so a failure needs the row's name to be traceable.
        SCOPED_TRACE(c.name);
        const auto error = c.error();
        // Takes no settings, so profile and region cannot affect whether an error is permanent.
        EXPECT_EQ(isPermanentBedrockError(*error), c.permanent);
        EXPECT_EQ(bedrockUserMessage(*error, settings), c.text);
    }
}

// Covers the call without a settings argument, which falls back to the standard store.
TEST(BedrockErrorText, StandardDefaultsGiveTheDefaultProfileAndRegion)
{
    // The standard store is shared, and a profile or region left in it would appear in the texts
    // instead of the fallbacks. The removed values are not put back afterwards.
    UserDefaults::standard().remove(SettingsStore::Key::awsProfile);
    UserDefaults::standard().remove(SettingsStore::Key::awsRegion);
    EXPECT_EQ(bedrockUserMessage(AwsConfigError(AwsConfigError::Code::profileNotFound)),
              QStringLiteral("Profile 'default' not found. Check ~/.aws/credentials or ~/.aws/config."));
    // The same text as the "access denied" row, with us-east-1 in place of eu-central-1.
    EXPECT_EQ(bedrockUserMessage(BedrockServiceError(QStringLiteral("AccessDeniedException"), std::nullopt, 403)),
              QStringLiteral("Access denied. Enable model access in AWS Console \u2192 Bedrock \u2192 Model access (region: us-east-1)."));
}
