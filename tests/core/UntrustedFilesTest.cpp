// Every reader of the user's files against what a real disk may hold where a file is expected:
// a FIFO or a link to an endless device (the reader must fall back at once, without blocking or
// exhausting memory) and JSON nested far deeper than anything the program writes. Each reader
// runs under a Watchdog, so a regression fails instead of hanging.
#include "core/DecodeError.h"
#include "core/FileError.h"
#include "core/JsonCoding.h"
#include "insight/KBLoader.h"
#include "insight/PromptProfile.h"
#include "model/SessionManager.h"
#include "model/SettingsStore.h"
#include "platform/LaunchAtLogin.h"
#include "platform/UserDefaults.h"
#include "platform/aws/AwsConfigError.h"
#include "platform/aws/AwsHttpClient.h"
#include "platform/aws/AwsProfileCredentialResolver.h"
#include "platform/aws/AwsSharedConfig.h"
#include "platform/whisper/WhisperModelFile.h"
#include "support/AwaitTask.h"
#include "support/AwsTestFiles.h"
#include "support/MemoryLimit.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

using namespace kestu;
using namespace kestu::test;

namespace {

// The same moment stands here, in the folder's name and in the record's "startTime"; the three
// must stay in step, because a session with an unreadable record is expected to take its start
// from the folder.
const QDateTime kStart(QDate(2025, 3, 3), QTime(9, 5, 7), Qt::UTC);
const QString kSessionFolder = QStringLiteral("sessions/2025-03-03T09-05-07");
// Stands only inside the record, so a listed session with another id shows that the record was not
// used.
const QByteArray kRecordId = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const QByteArray kSessionJson = R"({"id": ")" + kRecordId + R"(", "startTime": "2025-03-03T09:05:07Z"})";
// The line's time, 09:05:10, matches the name of the picture file that the "screenshot" reader
// puts in place.
const QByteArray kLineJson =
    R"({"id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "timestamp": "2025-03-03T09:05:10Z", "speaker": "remote", "text": "[Screenshot captured]"})";
const QByteArray kCardJson =
    R"({"id": "1C9E6679-7425-40DE-944B-E07FC1F90AE7", "timestamp": "2025-03-03T09:05:10Z", "title": "T", "body": "B", "source": "proactive", "signalDescription": "", "isDismissed": false, "isPinned": false})";
// The brief "kept" tells a memory that was read from the empty one used as the fallback.
const QByteArray kMemoryJson = R"({"brief": "kept", "pinnedFacts": [], "newFacts": [], "lastEvaluatedLineIndex": 1})";
// Used both in the profile written by SetUp and to find the token's cache file; the two must agree
// or the resolver would look elsewhere.
const QByteArray kSsoStartUrl = "https://corp.example/start";

// What stands where a file is expected: a FIFO, a link to /dev/zero, or given bytes.
struct Odd {
    const char* name;
    // Either a function that creates the thing at a path and returns 0 on success, or the content
    // of an ordinary file.
    std::variant<int (*)(const QByteArray&), QByteArray> what;
};

// Mode 0600 lets the owner read and write, so a reader's refusal comes from the kind of file and
// not from its permissions.
int makeFifo(const QByteArray& path) { return ::mkfifo(path.constData(), 0600); }
int linkToEndlessDevice(const QByteArray& path) { return ::symlink("/dev/zero", path.constData()); }

// Replaces whatever is at `path` by `odd`; returns the path.
QString put(const QString& path, const Odd& odd)
{
    // The folder must exist first, and the old entry must go before the new one is made: mkfifo
    // and symlink both fail on a name already taken. Removing a link removes the link itself, not
    // the device behind it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the ASSERT
    // macros.
    if (const auto* bytes = std::get_if<QByteArray>(&odd.what))
        EXPECT_TRUE(writeFile(path, *bytes)) << path.toStdString();
    else
        EXPECT_EQ(std::get<0>(odd.what)(QFile::encodeName(path)), 0) << odd.name << " at " << path.toStdString();
    return path;
}

// `record` (the JSON text of an object) with one more key whose value nests arrays so deep that
// the whole text is `depth` levels deep, the record itself sitting `outer` levels in.
QByteArray withDeepValue(QByteArray record, int depth, int outer = 1)
{
    // For depth 5 and outer 1, the record is level 1 and 4 nested arrays follow, 1 + 4 = 5. For a
    // record inside a list, outer is 2: the list, the record and 3 arrays again make 5.
    const int inner = depth - outer;
    // Drops the closing brace so that another key can follow. The record must therefore end in "}"
    // exactly and hold at least one key, or the added comma would make the JSON invalid for the
    // wrong reason.
    record.chop(1);
    return record + ", \"deep\": " + QByteArray(inner, '[') + QByteArray(inner, ']') + "}";
}

