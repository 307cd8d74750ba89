/*
 * Gives text to AwsSharedConfig::parse and checks the profiles and SSO sessions it returns, or the
 * AwsConfigError it throws. These tests touch no files: the text, the kind of file and a name for
 * messages are all arguments. The last test goes through the disk instead: AwsTestFiles writes
 * both files, and load finds them through the environment, so files and variables must be set
 * before the load that is to see them.
 */
#include "platform/aws/AwsSharedConfig.h"

#include "platform/aws/AwsConfigError.h"
#include "support/AwsTestFiles.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kestu;
using Kind = AwsSharedConfig::FileKind;

TEST(AwsSharedConfig, ReadsOddSpacingCommentsAndUnknownKeys)
{
    // The text opens with a UTF-8 byte order mark and mixes CRLF with LF; neither may reach a name
    // or a value. The # right after the mark also ends the last hex escape, where a letter from a
    // to f would be read as part of it.
    const QByteArray config = "\xEF\xBB\xBF# leading comment\r\n"
                              "[default]\r\n"
                              "region=us-west-2\r\n"
                              "[ profile   dev ]   # trailing comment\n"
                              "\tregion   =   eu-west-1   \n"
                              "\toutput = json ; a comment\n"
                              "color = abc#def\n"
                              "Unknown_Key = kept\n"
                              "s3 =\n"
                              "    max_concurrent_requests = 20\n"
                              "    addressing_style = path\n"
                              "after = 1\n"
                              "; comment\n"
                              "\n"
                              "[services corp]\n"
                              "bedrock-runtime =\n"
                              "  endpoint_url = http://elsewhere\n"
                              "[profile default]\n"
                              "output = text\n"
                              "[sso-session corp]\n"
                              "sso_start_url = https://corp.awsapps.com/start\n"
                              "[lonely]\n"
                              "region = x\n";
    const auto file = AwsSharedConfig::parse(config, Kind::config, QStringLiteral("config"));
    // [services corp] and [lonely] make no profile in a config file, and the endpoint_url under
    // the former must not leak into one.
    EXPECT_EQ(file.profiles.keys(), (QStringList{QStringLiteral("default"), QStringLiteral("dev")}));
    EXPECT_EQ(file.profiles[QStringLiteral("default")].value(QStringLiteral("region")), QStringLiteral("us-west-2"));
    // region came from [default] and output from [profile default]: both headers fill the same
    // profile.
    EXPECT_EQ(file.profiles[QStringLiteral("default")].value(QStringLiteral("output")), QStringLiteral("text"));
    const auto dev = file.profiles[QStringLiteral("dev")];
    EXPECT_EQ(dev.value(QStringLiteral("region")), QStringLiteral("eu-west-1"));
    EXPECT_EQ(dev.value(QStringLiteral("output")), QStringLiteral("json"));
    // Without white space before it, # belongs to the value; the "; a comment" after json was cut
    // off because a space precedes it.
    EXPECT_EQ(dev.value(QStringLiteral("color")), QStringLiteral("abc#def"));
    EXPECT_EQ(dev.value(QStringLiteral("unknown_key")), QStringLiteral("kept"));
    // Indented lines below a key with an empty value become its value, stripped of indentation and
    // joined by newlines. region and output are indented too, yet stay keys of their own.
    EXPECT_EQ(dev.value(QStringLiteral("s3")), QStringLiteral("max_concurrent_requests = 20\naddressing_style = path"));
    EXPECT_EQ(dev.value(QStringLiteral("after")), QStringLiteral("1"));
    EXPECT_EQ(file.ssoSessions.keys(), QStringList{QStringLiteral("corp")});

    // In a credentials file every section is a profile, named literally.
    const auto credentials = AwsSharedConfig::parse("[profile x]\na = 1\n[default]\nb=2", Kind::credentials,
                                                    QStringLiteral("credentials"));
    // Keys are expected in sorted order, not file order: [profile x] comes first in the text.
    EXPECT_EQ(credentials.profiles.keys(), (QStringList{QStringLiteral("default"), QStringLiteral("profile x")}));
}

