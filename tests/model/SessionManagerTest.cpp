/*
 * Checks how sessions live on disk as one folder each, from creation through saving, loading,
 * listing, renaming and deletion. Every test gets its own temporary directory and a manager whose
 * root below it does not exist yet. Folders come either from createSession or from the folder()
 * helper, which lays down hand-written files so that damaged and partial sessions can be tried.
 * The save calls write separate files into a session folder, loadSession joins them again, and
 * listSessions summarises the folders, falling back to their names where the record cannot be
 * read.
 */
#include "core/FileError.h"
#include "core/JsonCoding.h"
#include "model/SessionManager.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using namespace kestu;
using Json = nlohmann::json;
using Speaker = TranscriptLine::Speaker;

namespace {

// The same instant as startTime in kSessionJson, so a start time read from that record can be
// compared with kStart directly.
const QDateTime kStart(QDate(2025, 3, 3), QTime(9, 5, 7), Qt::UTC);
// Holds only the two fields a loadable record needs here, plus an unknown key that reading must
// tolerate and that a rename drops.
const char* kSessionJson =
    R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "startTime": "2025-03-03T09:05:07Z", "future": {"x": 1}})";
// Exactly one line, which the load cases count. One case cuts this text at 40 bytes and another
// replaces "remote", so edits here must keep both cases broken.
const char* kTranscriptJson =
    R"([{"id": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "timestamp": "2025-03-03T09:05:10Z", "speaker": "remote", "text": "Hi"}])";

class SessionManagerTest : public ::testing::Test {
protected:
    // Must stay declared before manager: members are initialised in order of declaration, and the
    // manager's initialiser calls root(), which reads dir.
    QTemporaryDir dir;
    QString root() const { return dir.path() + QStringLiteral("/sessions"); }
    SessionManager manager{root()};

    // Writes a session folder below the root: file name -> content.
    QUrl folder(const QString& name, const std::map<QString, QByteArray>& files = {})
    {
        // A file name may contain a slash: "screenshots/a.jpg" lands in a subfolder, and
        // "cards.json/x" turns cards.json itself into a folder.
        const QString path = root() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        for (const auto& [file, content] : files)
            EXPECT_TRUE(test::writeFile(path + QLatin1Char('/') + file, content));
        return QUrl::fromLocalFile(path);
    }
    static QString file(const QUrl& folder, const char* name) { return folder.toLocalFile() + QLatin1Char('/') + name; }

    static TranscriptLine line(const QString& text, const QDateTime& time, Speaker speaker = Speaker::local)
    {
        return TranscriptLine(QUuid::createUuid(), time, speaker, text, std::nullopt, std::nullopt);
    }
    static InsightCard card(const QString& title, InsightCard::Source source, const QDateTime& time = kStart)
    {
        return InsightCard(QUuid::createUuid(), time, title, title + QStringLiteral(" body"), source, {}, false, false);
    }
};

} // namespace

TEST_F(SessionManagerTest, FolderNamesCarryTheUtcStartTimeAndParseBack)
{
    // The fraction is cut, not rounded: 09:05:07.900 still gives 09-05-07.
    EXPECT_EQ(SessionManager::sessionDirName(kStart.addMSecs(900)), "2025-03-03T09-05-07");
    EXPECT_EQ(SessionManager::parseSessionDirDate("2025-03-03T09-05-07"), kStart);
    // The whole name must be a valid date and time. A missing part, month 13, a fraction, a zone
    // letter or a trailing T1 each make the parse fail.
    for (const char* bad : {"2025-03-03", "2025-03-03T09-05-07T1", "TT", "2025-03-03T09-05", "2025-13-03T09-05-07",
                            "2025-03-03T09-05-07.5", "2025-03-03T09-05-07Z", "notes.txt"})
        EXPECT_FALSE(SessionManager::parseSessionDirDate(bad).has_value()) << bad;
}

