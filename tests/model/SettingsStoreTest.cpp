/*
 * Runs the settings store against real files in a temporary folder and checks what is read,
 * written, reported and kept when a write fails. A SettingsStore is a typed view over a
 * UserDefaults, which loads its JSON file when it is built and writes it out with each change. For
 * this reason many tests write a file first and build the objects after, or change values and then
 * build a second UserDefaults on the same path to see what reached the disk. The failure tests put
 * a folder in the file's place or limit what the process may open or write.
 */
#include "core/FileError.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "support/FileSizeLimit.h"
#include "support/LogLines.h"
#include "support/OpenFileLimit.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace kestu;
using nlohmann::json;

namespace {

// Each test gets a new fixture and so its own empty folder. The settings file lies one level
// deeper, in a subfolder that does not exist until something creates it.
class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/Kestu/settings.json"); }
    void writeSettings(const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(path(), bytes)); }
};

TEST_F(SettingsStoreTest, EveryGetterReadsItsDefaultWhenNothingIsStored)
{
    UserDefaults defaults(path());
    SettingsStore store(defaults);
    EXPECT_EQ(store.triggerIntervalSeconds(), 60);
    EXPECT_EQ(store.confidenceThreshold(), 7);
    EXPECT_EQ(store.cooldownSeconds(), 60);
    EXPECT_EQ(store.whisperModel(), "base");
    EXPECT_EQ(store.transcriptionLanguage(), "en");
    EXPECT_EQ(store.awsProfile(), "default");
    EXPECT_EQ(store.awsRegion(), "us-east-1");
    EXPECT_EQ(store.generationModel(), "global.anthropic.claude-sonnet-4-6");
    EXPECT_EQ(store.detectionModel(), "global.anthropic.claude-haiku-4-5-20251001-v1:0");
    EXPECT_FALSE(store.hasCompletedSetup());
    EXPECT_FALSE(store.selectedMicDeviceUID().has_value());
    EXPECT_FALSE(store.selectedWindowID().has_value());
    EXPECT_EQ(store.selectedProfileName(), "default");
    EXPECT_EQ(store.kbPath(), "~/Documents/Kestu/knowledge-base");
    EXPECT_TRUE(store.transcriptPanelPinned());
    EXPECT_TRUE(store.transcriptPanelVisible());
    EXPECT_FALSE(store.transcriptPanelFrame().has_value());
    EXPECT_EQ(store.cardHistoryHeight(), 100.0);
}

TEST_F(SettingsStoreTest, UnusableFilesReadAsEmptyStores)
{
    // Covers text that does not parse as well as valid JSON whose root is an array or a string:
    // both must give defaults and not an exception.
    for (const QByteArray& content : {QByteArray(), QByteArray("not json {"), QByteArray("[1,2]"),
                                      QByteArray("\"text\""), QByteArray("{\"awsRegion\": ")}) {
        writeSettings(content);
        UserDefaults defaults(path());
        SettingsStore store(defaults);
        EXPECT_EQ(store.awsRegion(), "us-east-1") << content.toStdString();
        EXPECT_EQ(store.triggerIntervalSeconds(), 60) << content.toStdString();
    }
}

