/*
 * Checks how a named folder of optional files becomes a profile whose three prompts are ready to
 * use. A typical test writes files below the profiles folder, loads them by name or through the
 * listing, and compares the result with prompts built directly by PromptTemplates, so the choice
 * of text is tested here and not the wording. The tests share one real folder under the current
 * home path, which the fixture removes before and after each of them. They therefore cannot run
 * side by side against the same home, and whatever lay in that folder is gone afterwards.
 */
#include "insight/PromptProfile.h"
#include "insight/PromptTemplates.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestu;
using kestu::test::readFile;
using kestu::test::writeFile;

namespace {

// Gives each test a profiles folder that does not exist yet. Tests create what they need, and the
// helpers turn relative names into paths below that folder.
class PromptProfileTest : public ::testing::Test {
protected:
    // Clearing up front as well as in TearDown keeps leftovers of an aborted run out of the
    // listings, which are compared entry by entry.
    void SetUp() override { QDir(root()).removeRecursively(); }
    void TearDown() override { QDir(root()).removeRecursively(); }

    // Asks the code under test for the location, so the other tests follow it if it moves; the
    // literal path is pinned down in ProfilesFolderLivesUnderDocuments alone.
    static QString root() { return PromptProfile::profilesDirectory(); }
    static QString path(const QString& relative) { return root() + QLatin1Char('/') + relative; }

    // Keeps the order and any duplicates, so comparing the result with a list checks the sorting
    // and the number of entries at once.
    static QStringList names(const QList<PromptProfile>& profiles)
    {
        QStringList result;
        for (const PromptProfile& profile : profiles)
            result << profile.name;
        return result;
    }
};

// The texts a profile gets when its own file is absent or unusable; the table of cases below names
// them as expected values.
const QString defaultProfileText = QString::fromUtf8(PromptTemplates::defaultUserProfile);
const QString defaultSignalText = QString::fromUtf8(PromptTemplates::defaultSignals);

} // namespace

TEST_F(PromptProfileTest, ProfilesFolderLivesUnderDocuments)
{
    EXPECT_EQ(root(), QDir::homePath() + QStringLiteral("/Documents/Kestu/profiles"));
    EXPECT_FALSE(QFileInfo::exists(root())); // asking for it does not create it
    PromptProfile::ensureDirectory();
    EXPECT_TRUE(QFileInfo(root()).isDir());
}

TEST_F(PromptProfileTest, MissingFolderGivesTheBuiltInProfileAlone)
{
    // SetUp has removed the folder and nothing recreates it here, so a listing must cope with a
    // missing directory and still offer one entry.
    const QList<PromptProfile> profiles = PromptProfile::listAvailable();
    ASSERT_EQ(profiles.size(), 1);
    const PromptProfile& builtIn = profiles.front();
    EXPECT_EQ(builtIn.name, QStringLiteral("default"));
    EXPECT_EQ(builtIn.displayName, QStringLiteral("Default"));
    // Both fields are optionals, so this checks that they are unset, which differs from being set
    // to an empty string.
    EXPECT_FALSE(builtIn.description);
    EXPECT_FALSE(builtIn.kbPath);
    EXPECT_EQ(builtIn.combinedDetection, PromptTemplates::combinedDetection());
    EXPECT_EQ(builtIn.cardGeneration, PromptTemplates::cardGeneration());
    EXPECT_EQ(builtIn.adHocQuery, PromptTemplates::adHocQuery());
    // An unknown name gives an empty optional. It does not fall back to the built-in profile, so
    // callers have to handle the miss themselves.
    EXPECT_FALSE(PromptProfile::load(QStringLiteral("anything")));
}