TEST_F(SessionManagerTest, CreatesTheRootOnFirstUseAndNeverReusesAName)
{
    // Listing a root that does not exist gives an empty list and must not create the root as a
    // side effect.
    EXPECT_TRUE(manager.listSessions().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root()));

    const QUrl first = manager.createSession(kStart);
    EXPECT_EQ(first.toLocalFile(), root() + "/2025-03-03T09-05-07");
    EXPECT_TRUE(QFileInfo(file(first, "screenshots")).isDir());
    // Gives the first session content, so the check further down can show that later calls for the
    // same second left it alone.
    ASSERT_TRUE(test::writeFile(file(first, "transcript.json"), "[]"));

    // Same second: the next free second; a stray file holding a name is skipped too.
    ASSERT_TRUE(test::writeFile(root() + "/2025-03-03T09-05-09", "stray"));
    // 09:05:07.400 shortens to the name ending in 07, which is taken, so this session gets 08. The
    // next call starts at 07 again, passes 08 and the stray file at 09, and ends at 10.
    const QUrl second = manager.createSession(kStart.addMSecs(400));
    const QUrl third = manager.createSession(kStart);
    EXPECT_EQ(second.toLocalFile(), root() + "/2025-03-03T09-05-08");
    EXPECT_EQ(third.toLocalFile(), root() + "/2025-03-03T09-05-10");
    EXPECT_EQ(test::readFile(file(first, "transcript.json")), "[]");
    // A shifted name must still parse as a date, since the listing falls back to it when a session
    // has no readable session.json.
    EXPECT_TRUE(SessionManager::parseSessionDirDate(third.fileName()).has_value());
}

TEST_F(SessionManagerTest, CreateReportsAFolderThatCannotBeMade)
{
    QDir().mkpath(dir.path());
    // A plain file occupies the root's path, so no folder can be made there or below it.
    ASSERT_TRUE(test::writeFile(root(), "a file where the root should be"));
    EXPECT_THROW(manager.createSession(kStart), FileError);
}

TEST_F(SessionManagerTest, SavedFilesAreSortedPrettyJsonAndLoadBack)
{
    const QUrl session = manager.createSession(kStart);
    // The first line carries 2.9 seconds, so its stored timestamp shows whether the fraction is
    // cut (09:05:09) or rounded up (09:05:10).
    QList<TranscriptLine> lines = {line("Hello", kStart.addMSecs(2900)), line("Note", kStart.addSecs(5), Speaker::userTyped)};
    QList<InsightCard> cards = {card("Budget", InsightCard::Source::proactive), card("Oops", InsightCard::Source::error)};
    cards[0].isDismissed = true;
    SessionMemory memory;
    memory.brief = "Brief";
    memory.newFacts = {"fact"};
    SessionData data(QUuid::createUuid(), kStart, kStart.addSecs(60), 2, 2, 0, QStringLiteral("Weekly"),
                     {SessionSegment(kStart, kStart.addSecs(60), 2, 2)});
    manager.saveTranscriptJSON(lines, session);
    manager.saveCards(cards, session);
    manager.saveSessionMemory(memory, session);
    manager.saveMetadata(data, session);

    const QByteArray transcript = test::readFile(file(session, "transcript.json"));
    // Matches one whole object, from its opening to its closing brace: two-space indent, keys in
    // alphabetical order, and no entry for the optional values that line() leaves unset.
    EXPECT_TRUE(transcript.contains("\n  {\n    \"id\": \"" + QByteArray::fromStdString(JsonCoding::uuidText(lines[0].id))
                                    + "\",\n    \"speaker\": \"local\",\n    \"text\": \"Hello\",\n"
                                      "    \"timestamp\": \"2025-03-03T09:05:09Z\"\n  }"))
        << transcript.toStdString();

    const LoadedSession loaded = manager.loadSession(session);
    ASSERT_EQ(loaded.transcriptLines.size(), 2);
    EXPECT_EQ(loaded.transcriptLines[0].id, lines[0].id);
    EXPECT_EQ(loaded.transcriptLines[0].timestamp, kStart.addSecs(2)); // 09:05:09.900 reads as 09:05:09
    EXPECT_EQ(loaded.transcriptLines[1].speaker, Speaker::userTyped);
    ASSERT_EQ(loaded.cards.size(), 2);
    EXPECT_TRUE(loaded.cards[0].isDismissed);
    EXPECT_EQ(loaded.cards[1].source, InsightCard::Source::error);
    EXPECT_EQ(loaded.sessionMemory.brief, "Brief");
    EXPECT_EQ(loaded.sessionMemory.newFacts, QStringList{"fact"});
    EXPECT_EQ(loaded.metadata.id, data.id);
    EXPECT_EQ(loaded.metadata.displayName, QStringLiteral("Weekly"));
    EXPECT_EQ(loaded.metadata.segments.size(), 1);
}

