#include "insight/KBContextBuilder.h"
#include "insight/KBLoader.h"

#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestu;
using kestu::test::writeFile;

namespace {

std::map<QString, QString> byName(const QList<KBDocument>& documents)
{
    std::map<QString, QString> result;
    for (const KBDocument& document : documents)
        result[document.filename] = document.content;
    return result;
}

QString select(const QList<KBDocument>& documents, const QString& query)
{
    return KBContextBuilder().selectContext(documents, query);
}

// The file names of the sections of a context block, in order.
QStringList sections(const QString& context)
{
    QStringList names;
    for (const QString& line : context.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("--- ")) && line.endsWith(QStringLiteral(" ---")))
            names << line.mid(4, line.size() - 8);
    }
    return names;
}

} // namespace

TEST(KBLoader, ReadsEveryMarkdownFileBelowTheFolder)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/kb");
    writeFile(base + QStringLiteral("/top.md"), "top level");
    writeFile(base + QStringLiteral("/sub/inner.md"), "inner");
    writeFile(base + QStringLiteral("/sub/deeper/deepest/leaf.md"), "leaf ü");
    writeFile(base + QStringLiteral("/sub/empty.md"), "");
    writeFile(base + QStringLiteral("/upper.MD"), "no");
    writeFile(base + QStringLiteral("/notes.txt"), "no");
    writeFile(base + QStringLiteral("/notes.markdown"), "no");
    writeFile(base + QStringLiteral("/.hidden.md"), "no");
    writeFile(base + QStringLiteral("/.git/inside.md"), "no");
    writeFile(base + QStringLiteral("/sub/.cache/inside.md"), "no");
    writeFile(base + QStringLiteral("/binary.md"), QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff\xd8", 12));
    writeFile(base + QStringLiteral("/truncated.md"), "ends inside a character \xc3");
    QDir().mkpath(base + QStringLiteral("/folder.md/real.md"));
    writeFile(base + QStringLiteral("/folder.md/in-folder.md"), "in folder");
    // A link back to the top and a link to itself must not trap the walk.
    QFile::link(base, base + QStringLiteral("/sub/loop"));
    QFile::link(base + QStringLiteral("/sub/self"), base + QStringLiteral("/sub/self"));
    QFile::link(base + QStringLiteral("/top.md"), base + QStringLiteral("/sub/alias.md"));

    const auto documents = byName(KBLoader(base).loadFiles());
    const std::map<QString, QString> expected = {
        {"top.md", "top level"},
        {"sub/inner.md", "inner"},
        {"sub/deeper/deepest/leaf.md", QStringLiteral("leaf ü")},
        {"sub/empty.md", ""},
        {"folder.md/in-folder.md", "in folder"},
        {"sub/alias.md", "top level"},
    };
    EXPECT_EQ(documents, expected);
}

TEST(KBLoader, WalksDepthFirst)
{
    QTemporaryDir dir;
    for (const char* file : {"/x/1.md", "/x/sub/2.md", "/y/3.md", "/y/sub/4.md"})
        writeFile(dir.path() + QLatin1String(file), "text");
    QStringList names;
    for (const KBDocument& document : KBLoader(dir.path()).loadFiles())
        names << document.filename;
    ASSERT_EQ(names.size(), 4);
    // A folder's whole subtree comes before its sibling folder's (level by level would interleave).
    const qsizetype x = names.indexOf(QStringLiteral("x/1.md"));
    const qsizetype y = names.indexOf(QStringLiteral("y/3.md"));
    EXPECT_EQ(std::abs(x - names.indexOf(QStringLiteral("x/sub/2.md"))), 1);
    EXPECT_EQ(std::abs(y - names.indexOf(QStringLiteral("y/sub/4.md"))), 1);
}