// Each of the three files is judged by itself: a broken profile.json leaves profile.md in force,
// and a missing signals.md does not disturb the other two.
TEST_F(PromptProfileTest, PartialAndUnusableFilesFallBackFileByFile)
{
    // One folder to write and the profile it must load as. Where profile.json gives no usable
    // display name, the expected name is that of the folder.
    struct Case {
        const char* folder;
        std::vector<std::pair<const char*, QByteArray>> files;
        QString displayName;
        std::optional<QString> description;
        std::optional<QString> kbPath;
        QString profileText;
        QString signalText;
    };
    // The byte 0xff cannot occur in UTF-8, and the closing 0xc3 announces a second byte that does
    // not follow. Such a file must be dropped whole, not decoded with replacement characters.
    const QByteArray notUtf8("\xff\xfe broken \xc3");
    // Some rows differ in small ways that matter. In "wrong-type" the number 5 as displayName
    // discards the whole JSON file, so its valid kbPath is lost too. In "empty-name" the empty
    // string is kept as a name while null counts as absent. "kb-only" shows that "~/notes" is
    // stored as written, without expanding the tilde. "trimmed" shows that white space goes only
    // at the ends of the text, since the line break between the two signals stays.
    const std::vector<Case> cases = {
        {"only-signals", {{"signals.md", "- Watch this\n"}}, "only-signals", {}, {}, defaultProfileText, "- Watch this"},
        {"blank-profile", {{"profile.md", "\n   \n\t\n"}}, "blank-profile", {}, {}, defaultProfileText, defaultSignalText},
        {"trimmed", {{"profile.md", "\n  An engineer.  \n\n"}, {"signals.md", "  - A\n- B  \n"}},
         "trimmed", {}, {}, "An engineer.", "- A\n- B"},
        {"bad-json", {{"profile.json", "{ not json"}, {"profile.md", "Designer"}}, "bad-json", {}, {}, "Designer", defaultSignalText},
        {"kb-only", {{"profile.json", R"({"kbPath": "~/notes"})"}}, "kb-only", {}, QStringLiteral("~/notes"), defaultProfileText, defaultSignalText},
        {"full", {{"profile.json", R"({"displayName": "Full", "description": "All three", "kbPath": "/kb", "extra": 1})"}},
         "Full", QStringLiteral("All three"), QStringLiteral("/kb"), defaultProfileText, defaultSignalText},
        {"empty-name", {{"profile.json", R"({"displayName": "", "description": null})"}}, "", {}, {}, defaultProfileText, defaultSignalText},
        {"wrong-type", {{"profile.json", R"({"displayName": 5, "kbPath": "/kb"})"}}, "wrong-type", {}, {}, defaultProfileText, defaultSignalText},
        {"not-object", {{"profile.json", R"(["Full"])"}}, "not-object", {}, {}, defaultProfileText, defaultSignalText},
        {"not-utf8", {{"profile.md", notUtf8}, {"signals.md", notUtf8}}, "not-utf8", {}, {}, defaultProfileText, defaultSignalText},
        {"utf8", {{"profile.md", "Ingénieure — R&D"}}, "utf8", {}, {}, QStringLiteral("Ingénieure — R&D"), defaultSignalText},
        {"empty-folder", {}, "empty-folder", {}, {}, defaultProfileText, defaultSignalText},
    };
    // The folders stay on disk from one case to the next, so every case needs a folder name of its
    // own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = QString::fromUtf8(c.folder);
        // Made even when the case has no files: "empty-folder" must still load, because the folder
        // alone is what makes a profile.
        QDir().mkpath(path(folder));
        for (const auto& [file, bytes] : c.files)
            ASSERT_TRUE(writeFile(path(folder + QLatin1Char('/') + QLatin1String(file)), bytes));
        const std::optional<PromptProfile> profile = PromptProfile::load(folder);
        // Stops the whole test and not just this case, since the lines below dereference the
        // optional.
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->name, folder);
        EXPECT_EQ(profile->displayName, c.displayName);
        EXPECT_EQ(profile->description, c.description);
        EXPECT_EQ(profile->kbPath, c.kbPath);
        // The signal text enters the detection prompt alone; the other two prompts take just the
        // profile text.
        EXPECT_EQ(profile->combinedDetection, PromptTemplates::combinedDetection(c.profileText, c.signalText));
        EXPECT_EQ(profile->cardGeneration, PromptTemplates::cardGeneration(c.profileText));
        EXPECT_EQ(profile->adHocQuery, PromptTemplates::adHocQuery(c.profileText));
    }
}