TEST_F(SessionManagerTest, LoadFallsBackOnlyForCardsAndMemory)
{
    // When loads is false the expected result is a FileError, and cards and brief are not looked
    // at.
    struct Case {
        const char* name;
        std::map<QString, QByteArray> files;
        bool loads;
        int cards;
        QString brief;
    };
    // The id is in upper case here and in lower case in the transcript text; reading accepts both.
    const QByteArray goodCards =
        R"([{"id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "timestamp": "2025-03-03T09:05:10Z", "title": "T", "body": "B", "source": "adHoc"}])";
    // The first five cases load: cards or memory that are absent, damaged, empty or even folders
    // become empty values. The other seven must throw, because transcript.json and session.json
    // have no fallback. An unknown speaker therefore fails the load, while an unknown card source
    // only costs the cards.
    const Case cases[] = {
        {"all good", {{"session.json", kSessionJson}, {"transcript.json", kTranscriptJson}, {"cards.json", goodCards},
                      {"session_memory.json", R"({"brief": "b"})"}}, true, 1, "b"},
        {"no cards, corrupt memory", {{"session.json", kSessionJson}, {"transcript.json", kTranscriptJson},
                                      {"session_memory.json", "{\"brief\": "}}, true, 0, ""},
        {"unknown card source", {{"session.json", kSessionJson}, {"transcript.json", kTranscriptJson},
                                 {"cards.json", R"([{"id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "timestamp": "2025-03-03T09:05:10Z", "title": "T", "body": "B", "source": "note"}])"}},
         true, 0, ""},
        {"empty cards and memory files", {{"session.json", kSessionJson}, {"transcript.json", kTranscriptJson},
                                          {"cards.json", ""}, {"session_memory.json", ""}}, true, 0, ""},
        {"cards and memory are folders", {{"session.json", kSessionJson}, {"transcript.json", kTranscriptJson},
                                          {"cards.json/x", "[]"}, {"session_memory.json/x", "{}"}}, true, 0, ""},
        {"missing transcript", {{"session.json", kSessionJson}}, false, 0, ""},
        {"empty transcript file", {{"session.json", kSessionJson}, {"transcript.json", ""}}, false, 0, ""},
        {"truncated transcript", {{"session.json", kSessionJson}, {"transcript.json", QByteArray(kTranscriptJson).left(40)}}, false, 0, ""},
        {"transcript object, not array", {{"session.json", kSessionJson}, {"transcript.json", "{}"}}, false, 0, ""},
        {"unknown speaker", {{"session.json", kSessionJson},
                             {"transcript.json", QByteArray(kTranscriptJson).replace("remote", "LOCAL")}}, false, 0, ""},
        {"missing session.json", {{"transcript.json", kTranscriptJson}}, false, 0, ""},
        {"hand-edited session.json", {{"session.json", R"({"id": "0f8fad5b", "startTime": "2025-03-03T09:05:07Z"})"},
                                      {"transcript.json", kTranscriptJson}}, false, 0, ""},
    };
    for (const Case& c : cases) {
        // The case name becomes the folder name, so names must be unique; otherwise files left by
        // an earlier case would mix with the next one.
        const QUrl session = folder(QString::fromLatin1(c.name).replace(' ', '_'), c.files);
        if (!c.loads) {
            EXPECT_THROW(manager.loadSession(session), FileError) << c.name;
            continue;
        }
        const LoadedSession loaded = manager.loadSession(session);
        EXPECT_EQ(loaded.transcriptLines.size(), 1) << c.name;
        EXPECT_EQ(loaded.cards.size(), c.cards) << c.name;
        EXPECT_EQ(loaded.sessionMemory.brief, c.brief) << c.name;
        // None of the memory texts sets this index, so 0 is expected both from a file that was
        // read and from the fallback.
        EXPECT_EQ(loaded.sessionMemory.lastEvaluatedLineIndex, 0) << c.name;
    }
}