// Loads a session that is expected to fail and returns the code of its FileError. Any other
// exception escapes and fails the test by itself.
FileError::Code loadFailure(const QString& folder)
{
    try {
        SessionManager(QFileInfo(folder).absolutePath()).loadSession(QUrl::fromLocalFile(folder));
    } catch (const FileError& error) {
        return error.code();
    }
    ADD_FAILURE() << "the session loaded";
    // Only fills the return value; the failure is already recorded.
    return FileError::Code::notFound;
}

// The counterpart of loadFailure for sessions that must load: an exception is not caught here, so
// it fails the test.
LoadedSession load(const QString& folder)
{
    return SessionManager(QFileInfo(folder).absolutePath()).loadSession(QUrl::fromLocalFile(folder));
}

// Runs `read` and returns the AwsConfigError it throws. Another exception, or none, is recorded as
// a failure and answered with noCredentials, a code that no caller here expects, so the caller's
// comparison fails as well.
AwsConfigError awsFailure(const std::function<void()>& read)
{
    try {
        read();
    } catch (const AwsConfigError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return AwsConfigError(AwsConfigError::Code::noCredentials);
    }
    ADD_FAILURE() << "no AwsConfigError";
    return AwsConfigError(AwsConfigError::Code::noCredentials);
}

// Holds a temporary directory and AWS files that are new for each test. Within a test many readers
// share them, so session() and profile() rebuild their folders from valid files each time;
// otherwise the odd file of one check would still be there in the next.
class UntrustedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A token that were read would be taken to a portal that is not there, never to AWS.
        aws.setEnv("AWS_ENDPOINT_URL_SSO", QByteArray("http://127.0.0.1:9"));
        // Start URL, region, account and role are all filled in, so that the outcome of ssoFailure
        // turns on the cached token.
        aws.writeConfig("[profile sso]\nsso_start_url = " + kSsoStartUrl
                        + "\nsso_region = us-east-1\nsso_account_id = 1\nsso_role_name = r\n");
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }

    // A fresh, complete session folder; returns its path.
    QString session() const
    {
        const QString folder = path(kSessionFolder);
        // Clears the whole "sessions" folder, not just this session, because the listing checks
        // expect exactly one entry.
        QDir(path(QStringLiteral("sessions"))).removeRecursively();
        put(folder + QStringLiteral("/session.json"), {"record", kSessionJson});
        put(folder + QStringLiteral("/transcript.json"), {"lines", "[" + kLineJson + "]"});
        put(folder + QStringLiteral("/cards.json"), {"cards", "[" + kCardJson + "]"});
        put(folder + QStringLiteral("/session_memory.json"), {"memory", kMemoryJson});
        return folder;
    }

    // A fresh profile folder "odd" whose "profile.json" names it "Odd one"; returns its path.
    static QString profile()
    {
        // Lies in the program's own profiles folder rather than in `dir`, since
        // PromptProfile::load takes a name and not a path.
        const QString folder = PromptProfile::profilesDirectory() + QStringLiteral("/odd");
        QDir(folder).removeRecursively();
        put(folder + QStringLiteral("/profile.json"), {"metadata", R"({"displayName": "Odd one"})"});
        return folder;
    }

    static PromptProfile loadProfile()
    {
        const auto loaded = PromptProfile::load(QStringLiteral("odd"));
        EXPECT_TRUE(loaded);
        // After a failed load the checks go on with an empty profile instead of reading a missing
        // value.
        return loaded.value_or(PromptProfile {});
    }

    // The error of the profile using single sign-on when its cached token is `token`.
    AwsConfigError ssoFailure(const Odd& token) const
    {
        put(AwsProfileCredentialResolver::ssoCacheFile(QString::fromUtf8(kSsoStartUrl)), token);
        // The client is declared before the resolver and so outlives it, and awaitTask brings the
        // lookup to its end, or rethrows its error, while both still exist.
        return awsFailure([] {
            AwsHttpClient http(AwsHttpLimits {});
            AwsProfileCredentialResolver resolver(QStringLiteral("sso"), http);
            awaitTask(resolver.credentials());
        });
    }

    QTemporaryDir dir;
    AwsTestFiles aws;
};

} // namespace

