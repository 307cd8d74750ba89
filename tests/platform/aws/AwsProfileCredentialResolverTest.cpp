// Credentials of a profile: static keys, a credential process and single sign-on, with the
// failures each can give.
#include "platform/aws/AwsProfileCredentialResolver.h"

#include "platform/aws/AwsConfigError.h"
#include "platform/aws/AwsHttpClient.h"
#include "platform/aws/AwsNetworkError.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"
#include "support/QtPrinters.h"
#include "support/AwaitTask.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;
using namespace kestu::test;
using Code = AwsConfigError::Code;

namespace {

// SetUp starts a local server, points the AWS files at it and makes an HTTP client with tight
// limits. A test then writes its profiles and calls resolve(), or failure() when it expects an
// error. Each of these reads the files through a new resolver, so a test may rewrite them between
// calls.
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        files = std::make_unique<AwsTestFiles>();
        files->pointAt(server);
        AwsHttpLimits limits;
        limits.requestTimeout = std::chrono::seconds(5);
        // Short enough to cut off the script that sleeps for 30 seconds without holding up the
        // run.
        limits.processTimeout = std::chrono::milliseconds(1500);
        // 65536 bytes, well below the 200000 that the flooding script prints.
        limits.maxReplyBytes = 64 * 1024;
        http = std::make_unique<AwsHttpClient>(limits);
    }

    // The resolver keeps the credentials it has fetched, so a new one per call makes sure each
    // result comes from the files as they are now. Errors come out of awaitTask as exceptions,
    // which failure() relies on.
    AwsCredentials resolve(const QString& profile)
    {
        AwsProfileCredentialResolver resolver(profile, *http);
        return awaitTask(resolver.credentials());
    }

    // The error resolving the profile gives; never holds any of `secrets`.
    AwsConfigError failure(const QString& profile, const QStringList& secrets = {})
    {
        try {
            resolve(profile);
        } catch (const AwsConfigError& error) {
            for (const QString& secret : secrets)
                EXPECT_FALSE(QString::fromUtf8(error.what()).contains(secret)) << error.what();
            return error;
        }
        // Reached when the profile resolved after all. The test is marked as failed here, so the
        // error returned next just lets the caller go on and cannot turn the result into a pass,
        // even where noCredentials is expected.
        ADD_FAILURE() << "no AwsConfigError";
        return AwsConfigError(Code::noCredentials);
    }

    // A shell script in a folder whose name has a space; returns the quoted command line.
    QString script(const QByteArray& body)
    {
        // The counter gives each script its own name, so one test can have several in use at once.
        const QString path = scripts.filePath(QStringLiteral("with space/cred-%1.sh").arg(++scriptCount));
        EXPECT_TRUE(writeFile(path, "#!/bin/sh\n" + body));
        // A newly written file is not executable, and the command runs it directly by its path.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The path needs its quotes because of the space in the folder's name. Split correctly,
        // the script receives --flag as $1 and both words together as $2.
        return QStringLiteral("\"%1\" --flag 'two words'").arg(path);
    }

    // Members are destroyed from the last to the first, so the HTTP client goes before the files
    // and the server it was used with.
    QTemporaryDir scripts;
    int scriptCount = 0;
    FakeConverseServer server;
    std::unique_ptr<AwsTestFiles> files;
    std::unique_ptr<AwsHttpClient> http;
};

// A time this many seconds from now, in UTC and in whole seconds, as the Expiration text of a
// credential process.
QString isoIn(qint64 seconds) { return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate); }

} // namespace