// Cards and memory that fall back to empty on resuming must survive the stop that saves the
// resumed session: each unreadable file is moved aside before the first save over it, and the
// caller learns which.
TEST_F(SessionManagerTest, ResumingKeepsUnreadableCardsAndMemoryAside)
{
    // One unknown source makes the whole list unreadable, including the valid second card. That is
    // why the entire file has to be kept, not just the entry that failed.
    const QByteArray unknownSource =
        R"([{"id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "timestamp": "2025-03-03T09:05:10Z", "title": "Mine", "body": "B", "source": "fromTheFuture"},
            {"id": "8C9E6679-7425-40DE-944B-E07FC1F90AE7", "timestamp": "2025-03-03T09:05:11Z", "title": "Also mine", "body": "B", "source": "adHoc"}])";
    const QByteArray goodMemory = R"({"brief": "The brief", "pinnedFacts": ["pinned"]})";
    // Well-formed JSON whose last value has the wrong type. The brief could be read by itself, but
    // the record is rejected as a whole.
    const QByteArray wrongMemory = R"({"brief": "The brief", "pinnedFacts": ["pinned"], "lastEvaluatedLineIndex": "ten"})";
    struct Case {
        const char* name;
        std::map<QString, QByteArray> files;
        QStringList keptAside;   // in the order of the saves
    };
    // An absent or empty file holds nothing to preserve, so that case expects no file kept aside,
    // although loading falls back there too.
    const Case cases[] = {
        {"a card with an unknown value", {{"cards.json", unknownSource}, {"session_memory.json", goodMemory}}, {"cards.json"}},
        {"memory cut short", {{"cards.json", "[]"}, {"session_memory.json", goodMemory.left(20)}}, {"session_memory.json"}},
        {"both unreadable", {{"cards.json", unknownSource}, {"session_memory.json", wrongMemory}},
         {"cards.json", "session_memory.json"}},
        {"missing or empty", {{"session_memory.json", ""}}, {}},
        {"both readable", {{"cards.json", "[]"}, {"session_memory.json", goodMemory}}, {}},
    };
    // The kept name is the old name plus ".unreadable-" and a UTC stamp of eight and six digits.
    // The capture returns the old name for comparison.
    const QRegularExpression asideName(QStringLiteral("^(.+)\\.unreadable-\\d{8}T\\d{6}Z$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<QString, QByteArray> files = c.files;
        files["session.json"] = kSessionJson;
        files["transcript.json"] = kTranscriptJson;
        const QUrl session = folder(QString::fromLatin1(c.name).replace(' ', '_'), files);
        const test::Watchdog watch(c.name);

        // Resume, then stop twice (the second stop has nothing more to keep).
        LoadedSession loaded = manager.loadSession(session);
        // With a card added, the saved list differs from the empty fallback, so the reload at the
        // end shows that the new file really was written.
        loaded.cards.append(card("New", InsightCard::Source::adHoc));
        for (int stop = 1; stop <= 2; ++stop) {
            manager.saveTranscriptJSON(loaded.transcriptLines, session);
            manager.saveCards(loaded.cards, session);
            manager.saveSessionMemory(loaded.sessionMemory, session);
            manager.saveReport(loaded.transcriptLines, loaded.cards, loaded.sessionMemory, session);
            manager.saveMetadata(loaded.metadata, session);
            // Taking the list also empties it. One manager serves all cases, so entries left
            // behind would show up in the second stop or in the next case.
            const QList<SessionManager::SetAsideFile> aside = manager.takeSetAsideFiles();
            QStringList names;
            for (const SessionManager::SetAsideFile& kept : aside) {
                names.append(QFileInfo(kept.path).fileName());
                // path is where the file used to be and keptAt is where it is now; both lie
                // directly in the session folder.
                EXPECT_EQ(kept.path, file(session, QFileInfo(kept.path).fileName().toUtf8().constData()));
                const QRegularExpressionMatch match = asideName.match(QFileInfo(kept.keptAt).fileName());
                EXPECT_TRUE(match.hasMatch()) << kept.keptAt.toStdString();
                EXPECT_EQ(match.captured(1), names.last());
                EXPECT_EQ(QFileInfo(kept.keptAt).absolutePath(), session.toLocalFile());
                // The content must match the original byte for byte, as it was moved and not
                // written anew from parsed data.
                EXPECT_EQ(test::readFile(kept.keptAt), files[names.last()]);
            }
            EXPECT_EQ(names, stop == 1 ? c.keptAside : QStringList()) << "stop " << stop;
        }
        // Counts on disk after both stops, so a copy made by the second stop but not reported
        // would be noticed.
        const QStringList keptFiles = QDir(session.toLocalFile()).entryList({QStringLiteral("*.unreadable-*")});
        EXPECT_EQ(keptFiles.size(), c.keptAside.size());
        // What the stop wrote is what the next resume reads.
        const LoadedSession again = manager.loadSession(session);
        EXPECT_EQ(again.cards.size(), loaded.cards.size());
        EXPECT_EQ(again.sessionMemory.brief, loaded.sessionMemory.brief);
    }
}