// Every reader, each with a FIFO and with a link to /dev/zero in its file's place: none may
// block on the open or read the device; each falls back by its own rule.
TEST_F(UntrustedFilesTest, SpecialFilesAreUnreadableWithoutBlocking)
{
    // 1 << 30 is 1,073,741,824 bytes, or 1 GiB. The object lives to the end of the test, so the
    // limit covers every reader below; one that took in /dev/zero whole would never stop growing.
    const MemoryLimit memory(rlim_t(1) << 30);
    const QString defaultDetection = PromptProfile::defaultProfile().combinedDetection;

    struct Reader {
        const char* name;
        // An ASSERT inside a check leaves only that lambda, so the remaining readers still run.
        std::function<void(const Odd&)> check;
    };
    const QList<Reader> readers{
        {"settings", [&](const Odd& odd) {
             // put() is evaluated as an argument, so the odd file is in place before UserDefaults
             // is constructed.
             UserDefaults defaults(put(path(QStringLiteral("config/settings.json")), odd));
             EXPECT_EQ(SettingsStore(defaults).awsRegion(), QStringLiteral("us-east-1"));
         }},
        {"session record while listing", [&](const Odd& odd) {
             put(session() + QStringLiteral("/session.json"), odd);
             const auto listed = SessionManager(path(QStringLiteral("sessions"))).listSessions();
             ASSERT_EQ(listed.size(), 1);
             EXPECT_EQ(listed.at(0).data.startTime, kStart);   // from the folder's name
             // A different id proves that the start time above was not simply read from the
             // record.
             EXPECT_NE(listed.at(0).data.id, QUuid::fromString(QLatin1String(kRecordId)));
         }},
        {"session record while loading", [&](const Odd& odd) {
             const QString folder = session();
             put(folder + QStringLiteral("/session.json"), odd);
             // Loading is stricter than listing: the same unreadable record that still leaves an
             // entry in the list makes the load fail.
             EXPECT_EQ(loadFailure(folder), FileError::Code::cannotRead);
         }},
        {"transcript", [&](const Odd& odd) {
             const QString folder = session();
             put(folder + QStringLiteral("/transcript.json"), odd);
             EXPECT_EQ(loadFailure(folder), FileError::Code::cannotRead);
         }},
        {"cards and memory", [&](const Odd& odd) {
             const QString folder = session();
             put(folder + QStringLiteral("/cards.json"), odd);
             put(folder + QStringLiteral("/session_memory.json"), odd);
             // Cards and memory are optional, unlike the transcript: the session loads with both
             // empty and keeps its one line.
             const LoadedSession loaded = load(folder);
             EXPECT_TRUE(loaded.cards.isEmpty());
             EXPECT_EQ(loaded.sessionMemory.brief, QString());
             EXPECT_EQ(loaded.transcriptLines.size(), 1);
         }},
        {"screenshot", [&](const Odd& odd) {
             const QString folder = session();
             put(folder + QStringLiteral("/screenshots/screenshot-2025-03-03T09-05-10.jpg"), odd);
             // The line itself must survive; it only lacks its picture.
             const LoadedSession loaded = load(folder);
             ASSERT_EQ(loaded.transcriptLines.size(), 1);
             EXPECT_FALSE(loaded.transcriptLines.at(0).screenshotData);
         }},
        {"profile metadata", [&](const Odd& odd) {
             put(profile() + QStringLiteral("/profile.json"), odd);
             // The folder's name, "odd", stands in for the "Odd one" that the replaced metadata
             // held.
             EXPECT_EQ(loadProfile().displayName, QStringLiteral("odd"));
         }},
        {"profile texts", [&](const Odd& odd) {
             const QString folder = profile();
             put(folder + QStringLiteral("/profile.md"), odd);
             put(folder + QStringLiteral("/signals.md"), odd);
             const PromptProfile loaded = loadProfile();
             // The metadata is left valid here, so this name shows that the profile did load and
             // that only its texts fell back.
             EXPECT_EQ(loaded.displayName, QStringLiteral("Odd one"));
             EXPECT_EQ(loaded.combinedDetection, defaultDetection);
         }},
        {"knowledge base", [&](const Odd& odd) {
             // A readable neighbour shows that the loader skips just the odd file and does not
             // give up on the folder.
             put(path(QStringLiteral("kb/plain.md")), {"text", "plain"});
             put(path(QStringLiteral("kb/odd.md")), odd);
             const QList<KBDocument> documents = KBLoader(path(QStringLiteral("kb"))).loadFiles();
             ASSERT_EQ(documents.size(), 1);
             EXPECT_EQ(documents.at(0).filename, QStringLiteral("plain.md"));
         }},
        {"AWS config and credentials", [&](const Odd& odd) {
             const QList<QPair<const char*, QString>> files{{"AWS_CONFIG_FILE", aws.configPath()},
                                                            {"AWS_SHARED_CREDENTIALS_FILE", aws.credentialsPath()}};
             // Points one variable at a time to the odd file and then back to the usual one.
             // Without the restoring line the second round would still have an unreadable config,
             // and its error would say nothing about the credentials file.
             for (const auto& [variable, usual] : files) {
                 SCOPED_TRACE(variable);
                 aws.setEnv(variable, QFile::encodeName(put(path(QStringLiteral("aws/file")), odd)));
                 EXPECT_EQ(awsFailure([] { AwsSharedConfig::load(); }).code(), AwsConfigError::Code::cannotReadConfig);
                 aws.setEnv(variable, QFile::encodeName(usual));
             }
         }},
        {"AWS single sign-on token", [&](const Odd& odd) {
             // A token that cannot be read counts as an expired login, not as a broken config.
             EXPECT_EQ(ssoFailure(odd).code(), AwsConfigError::Code::ssoLoginExpired);
         }},
        {"autostart entry", [&](const Odd& odd) {
             EXPECT_FALSE(LaunchAtLogin(put(path(QStringLiteral("autostart/kestu.desktop")), odd), QStringLiteral("/bin/k"))
                              .isEnabled());
         }},
        {"speech model", [&](const Odd& odd) {
             try {
                 WhisperModelFile::validate(put(path(QStringLiteral("models/ggml-base.bin")), odd));
                 // Reached only when validate returns without throwing. ADD_FAILURE records that
                 // and does not leave the lambda.
                 ADD_FAILURE() << "validated";
             } catch (const FileError& error) {
                 EXPECT_EQ(error.code(), FileError::Code::cannotRead);
             }
         }},
    };
    for (const Odd& odd : {Odd{"FIFO", makeFifo}, Odd{"link to /dev/zero", linkToEndlessDevice}}) {
        for (const Reader& reader : readers) {
            SCOPED_TRACE(std::string(reader.name) + " / " + odd.name);
            // Made anew for each pair of reader and odd file, so the time one check takes does not
            // count against the next, and the label names the reader that hung.
            const Watchdog watch(std::string(reader.name) + " reading a " + odd.name);
            reader.check(odd);
        }
    }
}