// A hand edit that breaks the file makes every setting read as its default, but the next write
// must not destroy what the user had: the file is first kept aside under a name that says so.
TEST_F(SettingsStoreTest, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    struct Case {
        const char* name;
        QByteArray content;   // empty: a FIFO
        bool keptAside;
        QString why;          // what the line says of it
    };
    const QList<Case> cases{
        {"trailing comma", "{\"awsRegion\": \"eu-west-1\", \"awsProfile\": \"work\",}\n", true,
         "not valid JSON, parsing stopped at line 1, column 49"},
        {"comment", "{\"awsRegion\": \"eu-west-1\" // mine\n}\n", true,
         "not valid JSON, parsing stopped at line 1, column 27"},
        {"missing comma", "{\n  \"awsRegion\": \"eu-west-1\"\n  \"awsProfile\": \"work\"\n}\n", true,
         "not valid JSON, parsing stopped at line 3, column 14"},
        {"not an object", "[\"eu-west-1\"]", true, "not a JSON object"},
        {"FIFO", {}, true, "not a readable file"},
        {"readable", "{\"awsRegion\": \"eu-west-1\"}", false, {}},
    };
    const QRegularExpression asideName(QStringLiteral("^settings\\.json\\.unreadable-\\d{8}T\\d{6}Z$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file and whatever the case before set aside, or the count of kept files below
        // would be wrong.
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        if (c.content.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
            // Opening a FIFO can block until something opens its other end, so the part that loads
            // and replaces it runs under a watchdog.
            ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        } else {
            writeSettings(c.content);
        }
        {
            const test::Watchdog watch(std::string("writing over ") + c.name);
            // Said at start, naming the file: the program would otherwise look freshly installed.
            QStringList logged;
            std::unique_ptr<UserDefaults> defaults;
            {
                // Listens during construction alone, so the one expected line must come from
                // loading and not from the writes that follow.
                const test::LogLines log;
                defaults = std::make_unique<UserDefaults>(path());
                logged = log.lines();
            }
            if (c.keptAside) {
                ASSERT_EQ(logged.size(), 1) << logged.join(QLatin1Char('\n')).toStdString();
                EXPECT_TRUE(logged.at(0).contains(path())) << logged.at(0).toStdString();
                EXPECT_TRUE(logged.at(0).contains(QLatin1Char('(') + c.why + QStringLiteral(");")))
                    << logged.at(0).toStdString();
            } else {
                EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
            }
            defaults->set(SettingsStore::Key::cooldownSeconds, 30);
            defaults->set(SettingsStore::Key::confidenceThreshold, 8);   // the second write keeps nothing more
        }

        const QDir folder(QFileInfo(path()).absolutePath());
        // The pattern needs a dot after json and so skips settings.json itself. QDir::System is
        // there for the FIFO, which is not listed as a plain file.
        const QStringList aside = folder.entryList({QStringLiteral("settings.json.*")}, QDir::AllEntries | QDir::System);
        UserDefaults reopened(path());
        EXPECT_EQ(SettingsStore(reopened).cooldownSeconds(), 30);
        EXPECT_EQ(SettingsStore(reopened).confidenceThreshold(), 8);
        if (!c.keptAside) {
            EXPECT_TRUE(aside.isEmpty()) << aside.join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(SettingsStore(reopened).awsRegion(), "eu-west-1");
            continue;
        }
        // The new file starts from nothing: a region named in the broken one is not carried over
        // and reads as the default.
        EXPECT_EQ(SettingsStore(reopened).awsRegion(), "us-east-1");
        // Two writes took place but one file was kept, since the second write finds nothing
        // unreadable any more.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(asideName.match(aside.at(0)).hasMatch()) << aside.at(0).toStdString();
        const QFileInfo kept(folder.filePath(aside.at(0)));
        if (c.content.isEmpty())
            EXPECT_FALSE(kept.isFile());   // still the FIFO
        else
            EXPECT_EQ(test::readFile(kept.filePath()), c.content);
    }
}

TEST_F(SettingsStoreTest, ValuesFollowTheirReadingRules)
{
    struct Case {
        const char* stored;
        // Whole numbers are taken, 90.0 included; 90.5, "90", true and null give the default 60. A
        // small value such as 5 is not raised. 18446744073709551615 is too large for this signed
        // type and gives 60 instead of wrapping to -1.
        std::int64_t interval;
        // Numbers are turned into text, 12 into "12" and 0.1 into "0.1", while an array gives the
        // default.
        QString region;
        // Takes a JSON boolean: the number 0 is not read as false and leaves the default true.
        bool pinned;
        // Holds a value up to 4294967295, the largest 32-bit number. Zero, -4, 4294967296 and 1e30
        // read as no window; the value is checked and not cut to 32 bits, which would turn -4 into
        // 4294967292.
        std::optional<std::uint32_t> window;
    };
    const Case cases[] = {
        {R"({"triggerIntervalSeconds": 90})", 90, "us-east-1", true, {}},
        {R"({"triggerIntervalSeconds": "90"})", 60, "us-east-1", true, {}},
        {R"({"triggerIntervalSeconds": 90.0})", 90, "us-east-1", true, {}},
        {R"({"triggerIntervalSeconds": 90.5})", 60, "us-east-1", true, {}},
        {R"({"triggerIntervalSeconds": true})", 60, "us-east-1", true, {}},
        {R"({"triggerIntervalSeconds": 5})", 5, "us-east-1", true, {}},
        {R"({"triggerIntervalSeconds": null})", 60, "us-east-1", true, {}},
        {R"({"awsRegion": ""})", 60, "", true, {}},
        {R"({"awsRegion": 12})", 60, "12", true, {}},
        {R"({"awsRegion": 0.1})", 60, "0.1", true, {}},
        {R"({"triggerIntervalSeconds": 18446744073709551615})", 60, "us-east-1", true, {}},
        {R"({"awsRegion": ["eu-west-1"]})", 60, "us-east-1", true, {}},
        {R"({"transcriptPanelPinned": false})", 60, "us-east-1", false, {}},
        {R"({"transcriptPanelPinned": 0})", 60, "us-east-1", true, {}},
        {R"({"selectedWindowID": 0})", 60, "us-east-1", true, {}},
        {R"({"selectedWindowID": -4})", 60, "us-east-1", true, {}},
        {R"({"selectedWindowID": 4294967296})", 60, "us-east-1", true, {}},
        {R"({"selectedWindowID": 4294967295})", 60, "us-east-1", true, 4294967295u},
        {R"({"selectedWindowID": 77})", 60, "us-east-1", true, 77u},
        {R"({"selectedWindowID": 1e30})", 60, "us-east-1", true, {}},
    };
    for (const Case& c : cases) {
        writeSettings(c.stored);
        UserDefaults defaults(path());
        SettingsStore store(defaults);
        EXPECT_EQ(store.triggerIntervalSeconds(), c.interval) << c.stored;
        EXPECT_EQ(store.awsRegion(), c.region) << c.stored;
        EXPECT_EQ(store.transcriptPanelPinned(), c.pinned) << c.stored;
        EXPECT_EQ(store.selectedWindowID(), c.window) << c.stored;
    }
}

TEST_F(SettingsStoreTest, PanelFrameNeedsAllFourNumbers)
{
    writeSettings(R"({"transcriptPanelFrame": {"x": 1, "y": 2, "w": 300, "h": 400.5}})");
    UserDefaults complete(path());
    EXPECT_EQ(SettingsStore(complete).transcriptPanelFrame(), QRectF(1, 2, 300, 400.5));

    // One mistyped number drops the whole frame; no default width is filled in for it.
    writeSettings(R"({"transcriptPanelFrame": {"x": 1, "y": 2, "w": "300", "h": 400}})");
    UserDefaults mistyped(path());
    EXPECT_FALSE(SettingsStore(mistyped).transcriptPanelFrame().has_value());
}

TEST_F(SettingsStoreTest, WrittenValuesKeepTheirTypesAcrossReopening)
{
    {
        UserDefaults defaults(path());
        defaults.set(SettingsStore::Key::confidenceThreshold, 9);
        defaults.set(SettingsStore::Key::hasCompletedSetup, true);
        defaults.set(SettingsStore::Key::selectedMicDeviceUID, "alsa_input.usb-Mic Ü");
        defaults.set(SettingsStore::Key::cardHistoryHeight, 250.5);
    }
    UserDefaults reopened(path());
    SettingsStore store(reopened);
    EXPECT_EQ(store.confidenceThreshold(), 9);
    EXPECT_TRUE(store.hasCompletedSetup());
    EXPECT_EQ(store.selectedMicDeviceUID(), QString::fromUtf8("alsa_input.usb-Mic Ü"));
    EXPECT_EQ(store.cardHistoryHeight(), 250.5);
    // Looks at the JSON type itself, since a getter can hide a change of type, as the interval
    // does when it accepts 90.0 for 90.
    EXPECT_TRUE(reopened.object(SettingsStore::Key::confidenceThreshold)->is_number_integer());

    reopened.remove(SettingsStore::Key::selectedMicDeviceUID);
    // Built while the earlier object is still alive: remove has to reach the file at once and not
    // on destruction.
    UserDefaults again(path());
    EXPECT_FALSE(SettingsStore(again).selectedMicDeviceUID().has_value());
}

// Each typed write stores the JSON its read takes, in the form files written before hold.
TEST_F(SettingsStoreTest, TypedWritesStoreWhatTheirReadsTake)
{
    struct Case {
        const char* key;
        // Takes a const store because the setters change the UserDefaults behind it and not the
        // store. The result tells whether the change was stored, removals included.
        std::function<bool(const SettingsStore&)> write;
        // Is compared with dump(), which gives compact text with object keys sorted. This is why
        // the frame is spelled h, w, x, y, and 500 appears as 500.0 because its numbers are kept
        // as floating point.
        const char* stored; // the value in the file, as JSON text; "" when the key is gone
    };
    const QString frameKey = QString::fromLatin1(SettingsStore::Key::transcriptPanelFrame);
    // The rows run in order against one file, so a row that passes nullopt removes the key the row
    // before it stored. The checks after the loop rely on that final state.
    const Case cases[] = {
        {"triggerIntervalSeconds", [](auto& s) { return s.setTriggerIntervalSeconds(120); }, "120"},
        {"confidenceThreshold", [](auto& s) { return s.setConfidenceThreshold(9); }, "9"},
        {"cooldownSeconds", [](auto& s) { return s.setCooldownSeconds(0); }, "0"},
        {"whisperModel", [](auto& s) { return s.setWhisperModel(u"small"_qs); }, R"("small")"},
        {"transcriptionLanguage", [](auto& s) { return s.setTranscriptionLanguage(u"auto"_qs); }, R"("auto")"},
        {"awsProfile", [](auto& s) { return s.setAwsProfile(u""_qs); }, R"("")"},
        {"awsRegion", [](auto& s) { return s.setAwsRegion(u"eu-west-1"_qs); }, R"("eu-west-1")"},
        {"generationModel", [](auto& s) { return s.setGenerationModel(u"g"_qs); }, R"("g")"},
        {"detectionModel", [](auto& s) { return s.setDetectionModel(u"d"_qs); }, R"("d")"},
        {"hasCompletedSetup", [](auto& s) { return s.setHasCompletedSetup(true); }, "true"},
        {"selectedMicDeviceUID", [](auto& s) { return s.setSelectedMicDeviceUID(u"alsa_input.Ü"_qs); },
         R"("alsa_input.Ü")"},
        {"selectedMicDeviceUID", [](auto& s) { return s.setSelectedMicDeviceUID(std::nullopt); }, ""},
        {"selectedWindowID", [](auto& s) { return s.setSelectedWindowID(4294967295u); }, "4294967295"},
        {"selectedWindowID", [](auto& s) { return s.setSelectedWindowID(std::nullopt); }, ""},
        {"selectedProfileName", [](auto& s) { return s.setSelectedProfileName(u"sales"_qs); }, R"("sales")"},
        {"kbPath", [](auto& s) { return s.setKbPath(u"~/kb"_qs); }, R"("~/kb")"},
        {"transcriptPanelFrame", [](auto& s) { return s.setTranscriptPanelFrame(QRectF(-5, 20, 400, 500)); },
         R"({"h":500.0,"w":400.0,"x":-5.0,"y":20.0})"},
        {"transcriptPanelVisible", [](auto& s) { return s.setTranscriptPanelVisible(false); }, "false"},
        {"transcriptPanelPinned", [](auto& s) { return s.setTranscriptPanelPinned(false); }, "false"},
        {"cardHistoryHeight", [](auto& s) { return s.setCardHistoryHeight(250.5); }, "250.5"},
        {"shortcut.adHocQuery", [](auto& s) { return s.setShortcut(u"adHocQuery"_qs, u"Ctrl+Alt+Q"_qs); },
         R"("Ctrl+Alt+Q")"},
        {"shortcut.adHocQuery", [](auto& s) { return s.setShortcut(u"adHocQuery"_qs, std::nullopt); }, ""},
    };
    UserDefaults defaults(path());
    const SettingsStore store(defaults);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_TRUE(c.write(store)) << c.key;
        const json file = json::parse(test::readFile(path()).toStdString());
        const auto it = file.find(c.key);
        EXPECT_EQ(it == file.end() ? std::string() : it->dump(), c.stored) << c.key;
    }
    // Read back by a fresh store as written.
    UserDefaults reopened(path());
    const SettingsStore again(reopened);
    EXPECT_EQ(again.triggerIntervalSeconds(), 120);
    // Zero is a stored value like any other and must not be replaced by the default 60.
    EXPECT_EQ(again.cooldownSeconds(), 0);
    EXPECT_EQ(again.awsProfile(), "");
    EXPECT_TRUE(again.hasCompletedSetup());
    EXPECT_FALSE(again.selectedMicDeviceUID().has_value());
    EXPECT_FALSE(again.selectedWindowID().has_value());
    EXPECT_EQ(again.transcriptPanelFrame(), QRectF(-5, 20, 400, 500));
    EXPECT_FALSE(again.transcriptPanelVisible());
    EXPECT_EQ(again.cardHistoryHeight(), 250.5);
}