// An entry that exists but cannot be opened as a file is treated like a missing one. Using
// directories gets this result without depending on permissions, which root would bypass.
TEST_F(PromptProfileTest, UnreadableFilesFallBack)
{
    // Folders where the files should be cannot be read as files, even by root.
    QDir().mkpath(path(QStringLiteral("odd/profile.json")));
    QDir().mkpath(path(QStringLiteral("odd/profile.md")));
    QDir().mkpath(path(QStringLiteral("odd/signals.md")));
    // The load succeeds with the folder's name and the default texts, so a read error does not
    // make the profile disappear.
    const std::optional<PromptProfile> profile = PromptProfile::load(QStringLiteral("odd"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->displayName, QStringLiteral("odd"));
    EXPECT_EQ(profile->combinedDetection, PromptTemplates::combinedDetection());
}

TEST_F(PromptProfileTest, DefaultNameAlwaysMeansTheBuiltInProfile)
{
    writeFile(path(QStringLiteral("default/profile.json")), R"({"displayName": "Mine"})");
    writeFile(path(QStringLiteral("default/profile.md")), "Custom profile");
    // The name is decided before the disk matters: neither "Mine" nor "Custom profile" may show up
    // in the result.
    const std::optional<PromptProfile> loaded = PromptProfile::load(QStringLiteral("default"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->displayName, QStringLiteral("Default"));
    EXPECT_EQ(loaded->combinedDetection, PromptTemplates::combinedDetection());

    // The folder still earns an entry of its own after the built-in one, so the name appears
    // twice. Code that uses names as keys must expect this duplicate.
    const QList<PromptProfile> profiles = PromptProfile::listAvailable();
    ASSERT_EQ(names(profiles), (QStringList{QStringLiteral("default"), QStringLiteral("default")}));
    EXPECT_EQ(profiles[0].displayName, QStringLiteral("Default"));
    EXPECT_EQ(profiles[1].displayName, QStringLiteral("Default"));
    EXPECT_EQ(profiles[1].combinedDetection, PromptTemplates::combinedDetection()); // loaded by name, so built in
}

TEST_F(PromptProfileTest, ListingSkipsHiddenEntriesAndFilesInPlainOrder)
{
    // Plain order compares character codes: "Z" (0x5A) comes before "_" (0x5F), which comes before
    // "a" (0x61). A locale-aware sort would place "Zulu" last among these.
    for (const char* folder : {"beta", "Zulu", "alpha", ".hidden", "_under"})
        QDir().mkpath(path(QLatin1String(folder)));
    writeFile(path(QStringLiteral("a-file.md")), "not a profile");
    // A link to a folder counts as a folder and is listed under the link's own name. The second
    // link points to nothing and is left out.
    QFile::link(path(QStringLiteral("alpha")), path(QStringLiteral("linked")));
    QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("broken")));
    EXPECT_EQ(names(PromptProfile::listAvailable()),
              (QStringList{"default", "Zulu", "_under", "alpha", "beta", "linked"}));
}

TEST_F(PromptProfileTest, NamesOutsideTheProfilesFolderFindNothing)
{
    // This folder really exists beside the profiles folder and holds a profile.md, so "../escape"
    // must be refused for its form and not because nothing is there.
    writeFile(QDir::homePath() + QStringLiteral("/Documents/Kestu/escape/profile.md"), "outside");
    QDir().mkpath(path(QStringLiteral("inside")));
    // "." and the empty name would resolve to the profiles folder itself, and "inside/" to an
    // existing profile. Being an existing directory is therefore not enough; the name must be a
    // plain entry name.
    for (const char* name : {"../escape", "..", ".", "", "inside/", "/tmp"})
        EXPECT_FALSE(PromptProfile::load(QString::fromUtf8(name))) << name;
    // The counterpart to "inside/" above: the same folder loads once the slash is gone.
    EXPECT_TRUE(PromptProfile::load(QStringLiteral("inside")));
}