namespace {

// Removes a folder and everything below it by the file system's own bytes.
bool removeTree(const QByteArray& folder)
{
    const auto removeOne = [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); };
    return ::nftw(folder.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

} // namespace

// Names from older systems and archives hold Latin-1 bytes: such documents (and documents in such
// folders) are read like any other; only their names show replacement characters.
TEST(KBLoader, ReadsDocumentsWhoseNamesAreNotUtf8)
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    // QTemporaryDir removes by names as text, which cannot spell these bytes: remove by bytes.
    const auto removeByBytes = qScopeGuard([&] { EXPECT_TRUE(removeTree(base)) << base.toStdString(); });
    const QString bad(QChar::ReplacementCharacter);
    struct Case {
        QByteArray path;   // below the folder, in the file system's own bytes
        QString filename;
    };
    const QList<Case> cases{
        {"caf\xe9.md", QStringLiteral("caf") + bad + QStringLiteral(".md")},
        {"r\xe9sum\xe9s/notes.md", QStringLiteral("r") + bad + QStringLiteral("sum") + bad + QStringLiteral("s/notes.md")},
        {"\xc3\xa9t\xc3\xa9.md", QStringLiteral("\u00e9t\u00e9.md")},   // valid UTF-8, for comparison
    };
    std::map<QString, QString> expected;
    for (const Case& c : cases) {
        const QByteArray path = base + '/' + c.path;
        const QByteArray folder = base + '/' + c.path.left(c.path.lastIndexOf('/') + 1);
        ASSERT_TRUE(::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << c.path.toStdString();
        const QByteArray content = "document " + QByteArray::number(expected.size());
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
        expected[c.filename] = QString::fromUtf8(content);
    }
    const test::Watchdog watch("loading documents with Latin-1 names");
    EXPECT_EQ(byName(KBLoader(dir.path()).loadFiles()), expected);
}

TEST(KBLoader, MissingEmptyOrNonFolderPathsGiveNothing)
{
    QTemporaryDir dir;
    writeFile(dir.path() + QStringLiteral("/file.md"), "a file, not a folder");
    QDir().mkpath(dir.path() + QStringLiteral("/empty"));
    for (const QString& path : {dir.path() + QStringLiteral("/missing"), dir.path() + QStringLiteral("/empty"),
                                dir.path() + QStringLiteral("/file.md"), QString()}) {
        EXPECT_TRUE(KBLoader(path).loadFiles().isEmpty()) << path.toStdString();
    }
    EXPECT_EQ(select(KBLoader(dir.path() + QStringLiteral("/missing")).loadFiles(), QStringLiteral("anything")), QString());
}

TEST(KBLoader, ExpandsTheHomeFolderAndFollowsALinkedBaseFolder)
{
    writeFile(QDir::homePath() + QStringLiteral("/Documents/Kestu/knowledge-base/a.md"), "default place");
    const KBLoader loader(QString::fromUtf8(KBLoader::defaultPath));
    EXPECT_EQ(loader.basePath(), QDir::homePath() + QStringLiteral("/Documents/Kestu/knowledge-base"));
    EXPECT_EQ(byName(loader.loadFiles()), (std::map<QString, QString>{{"a.md", "default place"}}));

    QFile::link(loader.basePath(), QDir::homePath() + QStringLiteral("/kb-link"));
    EXPECT_EQ(KBLoader(QStringLiteral("~/kb-link")).loadFiles().size(), 1);
}

TEST(KBContextBuilder, SelectsDocumentsSharingWordsBestFirst)
{
    const QList<KBDocument> documents = {
        {"a.md", "The pricing page is new."},
        {"b.md", "Pricing, renewal and discount rules.\nSee the discount table."},
        {"c.md", "Unrelated: gardening."},
        {"d.md", "Renewal dates."},
    };
    // b shares three words (pricing, renewal, discount), a one and d one; c none.
    const QString context = select(documents, QStringLiteral("PRICING renewal discount discount discount"));
    EXPECT_EQ(context, QStringLiteral("--- b.md ---\nPricing, renewal and discount rules.\nSee the discount table.\n\n"
                                      "--- a.md ---\nThe pricing page is new.\n\n"
                                      "--- d.md ---\nRenewal dates."));
    // No stemming; file names do not count.
    EXPECT_EQ(select(documents, QStringLiteral("price")), QString());
    EXPECT_EQ(select(documents, QStringLiteral("gardening")), QStringLiteral("--- c.md ---\nUnrelated: gardening."));
    EXPECT_EQ(select(documents, QStringLiteral("md b")), QString());
    EXPECT_EQ(select({}, QStringLiteral("pricing")), QString());
}

TEST(KBContextBuilder, WordRules)
{
    const struct {
        const char* query;
        const char* document;
        bool matches;
    } cases[] = {
        {"the and with your this", "the and with your this", false}, // stop words only
        {"a i x 7", "a i x 7", false},                               // one-character words
        {"don't", "I don't know", true},                             // "don" survives
        {"don't", "she won't", false},                               // the "t" is too short
        {"snake_case", "a case study", true},                        // "_" separates
        {"well-known", "known issues", true},                        // "-" separates, "well" is a stop word
        {"well-being", "being well", true},
        {"v2", "release v2", true},                                  // numbers are word characters
        {"42", "order 42", true},
        {"ÄRGER", "ärger im team", true},                            // Unicode lower-casing
        {"Straße", "STRASSE", false},                                // lower-casing, not folding
        {"café", "cafe\u0301 au lait", false},                       // no normalisation
        {"cafe\u0301", "un cafe\u0301", true},                       // a mark stays inside the word
        {"x\u0301", "x\u0301", false},                               // one character with a mark is too short
        {"日本", "日本語 と 日本", true},
        {"語", "語", false},
        {"emoji😀rocket", "rocket science", true},                   // a symbol separates
        {"", "anything", false},
    };
    for (const auto& c : cases) {
        const QList<KBDocument> documents = {{"doc.md", QString::fromUtf8(c.document)}};
        EXPECT_EQ(!select(documents, QString::fromUtf8(c.query)).isEmpty(), c.matches) << c.query << " / " << c.document;
    }
}

TEST(KBContextBuilder, EqualScoresKeepTheGivenOrder)
{
    const QList<KBDocument> documents = {
        {"z.md", "alpha"}, {"y.md", "beta gamma"}, {"x.md", "beta"}, {"w.md", "alpha beta gamma"}, {"v.md", "gamma"},
    };
    EXPECT_EQ(sections(select(documents, QStringLiteral("alpha beta gamma"))),
              (QStringList{"w.md", "y.md", "z.md", "x.md", "v.md"}));
}

TEST(KBContextBuilder, LargeKnowledgeBaseGivesTheSameOrder)
{
    // Enough text to be scored on several threads; scores are spread over the documents so a
    // mix-up between them would show in the order.
    QList<KBDocument> documents;
    const QString filler = QStringLiteral("lorem ipsum dolor sit amet consectetur ").repeated(120);
    QStringList expected[4];
    for (int i = 0; i < 400; ++i) {
        const int words = i % 4; // 0 to 3 of the query words
        QString content = filler;
        for (int w = 0; w < words; ++w)
            content += QStringLiteral(" keyword%1").arg(w);
        const QString name = QStringLiteral("doc%1.md").arg(i);
        documents.append({name, content});
        if (words > 0)
            expected[3 - words].append(name);
    }
    EXPECT_EQ(sections(select(documents, QStringLiteral("keyword0 keyword1 keyword2"))),
              expected[0] + expected[1] + expected[2]);
}