// Each reader's file, otherwise valid, with one value nested far too deep: each treats the file
// as unreadable by its own rule instead of overflowing the stack.
TEST_F(UntrustedFilesTest, DeeplyNestedJsonIsUnreadable)
{
    struct Reader {
        const char* name;
        std::function<void(int depth)> check;
    };
    const QList<Reader> readers{
        {"settings", [&](int depth) {
             // The file names "eu-west-1", so getting the default region back shows that the whole
             // file was dropped and not just its deep value.
             UserDefaults defaults(put(path(QStringLiteral("config/settings.json")),
                                       {"settings", withDeepValue(R"({"awsRegion": "eu-west-1"})", depth)}));
             EXPECT_EQ(SettingsStore(defaults).awsRegion(), QStringLiteral("us-east-1"));
         }},
        {"session record", [&](int depth) {
             const QString folder = session();
             put(folder + QStringLiteral("/session.json"), {"record", withDeepValue(kSessionJson, depth)});
             const auto listed = SessionManager(path(QStringLiteral("sessions"))).listSessions();
             ASSERT_EQ(listed.size(), 1);
             EXPECT_NE(listed.at(0).data.id, QUuid::fromString(QLatin1String(kRecordId)));   // from the folder's name
             // cannotDecode, where a FIFO or device gives cannotRead: here the bytes can be read
             // and it is their content that is refused.
             EXPECT_EQ(loadFailure(folder), FileError::Code::cannotDecode);
         }},
        {"transcript", [&](int depth) {
             const QString folder = session();
             // The record lies inside the list and so starts at level 2; with the default `outer`
             // the text would be one level deeper than `depth`.
             put(folder + QStringLiteral("/transcript.json"), {"lines", "[" + withDeepValue(kLineJson, depth, 2) + "]"});
             EXPECT_EQ(loadFailure(folder), FileError::Code::cannotDecode);
         }},
        {"cards and memory", [&](int depth) {
             const QString folder = session();
             put(folder + QStringLiteral("/cards.json"), {"cards", "[" + withDeepValue(kCardJson, depth, 2) + "]"});
             put(folder + QStringLiteral("/session_memory.json"), {"memory", withDeepValue(kMemoryJson, depth)});
             const LoadedSession loaded = load(folder);
             // As with special files, the two optional files are replaced by empty values and the
             // session still loads.
             EXPECT_TRUE(loaded.cards.isEmpty());
             EXPECT_EQ(loaded.sessionMemory.brief, QString());
         }},
        {"profile metadata", [&](int depth) {
             put(profile() + QStringLiteral("/profile.json"), {"metadata", withDeepValue(R"({"displayName": "D"})", depth)});
             EXPECT_EQ(loadProfile().displayName, QStringLiteral("odd"));
         }},
        {"AWS single sign-on token", [&](int depth) {
             // Expires 600 seconds from now, so the expired login reported below can only come
             // from the nesting and not from the date.
             const QByteArray token = R"({"accessToken": "t", "expiresAt": ")"
                 + QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODate).toUtf8() + "\"}";
             EXPECT_EQ(ssoFailure({"token", withDeepValue(token, depth)}).code(), AwsConfigError::Code::ssoLoginExpired);
         }},
    };
    for (const Reader& reader : readers) {
        // 100000 levels would exhaust the stack of a parser that recurses without a limit;
        // maxNestingDepth + 1 is the first depth that must be refused and pins the limit exactly.
        for (const int depth : {100000, JsonCoding::maxNestingDepth + 1}) {
            SCOPED_TRACE(std::string(reader.name) + " / " + std::to_string(depth) + " levels");
            const Watchdog watch(std::string(reader.name) + " reading deep JSON");
            reader.check(depth);
        }
    }

    // At the limit a file is still read.
    const QString folder = session();
    // The record is level 1 and maxNestingDepth - 1 arrays follow, which makes exactly the
    // permitted depth. Together with the refusal one level further on, this fixes both sides of
    // the limit.
    put(folder + QStringLiteral("/session_memory.json"), {"memory", withDeepValue(kMemoryJson, JsonCoding::maxNestingDepth)});
    EXPECT_EQ(load(folder).sessionMemory.brief, QStringLiteral("kept"));
}