// Keys may stand in the credentials file or in the config file, where the section name carries the
// word "profile". Each of the other profiles lacks something different, and each gets its own
// error code.
TEST_F(ResolverTest, StaticKeysFromEitherFile)
{
    files->writeCredentials("[default]\naws_access_key_id = AKID1\naws_secret_access_key = SECRET1\n"
                            "aws_session_token = TOKEN1\n");
    files->writeConfig("[profile cfg]\naws_access_key_id=AKID2\naws_secret_access_key=SECRET2\nregion=eu-west-1\n"
                       "[profile half]\naws_access_key_id = AKID3\n"
                       "[profile empty]\nregion = us-east-1\n"
                       "[profile role]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = default\n");
    const AwsCredentials first = resolve(QStringLiteral("default"));
    EXPECT_EQ(first.accessKeyId, QStringLiteral("AKID1"));
    EXPECT_EQ(first.secretAccessKey, QStringLiteral("SECRET1"));
    EXPECT_EQ(first.sessionToken, QStringLiteral("TOKEN1"));
    // Static keys carry no end date, and the resolver must not make one up.
    EXPECT_FALSE(first.expiration);
    EXPECT_EQ(resolve(QStringLiteral("cfg")).secretAccessKey, QStringLiteral("SECRET2"));

    // Having a key ID without its secret is a different error from having no keys at all, and the
    // message must not repeat the ID that was found.
    EXPECT_EQ(failure(QStringLiteral("half"), {QStringLiteral("AKID3")}).code(), Code::incompleteCredentials);
    EXPECT_EQ(failure(QStringLiteral("empty")).code(), Code::noCredentials);
    // Refused although source_profile names a profile with working keys: those must not be used in
    // place of the role's.
    EXPECT_EQ(failure(QStringLiteral("role")).code(), Code::unsupportedCredentials);
    const AwsConfigError missing = failure(QStringLiteral("nowhere"));
    EXPECT_EQ(missing.code(), Code::profileNotFound);
    EXPECT_TRUE(QString::fromUtf8(missing.what()).contains(QLatin1String("does not exist")));
}

TEST_F(ResolverTest, CredentialProcessOutputIsChecked)
{
    const QByteArray good = "{\"Version\": 1, \"AccessKeyId\": \"AKIDP\", \"SecretAccessKey\": \"SECRETP\", "
                            "\"SessionToken\": \"TOKENP\", \"Expiration\": \"" + isoIn(3600).toUtf8() + "\"}";
    // One script each, with the error it should lead to.
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<Code> code;   // nothing: success
    };
    // The scripts plant SECRETP in what they print, in one case on the error stream too, so that a
    // message quoting the output would be caught. The first one exits with 9 unless its second
    // argument arrived in one piece. The failing one prints JSON as well, but its exit code
    // decides. In the hanging one, exec puts sleep in the shell's place, so stopping the process
    // stops the sleep itself.
    const QList<Case> cases{
        {"good, arguments passed unsplit", "[ \"$2\" = 'two words' ] || exit 9\ncat <<'EOF'\n" + good + "\nEOF\n", std::nullopt},
        {"no expiration", "echo '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"S\"}'\n", std::nullopt},
        {"fails", "echo SECRETP >&2\necho '{\"AccessKeyId\":\"SECRETP\"}'\nexit 3\n", Code::credentialProcessFailed},
        {"garbage", "echo 'not json SECRETP'\n", Code::credentialProcessOutput},
        {"truncated", "printf '{\"Version\": 1, \"AccessKeyId\": \"SECRETP'\n", Code::credentialProcessOutput},
        {"wrong version", "echo '{\"Version\":2,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"SECRETP\"}'\n", Code::credentialProcessOutput},
        {"no secret", "echo '{\"Version\":1,\"AccessKeyId\":\"A\"}'\n", Code::credentialProcessOutput},
        {"bad expiration", "echo '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"SECRETP\",\"Expiration\":\"soon\"}'\n",
         Code::credentialProcessOutput},
        {"expired", "echo '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"SECRETP\",\"Expiration\":\"2001-01-01T00:00:00Z\"}'\n",
         Code::credentialsExpired},
        {"hangs", "exec sleep 30\n", Code::credentialProcessFailed},
        {"floods", "head -c 200000 /dev/zero | tr '\\0' 'x'\n", Code::credentialProcessOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString command = script(c.body);
        // The profile keeps its name and gets a new command each round.
        files->writeConfig("[profile proc]\ncredential_process = " + command.toUtf8() + "\n");
        if (!c.code) {
            const AwsCredentials credentials = resolve(QStringLiteral("proc"));
            EXPECT_FALSE(credentials.accessKeyId.isEmpty());
            continue;
        }
        // The words "two words" come from the command line, so the message may not quote the
        // command's arguments any more than its output.
        const AwsConfigError error = failure(QStringLiteral("proc"), {QStringLiteral("SECRETP"), QStringLiteral("two words")});
        EXPECT_EQ(error.code(), *c.code) << error.what();
        if (error.code() == Code::credentialsExpired) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("expired")));
        }
    }

    files->writeConfig("[profile proc]\ncredential_process = /nonexistent/tool --x\n"
                       "[profile quote]\ncredential_process = \"unclosed\n");
    // A program that is not there and a command line that cannot be split are both reported as a
    // failed process, not as bad output.
    EXPECT_EQ(failure(QStringLiteral("proc")).code(), Code::credentialProcessFailed);
    EXPECT_EQ(failure(QStringLiteral("quote")).code(), Code::credentialProcessFailed);
}

