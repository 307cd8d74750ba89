// Known-answer tests from AWS's published Signature Version 4 examples (the IAM ListUsers
// walk-through, the signing-key derivation example, the S3 GET Object example and the v4 test
// suite with AKIDEXAMPLE at 20150830T123600Z).
#include "platform/aws/SigV4Signer.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

const QString kSecret = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
const QDateTime kSuiteTime = QDateTime::fromString(QStringLiteral("2015-08-30T12:36:00Z"), Qt::ISODate);

AwsCredentials suiteCredentials(const QString& token = {})
{
    return AwsCredentials{QStringLiteral("AKIDEXAMPLE"), kSecret, token, std::nullopt};
}

QByteArray authorization(const HttpHeaders& headers)
{
    for (const auto& [name, value] : headers) {
        if (name == "authorization")
            return value;
    }
    return {};
}

QByteArray sha256Hex(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

} // namespace

TEST(SigV4Signer, IamListUsersWalkThrough)
{
    const SigV4Signer signer(QStringLiteral("us-east-1"), QStringLiteral("iam"));
    const SigV4Signer::Request request{
        "GET", "/", "Action=ListUsers&Version=2010-05-08",
        {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
         {"Host", "iam.amazonaws.com"},
         {"X-Amz-Date", "20150830T123600Z"}},
        {}};
    const QList<QByteArray> signedHeaders{"content-type", "host", "x-amz-date"};
    const QByteArray canonical = SigV4Signer::canonicalRequest(request, signedHeaders);
    EXPECT_EQ(canonical,
              "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
              "content-type:application/x-www-form-urlencoded; charset=utf-8\nhost:iam.amazonaws.com\n"
              "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(canonical), "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    EXPECT_EQ(signer.stringToSign("20150830T123600Z", canonical),
              "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
              "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    EXPECT_EQ(SigV4Signer::signingKey(kSecret, "20150830", QStringLiteral("us-east-1"), QStringLiteral("iam")).toHex(),
              "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
    EXPECT_EQ(signer.signature(request, signedHeaders, kSecret, "20150830T123600Z"),
              "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(SigV4Signer, SigningKeyDerivationExample)
{
    EXPECT_EQ(SigV4Signer::signingKey(kSecret, "20120215", QStringLiteral("us-east-1"), QStringLiteral("iam")).toHex(),
              "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4Signer, S3GetObjectExample)
{
    // S3 signs the path encoded once; "/test.txt" needs no encoding, so the same rules apply.
    const SigV4Signer signer(QStringLiteral("us-east-1"), QStringLiteral("s3"));
    const QByteArray emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const SigV4Signer::Request request{"GET", "/test.txt", {},
                                       {{"Host", "examplebucket.s3.amazonaws.com"},
                                        {"Range", "bytes=0-9"},
                                        {"x-amz-content-sha256", emptyHash},
                                        {"x-amz-date", "20130524T000000Z"}},
                                       {}};
    const AwsCredentials credentials{QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                                     QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), {}, std::nullopt};
    EXPECT_EQ(signer.signature(request, {"host", "range", "x-amz-content-sha256", "x-amz-date"},
                               credentials.secretAccessKey, "20130524T000000Z"),
              "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

// The v4 test suite's cases, signed end to end by sign(), which adds x-amz-date itself.
TEST(SigV4Signer, TestSuiteCases)
{
    struct Case {
        const char* name;
        QByteArray method, path, query;
        HttpHeaders headers;
        QByteArray payload;
        QByteArray expectedSignature;
    };
    const QByteArray host = "example.amazonaws.com";
    const QList<Case> cases{
        {"get-vanilla", "GET", "/", {}, {{"Host", host}}, {},
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"post-vanilla", "POST", "/", {}, {{"Host", host}}, {},
         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        {"get-vanilla-query-order-key-case", "GET", "/", "Param2=value2&Param1=value1", {{"Host", host}}, {},
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-utf8", "GET", "/\xe1\x88\xb4", {}, {{"Host", host}}, {},
         "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        {"post-x-www-form-urlencoded", "POST", "/", {},
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"Host", host}}, "Param1=value1",
         "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
        {"get-header-value-trim", "GET", "/", {},
         {{"Host", host}, {"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}, {},
         "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
    };
    const SigV4Signer signer(QStringLiteral("us-east-1"), QStringLiteral("service"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpHeaders added = signer.sign({c.method, c.path, c.query, c.headers, c.payload}, suiteCredentials(), kSuiteTime);
        EXPECT_TRUE(authorization(added).endsWith("Signature=" + c.expectedSignature)) << authorization(added).constData();
    }
}

TEST(SigV4Signer, CanonicalPathIsEncodedOnceMoreAndNormalized)
{
    const QList<QPair<QByteArray, QByteArray>> cases{
        // A model id with ":" goes on the wire as %3A and is signed as %253A.
        {"/model/global.anthropic.claude-haiku-4-5-20251001-v1%3A0/converse",
         "/model/global.anthropic.claude-haiku-4-5-20251001-v1%253A0/converse"},
        {"/model/arn%3Aaws%3Abedrock%3Aus-east-1%3A1%3Ainference-profile%2Fx/converse",
         "/model/arn%253Aaws%253Abedrock%253Aus-east-1%253A1%253Ainference-profile%252Fx/converse"},
        {"", "/"},
        {"/example/..", "/"},
        {"//example//", "/example/"},
        {"/./example", "/example"},
        {"/example space/", "/example%20space/"},
    };
    for (const auto& [path, canonical] : cases)
        EXPECT_EQ(SigV4Signer::canonicalUri(path), canonical) << path.constData();
}

TEST(SigV4Signer, SessionTokenIsSentAndSigned)
{
    const SigV4Signer signer(QStringLiteral("us-east-1"), QStringLiteral("service"));
    const HttpHeaders added = signer.sign({"GET", "/", {}, {{"Host", "example.amazonaws.com"}}, {}},
                                          suiteCredentials(QStringLiteral("TOKEN")), kSuiteTime);
    ASSERT_EQ(added.size(), 3);
    EXPECT_EQ(added.at(0), (QPair<QByteArray, QByteArray>("x-amz-date", "20150830T123600Z")));
    EXPECT_EQ(added.at(1), (QPair<QByteArray, QByteArray>("x-amz-security-token", "TOKEN")));
    EXPECT_TRUE(authorization(added).contains("SignedHeaders=host;x-amz-date;x-amz-security-token,"));
    EXPECT_FALSE(authorization(added).endsWith("5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"));
}