// Writing takes every value a reader would take back, refuses the others, and the text grows
// with the value, not with its depth.
TEST_F(UntrustedFilesTest, DeepValuesAreWrittenCompactlyOrRefused)
{
    const QString file = path(QStringLiteral("config/settings.json"));
    UserDefaults defaults(file);
    // Wraps the number 1 in `levels` arrays, from the inside out: nested(2) is [[1]]. The explicit
    // array() matters, since single-element braces alone may be taken as a copy of the value,
    // which would add no level.
    const auto nested = [](int levels) {
        nlohmann::json value = 1;
        for (int i = 0; i < levels; ++i)
            value = nlohmann::json::array({value});
        return value;
    };

    // The file is one level deeper than the value.
    const nlohmann::json deepest = nested(JsonCoding::maxNestingDepth - 1);
    defaults.set("deep", deepest);
    const auto compact = qint64(nlohmann::json{{"deep", deepest}}.dump().size());
    // With every level on its own line, level k would carry k indents before each of its brackets,
    // so the size would grow with the square of the depth. Compact text needs two brackets a
    // level, and the factor 2 leaves room for some whitespace.
    EXPECT_LT(QFileInfo(file).size(), 2 * compact) << "pretty printing must not indent every level";
    // A second UserDefaults on the same path checks what reached the disk, not what `defaults`
    // still holds.
    EXPECT_EQ(UserDefaults(file).object("deep"), deepest);

    const QByteArray before = readFile(file);
    try {
        // One array more than `deepest`: with the enclosing object the file would be
        // maxNestingDepth + 1 levels deep.
        defaults.set("deeper", nested(JsonCoding::maxNestingDepth));
        ADD_FAILURE() << "a value no reader would take back was written";
    } catch (const DecodeError& error) {
        EXPECT_EQ(error.code(), DecodeError::Code::tooDeep);
    }
    // A refused value must leave no trace, neither in the object nor in the file, whose bytes are
    // compared with those read before the attempt.
    EXPECT_FALSE(defaults.object("deeper"));
    EXPECT_EQ(readFile(file), before);
}