// Counts how often the process really runs when one resolver is asked twice. With an hour left the
// second request is answered from what was kept; with 120 seconds left it runs the process again.
TEST_F(ResolverTest, CredentialsAreKeptUntilTheyNearExpiry)
{
    const QString counter = scripts.filePath(QStringLiteral("runs"));
    // The expiry is worked out when the script is written, not when it runs, so both runs of a
    // script report the same time.
    const auto processFor = [&](qint64 validSeconds) {
        return script("echo run >> '" + counter.toUtf8() + "'\n"
                      "echo '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"S\",\"Expiration\":\""
                      + isoIn(validSeconds).toUtf8() + "\"}'\n");
    };
    files->writeConfig("[profile long]\ncredential_process = " + processFor(3600).toUtf8()
                       + "\n[profile short]\ncredential_process = " + processFor(120).toUtf8() + "\n");
    const auto runsFor = [&](const QString& profile) {
        // The count starts from nothing for each profile, as both scripts append to the same file.
        QFile::remove(counter);
        // Both requests have to go to the same resolver, since that is where the credentials are
        // kept.
        AwsProfileCredentialResolver resolver(profile, *http);
        awaitTask(resolver.credentials());
        awaitTask(resolver.credentials());
        return readFile(counter).count("run");
    };
    EXPECT_EQ(runsFor(QStringLiteral("long")), 1);
    EXPECT_EQ(runsFor(QStringLiteral("short")), 2);   // within the refresh margin: fetched again
}

