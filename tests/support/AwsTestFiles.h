#pragma once
// Test AWS shared configuration: private config and credentials files (through AWS_CONFIG_FILE
// and AWS_SHARED_CREDENTIALS_FILE), cached single sign-on tokens, and the endpoint overrides
// that send a client to a FakeConverseServer. Everything set here is undone on destruction.
#include "platform/aws/AwsCredentials.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace kestu::test {

class FakeConverseServer;

class AwsTestFiles {
public:
    // AWS's published example keys ("AKIDEXAMPLE"), with no session token.
    static AwsCredentials testCredentials();

    AwsTestFiles();
    ~AwsTestFiles();
    AwsTestFiles(const AwsTestFiles&) = delete;
    AwsTestFiles& operator=(const AwsTestFiles&) = delete;

    QString configPath() const;
    QString credentialsPath() const;
    void writeConfig(const QByteArray& text) const;
    void writeCredentials(const QByteArray& text) const;

    // Writes a credentials file holding one profile with these static keys.
    void useStaticProfile(const QString& profile = QStringLiteral("default"),
                          const AwsCredentials& credentials = testCredentials()) const;

    // Writes the token "aws sso login" caches for a session name (or start URL); returns its path.
    QString writeSsoToken(const QString& sessionNameOrStartUrl, const QString& accessToken,
                          const QDateTime& expiresAt) const;

    // Sends Bedrock runtime and single sign-on portal calls to the server.
    void pointAt(const FakeConverseServer& server);

    // Sets (or with nothing, removes) an environment variable until destruction.
    void setEnv(const char* name, const std::optional<QByteArray>& value);

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, std::optional<QByteArray>>> m_savedEnv;
};

} // namespace kestu::test