TEST_F(PromptProfileTest, SampleProfilesAreWrittenOnceAndNeverOverwritten)
{
    PromptProfile::createSampleProfiles(); // creates the missing parents too
    const QList<PromptProfile> profiles = PromptProfile::listAvailable();
    ASSERT_EQ(names(profiles), (QStringList{"default", "sample-consulting", "sample-engineering",
                                            "sample-management", "sample-sales"}));

    // The em dash, U+2014, which stands in each description and each opening sentence.
    const QString dash = QString(QChar(0x2014));
    const struct {
        const char* folder;
        QString displayName;
        QString description;
        QString profileStart;
    } expected[] = {
        {"sample-consulting", "Consulting (Sample)",
         "For consultants " + dash + " requirements workshops, status reviews, deliverable walkthroughs",
         "The user is a consultant in client engagements " + dash + " requirements workshops"},
        {"sample-engineering", "Engineering (Sample)",
         "For engineers " + dash + " design reviews, incident response, sprint planning, standups",
         "The user is a software engineer in technical meetings " + dash + " design reviews"},
        {"sample-management", "Management (Sample)",
         "For managers " + dash + " 1:1s, OKR reviews, skip-levels, coaching conversations",
         "The user is a manager in leadership meetings " + dash + " 1:1s"},
        {"sample-sales", "Sales (Sample)",
         "For sales professionals " + dash + " discovery calls, demos, negotiation, QBRs",
         "The user is a sales professional in client calls " + dash + " discovery calls"},
    };
    for (const auto& sample : expected) {
        SCOPED_TRACE(sample.folder);
        const QString folder = QString::fromUtf8(sample.folder);
        const QByteArray json = readFile(path(folder + QStringLiteral("/profile.json")));
        // Malformed JSON makes parse throw, which fails the test here. Exactly two keys also means
        // that no kbPath is written, as the loaded profile confirms below.
        const auto parsed = nlohmann::json::parse(json.toStdString());
        ASSERT_EQ(parsed.size(), 2u);
        EXPECT_EQ(QString::fromStdString(parsed.at("displayName").get<std::string>()), sample.displayName);
        EXPECT_EQ(QString::fromStdString(parsed.at("description").get<std::string>()), sample.description);
        EXPECT_TRUE(json.contains("\n")); // pretty-printed
        // In byte order "de" comes before "di", so description stands first.
        EXPECT_LT(json.indexOf("\"description\""), json.indexOf("\"displayName\"")); // sorted keys

        const QString profileText = QString::fromUtf8(readFile(path(folder + QStringLiteral("/profile.md"))));
        EXPECT_TRUE(profileText.startsWith(sample.profileStart));
        const QString signals = QString::fromUtf8(readFile(path(folder + QStringLiteral("/signals.md"))));
        const QStringList lines = signals.split(QLatin1Char('\n'));
        // Fourteen signals with no line break at the end of the file; a closing one would make
        // split return an empty fifteenth element.
        ASSERT_EQ(lines.size(), 14);
        for (const QString& line : lines)
            EXPECT_TRUE(line.startsWith(QStringLiteral("- ")) && line.size() > 2);
        // The samples differ in their other signals but share these last two, at indices 12 and
        // 13.
        EXPECT_EQ(lines[12], QStringLiteral("- Something visible in the screenshot contains relevant information"));
        EXPECT_EQ(lines[13], QStringLiteral("- A topic where KNOWLEDGE BASE context contains directly relevant information"));

        const std::optional<PromptProfile> loaded = PromptProfile::load(folder);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->displayName, sample.displayName);
        EXPECT_EQ(loaded->description, sample.description);
        EXPECT_FALSE(loaded->kbPath);
        // The loader trims its texts and this expectation does not, so equality also shows that
        // the sample files have no white space at their ends.
        EXPECT_EQ(loaded->combinedDetection, PromptTemplates::combinedDetection(profileText, signals));
    }

    // A user's edit survives, even a removed file; a deleted sample folder comes back.
    writeFile(path(QStringLiteral("sample-sales/profile.md")), "Edited by the user");
    // From here the two samples differ: sample-sales keeps its folder but loses a file, while
    // sample-engineering loses the folder. The second run looks at the folder, so just the latter
    // is written again.
    QFile::remove(path(QStringLiteral("sample-sales/signals.md")));
    QDir(path(QStringLiteral("sample-engineering"))).removeRecursively();
    PromptProfile::createSampleProfiles();
    EXPECT_EQ(readFile(path(QStringLiteral("sample-sales/profile.md"))), "Edited by the user");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("sample-sales/signals.md"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("sample-engineering/signals.md"))));
}

TEST_F(PromptProfileTest, SampleWritingFailuresAreSwallowed)
{
    // A plain file where the profiles folder should be: nothing can be created, nothing throws.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Documents/Kestu"));
    // SetUp has removed the folder, so its path is free for a plain file, which makes creating
    // anything below it impossible.
    writeFile(root(), "in the way");
    PromptProfile::ensureDirectory();
    PromptProfile::createSampleProfiles();
    // The one entry is the built-in profile; a path that is not a directory lists like a missing
    // folder.
    EXPECT_EQ(PromptProfile::listAvailable().size(), 1);
    // TearDown removes a directory and would leave this plain file in place, where it would block
    // the tests that follow.
    QFile::remove(root());
}