// A profile names its login either directly by start URL or through an sso-session section. The
// resolver looks for that login's cached token, checks its expiry and exchanges it at the portal
// for the role's credentials. Each failure below stops at a different point on that path, and the
// number of requests at the end shows which of them got as far as the portal.
TEST_F(ResolverTest, SingleSignOnExchangesTheCachedTokenAtThePortal)
{
    const AwsCredentials role{QStringLiteral("ASIAROLE"), QStringLiteral("ROLESECRET"), QStringLiteral("ROLETOKEN"),
                              QDateTime::currentDateTimeUtc().addSecs(3600)};
    const QString startUrl = QStringLiteral("https://legacy.awsapps.com/start");
    files->writeConfig("[profile legacy]\nsso_start_url = " + startUrl.toUtf8()
                       + "\nsso_region = us-west-2\nsso_account_id = 123456789012\nsso_role_name = Admin&x=1\n"
                         "[profile session]\nsso_session = corp\nsso_account_id = 123456789012\nsso_role_name = Dev\n"
                         "[profile dangling]\nsso_session = gone\nsso_account_id = 1\nsso_role_name = r\n"
                         "[profile partial]\nsso_start_url = https://x\nsso_region = us-east-1\n"
                         "[profile badregion]\nsso_start_url = https://x\nsso_region = us-west-2/evil\n"
                         "sso_account_id = 1\nsso_role_name = r\n"
                         "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n");
    // The cached token is filed under the start URL for this profile; for the one with a session,
    // further down, it is filed under the session's name, "corp".
    files->writeSsoToken(startUrl, QStringLiteral("LEGACYTOKEN"), QDateTime::currentDateTimeUtc().addSecs(600));
    server.setSsoRole(QStringLiteral("LEGACYTOKEN"), QStringLiteral("123456789012"), QStringLiteral("Admin&x=1"), role);

    const AwsCredentials legacy = resolve(QStringLiteral("legacy"));
    EXPECT_EQ(legacy.accessKeyId, role.accessKeyId);
    EXPECT_EQ(legacy.secretAccessKey, role.secretAccessKey);
    EXPECT_EQ(legacy.sessionToken, role.sessionToken);
    ASSERT_TRUE(legacy.expiration);
    // Compared in whole seconds, so a fraction lost on the way does not matter.
    EXPECT_EQ(legacy.expiration->toSecsSinceEpoch(), role.expiration->toSecsSinceEpoch());
    ASSERT_EQ(server.ssoRequests().size(), 1);
    // The role name holds & and =, which have to be encoded as %26 and %3D. Sent as they are, they
    // would end the name at "Admin" and add a parameter called x.
    EXPECT_EQ(server.ssoRequests().at(0).query, "account_id=123456789012&role_name=Admin%26x%3D1");

    // No cached login, an expired one, one the portal refuses, and one for a role it denies.
    const QStringList secrets{QStringLiteral("LEGACYTOKEN"), QStringLiteral("CORPTOKEN")};
    // No token is stored for "corp" yet. To the user that is the same as an expired one: signing
    // in again is the remedy.
    EXPECT_EQ(failure(QStringLiteral("session"), secrets).code(), Code::ssoLoginExpired);
    files->writeSsoToken(QStringLiteral("corp"), QStringLiteral("CORPTOKEN"), QDateTime::currentDateTimeUtc().addSecs(-60));
    EXPECT_EQ(failure(QStringLiteral("session"), secrets).code(), Code::ssoLoginExpired);
    files->writeSsoToken(QStringLiteral("corp"), QStringLiteral("CORPTOKEN"), QDateTime::currentDateTimeUtc().addSecs(600));
    // The token is in date, but the server was told of LEGACYTOKEN alone and turns this one down.
    // The portal's refusal therefore reads as an expired login too.
    const AwsConfigError refused = failure(QStringLiteral("session"), secrets);
    EXPECT_EQ(refused.code(), Code::ssoLoginExpired);
    EXPECT_TRUE(QString::fromUtf8(refused.what()).contains(QLatin1String("expired")));
    // A queued reply answers the next request. Here the portal denies the role rather than the
    // login, so the error must not tell the user to sign in again.
    server.enqueueSso(FakeConverseServer::serviceError(403, QStringLiteral("ForbiddenException"), QStringLiteral("No access")));
    EXPECT_EQ(failure(QStringLiteral("session"), secrets).code(), Code::ssoCredentialsFailed);
    // A success status with a body that is not JSON still counts as a failure.
    server.enqueueSso(FakeConverseServer::Reply{200, {}, "<html>", 0, {}});
    EXPECT_EQ(failure(QStringLiteral("session"), secrets).code(), Code::ssoCredentialsFailed);

    // The session named here has no section of its own, and the next profile lacks its account and
    // role. Both are found to be incomplete from the files alone.
    EXPECT_EQ(failure(QStringLiteral("dangling")).code(), Code::ssoConfigIncomplete);
    EXPECT_EQ(failure(QStringLiteral("partial")).code(), Code::ssoConfigIncomplete);
    // The slash makes the region unfit for use, and it is rejected before any request is made with
    // it.
    EXPECT_EQ(failure(QStringLiteral("badregion")).code(), Code::invalidRegion);
    // One for the legacy profile, then the refused token, the 403 and the HTML reply. The missing
    // and the expired login and the three faulty profiles sent nothing.
    EXPECT_EQ(server.ssoRequests().size(), 4);
}

// The command is split into arguments without a shell, so quotes and backslashes group characters
// but nothing is expanded or run: $HOME, ; and | stay plain text.
TEST(AwsCommandLine, SplitsLikeAShellWithoutExpanding)
{
    using R = AwsProfileCredentialResolver;
    // Spaces and tabs both separate, in runs of any length, and those at either end give no empty
    // arguments.
    EXPECT_EQ(R::splitCommand(QStringLiteral("  tool  a\tb ")), (QStringList{"tool", "a", "b"}));
    // Quotes with nothing between them do give an empty argument, and a backslash outside quotes
    // keeps the space after it in the same argument.
    EXPECT_EQ(R::splitCommand(QStringLiteral("'/p with/sp' \"x \\\"y\\\" $HOME\" a\\ b ''")),
              (QStringList{"/p with/sp", "x \"y\" $HOME", "a b", ""}));
    EXPECT_EQ(R::splitCommand(QStringLiteral("a;rm -rf x|y")), (QStringList{"a;rm", "-rf", "x|y"}));
    // An unclosed quote gives no list at all, which keeps it apart from a command line that has no
    // words.
    EXPECT_FALSE(R::splitCommand(QStringLiteral("'open")));
    EXPECT_EQ(R::splitCommand(QString()), QStringList());
}