namespace {
// Is global because qInstallMessageHandler takes a plain function pointer, which cannot capture a
// local list.
QStringList g_logged;
void keepSettingsMessages(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QByteArray(context.category) == "kestu.settings")
        g_logged << message;
}
} // namespace

TEST_F(SettingsStoreTest, FailedTypedWriteLogsOneLineWithTheKeyAndKeepsTheValue)
{
    // A folder stands where the file is replaced: no write can succeed, whatever the privileges.
    UserDefaults defaults(path());
    const SettingsStore store(defaults);
    // Has to succeed first: it creates the file and its folder and gives the failing write an
    // earlier value to keep.
    ASSERT_TRUE(store.setAwsProfile(u"work"_qs));
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkdir(path()));
    QStringList changed;
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) { changed << key; });

    g_logged.clear();
    qInstallMessageHandler(keepSettingsMessages);
    const bool profileStored = store.setAwsProfile(u"other"_qs);
    // No window was stored in this test, yet forgetting it still counts as a write: it fails,
    // returns false and logs a line.
    const bool windowForgotten = store.setSelectedWindowID(std::nullopt);
    // Restores Qt's default handler before the checks, since a failed ASSERT would leave the test
    // with the handler still installed.
    qInstallMessageHandler(nullptr);

    EXPECT_FALSE(profileStored);
    EXPECT_FALSE(windowForgotten);
    EXPECT_EQ(store.awsProfile(), "work");
    EXPECT_TRUE(changed.isEmpty());
    ASSERT_EQ(g_logged.size(), 2);
    EXPECT_TRUE(g_logged[0].contains(u"awsProfile"_qs)) << g_logged[0].toStdString();
    EXPECT_FALSE(g_logged[0].contains(u"other"_qs)) << "the value stays out of the log";
    EXPECT_TRUE(g_logged[1].contains(u"selectedWindowID"_qs)) << g_logged[1].toStdString();
}

