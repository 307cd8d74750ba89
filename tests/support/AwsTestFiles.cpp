/*
 * Gives a test its own AWS configuration by pointing environment variables at files in a temporary
 * directory. Each change goes through setEnv(), which logs the old value in m_savedEnv, and the
 * destructor plays that log backwards. Redirecting the variables creates no files, so a test
 * writes them before the client under test reads its profile.
 */
#include "support/AwsTestFiles.h"

#include "support/FakeConverseServer.h"
#include "support/TestSupport.h"
#include "platform/aws/AwsProfileCredentialResolver.h"

#include <nlohmann/json.hpp>

namespace kestu::test {

AwsCredentials AwsTestFiles::testCredentials()
{
    AwsCredentials credentials;
    credentials.accessKeyId = QStringLiteral("AKIDEXAMPLE");
    credentials.secretAccessKey = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    return credentials;
}

AwsTestFiles::AwsTestFiles()
{
    setEnv("AWS_CONFIG_FILE", configPath().toUtf8());
    setEnv("AWS_SHARED_CREDENTIALS_FILE", credentialsPath().toUtf8());
    // Nothing from the surrounding environment may steer the client elsewhere.
    setEnv("AWS_ENDPOINT_URL", std::nullopt);
    setEnv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", std::nullopt);
    setEnv("AWS_ENDPOINT_URL_SSO", std::nullopt);
}

AwsTestFiles::~AwsTestFiles()
{
    // Newest first, because a variable can be logged twice: after pointAt() the sign-on endpoint
    // has a second entry that holds the constructor's unset state. Going backwards ends with the
    // value from before the constructor.
    for (auto it = m_savedEnv.crbegin(); it != m_savedEnv.crend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void AwsTestFiles::setEnv(const char* name, const std::optional<QByteArray>& value)
{
    // Unset and set-but-empty are kept apart, so that the destructor removes the one and puts back
    // the other.
    m_savedEnv.append({QByteArray(name), qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QString AwsTestFiles::configPath() const { return m_dir.filePath(QStringLiteral("config")); }
QString AwsTestFiles::credentialsPath() const { return m_dir.filePath(QStringLiteral("credentials")); }

void AwsTestFiles::writeConfig(const QByteArray& text) const { writeFile(configPath(), text); }
void AwsTestFiles::writeCredentials(const QByteArray& text) const { writeFile(credentialsPath(), text); }

void AwsTestFiles::useStaticProfile(const QString& profile, const AwsCredentials& credentials) const
{
    QByteArray text = "[" + profile.toUtf8() + "]\n"
        + "aws_access_key_id = " + credentials.accessKeyId.toUtf8() + "\n"
        + "aws_secret_access_key = " + credentials.secretAccessKey.toUtf8() + "\n";
    if (!credentials.sessionToken.isEmpty())
        text += "aws_session_token = " + credentials.sessionToken.toUtf8() + "\n";
    writeCredentials(text);
}

QString AwsTestFiles::writeSsoToken(const QString& sessionNameOrStartUrl, const QString& accessToken,
                                    const QDateTime& expiresAt) const
{
    // The resolver's own function names the file, so writer and resolver agree on the path.
    const QString path = AwsProfileCredentialResolver::ssoCacheFile(sessionNameOrStartUrl);
    const nlohmann::json token = {
        {"startUrl", "https://example.awsapps.com/start"},
        {"region", "us-east-1"},
        {"accessToken", accessToken.toStdString()},
        {"expiresAt", expiresAt.toUTC().toString(Qt::ISODate).toStdString()},
    };
    writeFile(path, QByteArray::fromStdString(token.dump(2)));
    return path;
}

void AwsTestFiles::pointAt(const FakeConverseServer& server)
{
    // The URL carries the server's port, so the server must have been started already.
    const QByteArray url = server.url().toString().toUtf8();
    setEnv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", url);
    setEnv("AWS_ENDPOINT_URL_SSO", url);
}

} // namespace kestu::test
