/*
 * Compares the Markdown report of a session with the exact text expected, from an empty session to
 * one with awkward line breaks. Most checks call reportText, which turns lines, cards and memory
 * into a string without touching a file; the last test goes through saveReport and reads report.md
 * back. Small builders make the lines and cards, so each test states just the speaker, text, title
 * or source it is about.
 */
#include "model/SessionManager.h"
#include "core/LocaleDateFormatter.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;
using Speaker = TranscriptLine::Speaker;
using Source = InsightCard::Source;

namespace {

const QDateTime kTime(QDate(2025, 3, 3), QTime(9, 5, 7), Qt::UTC);

QString longDate(const QDateTime& time)
{
    return LocaleDateFormatter(LocaleDateFormatter::Style::longStyle, LocaleDateFormatter::Style::shortStyle).format(time);
}

// Gives each line the same time, so one timestamp string can stand for the rows of an expected
// table.
TranscriptLine line(Speaker speaker, const QString& text)
{
    return TranscriptLine(QUuid::createUuid(), kTime, speaker, text, std::nullopt, std::nullopt);
}

InsightCard card(const QString& title, Source source)
{
    return InsightCard(QUuid::createUuid(), kTime, title, "Body of " + title, source, "signal", true, true);
}

} // namespace

TEST(SessionReportTest, EmptySessionGivesTheFixedSkeleton)
{
    // Without lines there is no date under the title, and the uncurated section is left out
    // instead of showing a placeholder. The table keeps its header.
    EXPECT_EQ(SessionManager::reportText({}, {}, SessionMemory()),
              "# Session Report\n\n## Session Brief\n\n*No brief generated.*\n\n## Pinned Facts\n\n"
              "*No facts captured.*\n\n## Transcript\n\n| Time | Speaker | Text |\n|------|---------|------|\n"
              "\n*0 lines recorded*\n\n## Insight Cards\n\n*No cards generated.*\n");
}

TEST(SessionReportTest, FullSessionListsEverythingInOrder)
{
    SessionMemory memory;
    memory.brief = "Planning the launch";
    // Fills the uncurated list alone: the pinned section must still appear, with its placeholder.
    memory.newFacts = {"Launch is Friday", "Budget is open"};
    const QList<TranscriptLine> lines = {line(Speaker::remote, "a|b"), line(Speaker::userTyped, "note\nsecond"),
                                         line(Speaker::card, "Generating card...")};
    // The error card sits in the middle, so dropping it has to leave the order of the other two
    // intact.
    const QList<InsightCard> cards = {card("Deadline", Source::proactive), card("Failure", Source::error),
                                      card("Answer", Source::adHoc)};
    const QString time = lines[0].timestampString();
    const QString date = longDate(kTime);
    ASSERT_FALSE(date.isEmpty());

    const QString expected = "# Session Report\n\n*" + date + "*\n\n"
        "## Session Brief\n\nPlanning the launch\n\n"
        "## Pinned Facts\n\n*No facts captured.*\n\n"
        "## Uncurated Facts\n\n- Launch is Friday\n- Budget is open\n\n"
        "## Transcript\n\n| Time | Speaker | Text |\n|------|---------|------|\n"
        "| " + time + " | REMOTE | a\\|b |\n"
        "| " + time + " | OFFLINE | note<br>second |\n"
        "| " + time + " | CARD | Generating card... |\n"
        "\n*3 lines recorded*\n\n"
        "## Insight Cards\n\n"
        "### Deadline\n\n*" + date + " \u2014 Proactive*\n\nBody of Deadline\n\n"
        "### Answer\n\n*" + date + " \u2014 Ad-hoc*\n\nBody of Answer\n\n";
    EXPECT_EQ(SessionManager::reportText(lines, cards, memory), expected);
}

TEST(SessionReportTest, MultiLineTextsStayOneTableRowOrOneBulletEach)
{
    // A note typed on several lines, Windows line ends, a stray carriage return between words.
    const struct {
        // A CR LF pair, a lone LF and a lone CR each become one break. The last case splits into
        // CR, CR LF, LF and CR, which gives four.
        QString text;
        QString written;   // in a table cell, after "- " in a list
    } cases[] = {
        {"Plan for Friday:\n## Budget\n- call Lee", "Plan for Friday:<br>## Budget<br>- call Lee"},
        {"Who owns it?\r\nAnd by when?\r\n", "Who owns it?<br>And by when?<br>"},
        {"one\rtwo\n\nthree", "one<br>two<br><br>three"},
        {"\r\r\n\n\r", "<br><br><br><br>"},
    };
    QList<TranscriptLine> lines;
    SessionMemory memory;
    QStringList rows;
    QStringList bullets;
    for (const auto& c : cases) {
        lines << line(Speaker::userTyped, c.text);
        memory.pinnedFacts << c.text;
        memory.newFacts << c.text;
        rows << "| " + lines.constLast().timestampString() + " | OFFLINE | " + c.written + " |";
        bullets << "- " + c.written;
    }
    // Goes into the transcript alone, which makes five rows against four bullets, and puts a pipe
    // and a line break in the same cell.
    lines << line(Speaker::remote, "about the | price\nand more");
    rows << "| " + lines.constLast().timestampString() + " | REMOTE | about the \\| price<br>and more |";

    const QString report = SessionManager::reportText(lines, {}, memory);
    // Takes the text after the heading up to the first blank line, as a list of lines. If the
    // blank line inside the third text got through, the section would end early and the comparison
    // fail.
    const auto section = [&report](const QString& heading) {
        return report.section(heading, 1).section("\n\n", 0, 0).split('\n');
    };
    EXPECT_EQ(section("|------|---------|------|\n"), rows);
    EXPECT_EQ(section("## Pinned Facts\n\n"), bullets);
    EXPECT_EQ(section("## Uncurated Facts\n\n"), bullets);
    EXPECT_TRUE(report.contains("\n\n*5 lines recorded*\n"));
    // Nothing else of the texts reached the report's own structure.
    EXPECT_FALSE(report.contains('\r'));
    // The five are brief, pinned, uncurated, transcript and cards. The heading inside the first
    // text would raise the count if its line break were kept.
    EXPECT_EQ(report.count("\n## "), 5);
}

TEST(SessionReportTest, OnlyErrorCardsCountAsNoCardsAndTheFileIsReplaced)
{
    QTemporaryDir dir;
    SessionManager manager(dir.path());
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    ASSERT_TRUE(test::writeFile(dir.path() + "/report.md", "old report that is much longer than the new one"));
    SessionMemory memory;
    memory.brief = " ";
    memory.pinnedFacts = {"Pinned"};
    manager.saveReport({}, {card("Failure", Source::error)}, memory, folder);
    const QString report = QString::fromUtf8(test::readFile(dir.path() + "/report.md"));
    // A brief of one space is not treated as empty: it is printed as it stands, without the
    // placeholder.
    EXPECT_TRUE(report.startsWith("# Session Report\n\n## Session Brief\n\n \n\n## Pinned Facts\n\n- Pinned\n\n## Transcript"));
    EXPECT_TRUE(report.endsWith("## Insight Cards\n\n*No cards generated.*\n"));
}