TEST_F(SettingsStoreTest, FailedWriteIsReportedAndKeepsThePreviousFileAndValue)
{
    // Both fail whatever the privileges: no file may be opened (the new file is never created),
    // or no file may grow beyond a few bytes (the small content fails only when it is flushed).
    const auto longProfile = std::string(200, 'x');
    const struct {
        const char* name;
        std::function<void(UserDefaults&)> failingWrite;
    } cases[] = {
        {"no file can be opened",
         [&](UserDefaults& defaults) {
             // Lasts to the end of the lambda, so the checks after it can open files again. Here
             // set throws a FileError, whereas the typed setters return false and log.
             test::OpenFileLimit limit;
             ASSERT_TRUE(limit.active());
             EXPECT_THROW(defaults.set(SettingsStore::Key::awsProfile, longProfile), FileError);
         }},
        {"no file can grow",
         [&](UserDefaults& defaults) {
             test::FileSizeLimit limit(16);
             ASSERT_TRUE(limit.active());
             EXPECT_THROW(defaults.set(SettingsStore::Key::awsProfile, longProfile), FileError);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults(path());
        defaults.set(SettingsStore::Key::awsProfile, "work");
        // Kept as bytes, so that even a shortened or partly rewritten file would be noticed.
        const QByteArray before = test::readFile(path());
        c.failingWrite(defaults);
        EXPECT_EQ(SettingsStore(defaults).awsProfile(), "work");
        EXPECT_EQ(test::readFile(path()), before);
    }
}

TEST_F(SettingsStoreTest, WriteOntoAFolderIsReported)
{
    // Works whatever the privileges: a folder stands where the file should be replaced.
    ASSERT_TRUE(QDir().mkpath(path()));
    UserDefaults defaults(path());
    EXPECT_THROW(defaults.set(SettingsStore::Key::awsProfile, "other"), FileError);
    // The refused value must not stay in memory either: the getter gives the default, as nothing
    // was stored before.
    EXPECT_EQ(SettingsStore(defaults).awsProfile(), "default");
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNoKey)
{
    UserDefaults defaults(path());
    std::vector<std::thread> threads;
    // Values are never 0, which is also what a missing key reads as.
    auto valueOf = [](int t, int i) { return 1000 + 100 * t + i; };
    // One shared object takes 100 writes from four threads. t is captured by value because the
    // loop goes on changing it while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&defaults, &valueOf, t] {
            for (int i = 0; i < 25; ++i)
                defaults.set("key" + std::to_string(t) + "_" + std::to_string(i), valueOf(t, i));
        });
    for (auto& thread : threads)
        thread.join();
    // Reads what reached the file: if one writer saved a copy that lacked another's key, that key
    // could be missing here.
    UserDefaults reopened(path());
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(reopened.integer("key" + std::to_string(t) + "_" + std::to_string(i)), valueOf(t, i));
}