TEST_F(SessionManagerTest, ScreenshotLinesGetTheNearestImageWithinFiveSeconds)
{
    const QDateTime noon(QDate(2025, 3, 3), QTime(12, 0, 10), Qt::UTC);
    struct Case {
        const char* name;
        QStringList files; // in name order, each file holding its own name
        QString text;
        std::optional<QByteArray> image;
    };
    // The lines are stamped 12:00:10. Images at 06 and 14 are both 4 seconds away, so the first
    // listed wins; 15 is exactly 5 seconds away and already too far; 13 is 3 seconds away and
    // fits. The extension may be in upper case, but the prefix may not start with a capital, and
    // the rest of the name must be a bare date and time.
    const Case cases[] = {
        {"tie goes to the first listed", {"screenshot-2025-03-03T12-00-06.jpg", "screenshot-2025-03-03T12-00-14.jpg"},
         "[Screenshot captured]", QByteArray("screenshot-2025-03-03T12-00-06.jpg")},
        {"five seconds is too far", {"screenshot-2025-03-03T12-00-15.jpg"}, "[Screenshot captured]", std::nullopt},
        {"within five seconds", {"screenshot-2025-03-03T12-00-13.jpg"}, "[Screenshot captured]",
         QByteArray("screenshot-2025-03-03T12-00-13.jpg")},
        {"upper-case extension", {"screenshot-2025-03-03T12-00-11.JPG"}, "[Screenshot captured]",
         QByteArray("screenshot-2025-03-03T12-00-11.JPG")},
        {"capital S and other files ignored",
         {"Screenshot-2025-03-03T12-00-10.jpg", "screenshot-2025-03-03T12-00-10.png", "2025-03-03T12-00-10.jpg",
          "screenshot-garbage.jpg", "screenshot-2025-03-03T12-00-10T1.jpg", ".screenshot-2025-03-03T12-00-10.jpg"},
         "[Screenshot captured]", std::nullopt},
        {"trailing space is no screenshot line", {"screenshot-2025-03-03T12-00-10.jpg"}, "[Screenshot captured] ",
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::map<QString, QByteArray> files = {{"session.json", kSessionJson}};
        for (const QString& name : c.files)
            files["screenshots/" + name] = name.toUtf8();
        const QUrl session = folder(QString::fromLatin1(c.name).replace(' ', '_'), files);
        // The first line has the same time but other text, which shows that a close image alone is
        // not enough: the text must match the marker exactly.
        manager.saveTranscriptJSON({line("before", noon), line(c.text, noon), line(c.text, noon)}, session);

        const LoadedSession loaded = manager.loadSession(session);
        ASSERT_EQ(loaded.transcriptLines.size(), 3) << c.name;
        EXPECT_FALSE(loaded.transcriptLines[0].screenshotData.has_value()) << c.name;
        // The same image may serve several lines.
        EXPECT_EQ(loaded.transcriptLines[1].screenshotData, c.image) << c.name;
        EXPECT_EQ(loaded.transcriptLines[2].screenshotData, c.image) << c.name;
    }
}

TEST_F(SessionManagerTest, ListingSurvivesStrayEntriesAndFallsBackToFolderNames)
{
    // The stored start wins over the folder name: sorted as 3 March, this folder lands between
    // those of 4 and 2 March.
    folder("2025-03-01T10-00-00", {{"session.json", kSessionJson}}); // stored start 2025-03-03T09:05:07
    folder("2025-03-02T10-00-00", {{"session.json", "{\"id\": \"0F8F"},
                                   {"transcript.json", "[]"},
                                   {"screenshots/a.jpg", "x"},
                                   {"screenshots/b.png", "x"},
                                   {"screenshots/.hidden", "x"}});
    folder("2025-03-04T10-00-00", {{"session.json", ""}, {"cards.json", "[]"}});
    // Name and stored start agree, so the position in the list cannot tell which one was used.
    folder("2025-03-05T10-00-00", {{"session.json", R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "startTime": "2025-03-05T10:00:00Z", "segments": [{"startTime": "2025-03-05T10:00:00Z"}]})"}});
    // Neither a readable record nor a date in the name, so the folder is left out even though it
    // holds a transcript.
    folder("random-folder", {{"transcript.json", "[]"}});
    folder("2025-03-06T10-00-00T2");
    folder(".2025-03-07T10-00-00");
    // Contains the T that separates date and time, but no date around it.
    folder("Tnoday");
    ASSERT_TRUE(test::writeFile(root() + "/notes.txt", "x"));
    ASSERT_TRUE(test::writeFile(root() + "/2025-03-08T10-00-00.txt", "x"));

    const QList<SessionSummary> list = manager.listSessions();
    QStringList names;
    for (const SessionSummary& s : list)
        names << s.directoryURL.fileName();
    // Newest first. The two plain files, the hidden folder and the folders without a usable date
    // are absent.
    EXPECT_EQ(names, QStringList({"2025-03-05T10-00-00", "2025-03-04T10-00-00", "2025-03-01T10-00-00",
                                  "2025-03-02T10-00-00"}));

    // session.json alone is enough to be listed with its stored id and start, but this session is
    // not resumable.
    const SessionSummary& stored = list[2];
    EXPECT_EQ(stored.id(), QUuid::fromString(QLatin1String("0f8fad5b-d9cb-469f-a165-70867728950e")));
    EXPECT_EQ(stored.startTime(), kStart);
    EXPECT_FALSE(stored.isResumable);

    const SessionSummary& unsaved = list[3];
    EXPECT_EQ(unsaved.startTime(), QDateTime(QDate(2025, 3, 2), QTime(10, 0, 0), Qt::UTC));
    EXPECT_TRUE(unsaved.isResumable);
    // -1 means that the file is there but its entries were not counted: transcript.json holds an
    // empty array and still gives -1. An absent file gives 0, as for the cards below.
    EXPECT_EQ(unsaved.transcriptLineCount(), -1);
    EXPECT_EQ(unsaved.cardCount(), 0);
    // a.jpg, b.png and .hidden all count, so neither the extension nor a leading dot matters here.
    EXPECT_EQ(unsaved.screenshotCount(), 3);
    EXPECT_FALSE(unsaved.endTime().has_value());
    // Without a readable record there is no stored id, so each listing makes a new one. It cannot
    // be used to recognise the session in a later listing.
    EXPECT_NE(manager.listSessions()[3].id(), unsaved.id());
    // Being listed as resumable does not make the folder loadable: loadSession still needs a
    // readable session.json.
    EXPECT_THROW(manager.loadSession(unsaved.directoryURL), FileError);

    // The reverse of the folder above: cards.json exists and gives -1, the transcript is absent
    // and gives 0, and the session is not resumable.
    EXPECT_EQ(list[1].cardCount(), -1);
    EXPECT_EQ(list[1].transcriptLineCount(), 0);
    EXPECT_FALSE(list[1].isResumable);
    EXPECT_EQ(list[0].screenshotCount(), 0); // a segment without counts fails the file: name fallback
}

TEST_F(SessionManagerTest, EqualStartTimesKeepTheListingOrder)
{
    // These names are no dates, so the three folders are listed through their records, which all
    // store the same start.
    for (const char* name : {"a", "b", "c"})
        folder(name, {{"session.json", kSessionJson}});
    // Has no record, so its name supplies a start one second after the others and puts it first.
    folder("2025-03-03T09-05-08");
    QStringList names;
    for (const SessionSummary& s : manager.listSessions())
        names << s.directoryURL.fileName();
    EXPECT_EQ(names, QStringList({"2025-03-03T09-05-08", "a", "b", "c"}));
}

TEST_F(SessionManagerTest, RenameSetsOrRemovesTheDisplayNameUnchanged)
{
    const QUrl session = folder("s", {{"session.json", kSessionJson}});
    // Surrounding spaces are part of the name and must come back untrimmed.
    manager.renameSession(session, QStringLiteral("  Planning  "));
    EXPECT_EQ(manager.listSessions()[0].displayName(), QStringLiteral("  Planning  "));
    // A null string removes the name: the key disappears from the file instead of staying with an
    // empty or null value.
    manager.renameSession(session, QString());
    EXPECT_FALSE(manager.listSessions()[0].displayName().has_value());
    EXPECT_FALSE(test::readFile(file(session, "session.json")).contains("displayName"));
    // Unknown keys are not kept, everything the record knows is.
    EXPECT_FALSE(test::readFile(file(session, "session.json")).contains("future"));

    // A rename rewrites an existing record, so a folder without session.json gives an error rather
    // than a new file.
    EXPECT_THROW(manager.renameSession(folder("empty"), QStringLiteral("x")), FileError);
}

TEST_F(SessionManagerTest, DeleteRemovesTheFolderButNeverWhatALinkPointsTo)
{
    const QUrl session = manager.createSession(kStart);
    // Puts a file in the subfolder, so the deletion has to be recursive to succeed.
    ASSERT_TRUE(test::writeFile(file(session, "screenshots/screenshot-2025-03-03T09-05-08.jpg"), "x"));
    manager.deleteSession(session);
    EXPECT_FALSE(QFileInfo::exists(session.toLocalFile()));
    // The folder is already gone, and deleting it again is reported rather than ignored.
    EXPECT_THROW(manager.deleteSession(session), FileError);

    QTemporaryDir elsewhere;
    ASSERT_TRUE(test::writeFile(elsewhere.path() + "/keep.txt", "keep"));
    const QString link = root() + "/2025-03-03T09-05-09";
    // The link has a valid session name but leads to a folder outside the root. A recursive delete
    // that followed it would remove keep.txt.
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));
    manager.deleteSession(QUrl::fromLocalFile(link));
    // Asks about the link itself, because QFileInfo::exists would follow it and answer for the
    // target.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::readFile(elsewhere.path() + "/keep.txt"), "keep");
}