// ":" separates a key from its value as well as "=", whichever comes first; every row was
// checked against what the AWS CLI reads from the same line.
TEST(AwsSharedConfig, ColonSeparatesKeysFromValuesAsTheCliReadsIt)
{
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    const QList<Case> cases{
        {"region: eu-west-1", "region", "eu-west-1"},
        {"region:us-east-2", "region", "us-east-2"},
        {"Output : json", "output", "json"},
        {"sso_start_url = https://corp.example/start", "sso_start_url", "https://corp.example/start"},
        {"sso_start_url: https://corp.example/start", "sso_start_url", "https://corp.example/start"},
        {"a:b = c", "a", "b = c"},
        {"d = e:f", "d", "e:f"},
        {"aws_secret_access_key :  s3cr3t/Key+", "aws_secret_access_key", "s3cr3t/Key+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const Kind kind : {Kind::config, Kind::credentials}) {
            const QByteArray text = (kind == Kind::config ? "[profile p]\n" : "[p]\n") + QByteArray(c.line) + "\n";
            const auto file = AwsSharedConfig::parse(text, kind, QStringLiteral("f"));
            // Comparing the whole section also catches a stray extra key.
            EXPECT_EQ(file.profiles.value(QStringLiteral("p")), (AwsSharedConfig::Section{{c.key, c.value}}));
        }
    }
    // Without a key the line is refused, as by the CLI, and the error keeps its text out.
    try {
        AwsSharedConfig::parse("[default]\n: SECRETLINE\n", Kind::credentials, QStringLiteral("f"));
        ADD_FAILURE() << "parsed";
    } catch (const AwsConfigError& error) {
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QLatin1String("SECRETLINE")));
    }
}

TEST(AwsSharedConfig, MalformedLinesFailNamingTheLineButNotItsText)
{
    const QList<QPair<QByteArray, int>> cases{
        {"aws_access_key_id = AKIDSECRETLINE\n[default]\n", 1},
        {"[default]\naws_secret_access_key SECRETLINE\n", 2},
        {"[default]\nx = 1\n\n[default\n", 4},
        {"[default]\n = SECRETLINE\n", 2},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            AwsSharedConfig::parse(text, Kind::credentials, QStringLiteral("/home/u/.aws/credentials"));
            ADD_FAILURE() << "parsed";
        } catch (const AwsConfigError& error) {
            EXPECT_EQ(error.code(), AwsConfigError::Code::cannotReadConfig);
            EXPECT_TRUE(error.detail().startsWith(QStringLiteral("/home/u/.aws/credentials, line %1:").arg(line)))
                << error.detail().toStdString();
            EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QLatin1String("SECRETLINE")));
        }
    }
}

TEST(AwsSharedConfig, LoadsTheFilesNamedByTheEnvironmentAndMergesProfiles)
{
    test::AwsTestFiles files;
    files.writeConfig("[profile dev]\nregion = eu-west-1\naws_access_key_id = FROMCONFIG\n");
    files.writeCredentials("[dev]\naws_access_key_id = FROMCREDENTIALS\naws_secret_access_key = s\n");
    const AwsSharedConfig config = AwsSharedConfig::load();
    const auto dev = config.profile(QStringLiteral("dev"));
    ASSERT_TRUE(dev);
    // Both files set this key and the credentials file wins; region, set in the config file alone,
    // survives the merge.
    EXPECT_EQ(dev->value(QStringLiteral("aws_access_key_id")), QStringLiteral("FROMCREDENTIALS"));
    EXPECT_EQ(dev->value(QStringLiteral("region")), QStringLiteral("eu-west-1"));
    EXPECT_FALSE(config.profile(QStringLiteral("default")));

    // Missing files are empty; a folder in a file's place cannot be read.
    files.setEnv("AWS_CONFIG_FILE", QByteArray("/nonexistent/config"));
    // load reads the environment anew on each call, so the changed path takes effect here.
    EXPECT_TRUE(AwsSharedConfig::load().config.profiles.isEmpty());
    files.setEnv("AWS_CONFIG_FILE", QByteArray("/tmp"));
    EXPECT_THROW(AwsSharedConfig::load(), AwsConfigError);
}