TEST_F(SettingsStoreTest, ChangesAreReportedByKeyOnTheReceiversThreadOnceStored)
{
    UserDefaults defaults(path());
    QStringList keys;
    QString seenValue;
    bool onReceiverThread = true;
    // Declared after the variables the slot refers to, so it is destroyed first and the connection
    // ends before they do.
    QObject receiver;
    // Naming the receiver lets Qt choose for each signal: a direct call when it is sent on the
    // receiver's thread, a queued event when it is sent on another.
    QObject::connect(&defaults, &UserDefaults::changed, &receiver, [&](const QString& key) {
        keys << key;
        seenValue = SettingsStore(defaults).awsProfile();
        onReceiverThread = onReceiverThread && QThread::currentThread() == receiver.thread();
    });
    defaults.set(SettingsStore::Key::awsProfile, "work");
    EXPECT_EQ(keys, QStringList{"awsProfile"});
    EXPECT_EQ(seenValue, "work");   // readable when reported
    defaults.remove(SettingsStore::Key::awsProfile);
    EXPECT_EQ(keys.size(), 2);

    // Written on another thread: reported on the receiver's.
    std::thread writer([&] { defaults.set(SettingsStore::Key::awsRegion, "eu-west-1"); });
    writer.join();
    // Joining the writer does not deliver the queued report; that happens when this thread handles
    // its events. The key list is thus changed by this thread alone.
    ASSERT_TRUE(test::waitUntil([&] { return keys.size() == 3; }));
    EXPECT_EQ(keys.last(), "awsRegion");
    EXPECT_TRUE(onReceiverThread);

    // A write that fails reports nothing.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkdir(path()));
    EXPECT_THROW(defaults.set(SettingsStore::Key::awsProfile, "lost"), FileError);
    // Gives a report that was queued by mistake the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(keys.size(), 3);
}

TEST(AppVersionTest, FirstValueIsKeptForTheRun)
{
    // Must come before the version is set below, as the first call fixes the answer. The 99.9
    // stays on the application for tests that run later in the same process.
    const QString first = AppVersion::current();
    EXPECT_FALSE(first.isEmpty());
    QCoreApplication::setApplicationVersion(QStringLiteral("99.9"));
    EXPECT_EQ(AppVersion::current(), first);
}

} // namespace