TEST_F(SessionManagerTest, FailedWritesAreReportedAndKeepThePreviousFile)
{
    const QUrl session = manager.createSession(kStart);
    // This small file is written before the limit applies and is the version that must survive the
    // failed save.
    manager.saveTranscriptJSON({line("first", kStart)}, session);
    const QByteArray before = test::readFile(file(session, "transcript.json"));

    QList<TranscriptLine> many;
    // The 200 ids alone take 7200 characters, far above the limit of 1024 bytes set below.
    for (int i = 0; i < 200; ++i)
        many.append(line(QStringLiteral("line %1").arg(i), kStart));
    {
        // Confined to its own block, so the limit covers only the two failing saves and not the
        // checks that follow.
        test::FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        EXPECT_THROW(manager.saveTranscriptJSON(many, session), FileError);
        EXPECT_THROW(manager.saveReport(many, {}, SessionMemory(), session), FileError);
    }
    EXPECT_EQ(test::readFile(file(session, "transcript.json")), before);
    // No report existed before, so the failed save must not leave a partial one behind.
    EXPECT_FALSE(QFileInfo::exists(file(session, "report.md")));
    // Only transcript.json may remain. Hidden files are included so that a temporary file with a
    // leading dot would be counted; the screenshots folder is not a file and does not count.
    EXPECT_EQ(QDir(session.toLocalFile()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left

    // The writers do not create a missing folder.
    EXPECT_THROW(manager.saveMetadata(SessionData(QUuid::createUuid(), kStart, {}, 0, 0, 0, {}, {}),
                                      QUrl::fromLocalFile(root() + "/missing")),
                 FileError);
}
