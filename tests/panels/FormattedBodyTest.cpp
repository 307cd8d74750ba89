// Card bodies: blocks and inline styling as pure functions, and the view they fill.
#include "panels/CardMarkdown.h"
#include "panels/FormattedBodyView.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QDesktopServices>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace kestu;
using kestu::test::waitForExposed;
using Block = CardMarkdown::Block;
using StyledRun = CardMarkdown::Run;
using Kind = Block::Kind;

namespace kestu {
// Gives failure messages a readable form, such as the kind followed by the text in parentheses.
// googletest finds PrintTo through the namespace of its argument, so these overloads stand in
// kestu and not in the unnamed namespace below.
inline void PrintTo(const Block& b, std::ostream* out)
{
    // Indexed by the numeric value of the kind, so the order must follow the enum; a kind added
    // there needs a name here, or the lookup reads past the end.
    static const char* names[] = {"bullet", "prose", "codeBlock", "empty"};
    *out << names[int(b.kind)] << '(';
    PrintTo(b.text, out);
    *out << ')';
}
inline void PrintTo(const StyledRun& r, std::ostream* out)
{
    PrintTo(r.text, out);
    *out << (r.bold ? " bold" : "") << (r.italic ? " italic" : "") << (r.code ? " code" : "")
         << (r.strike ? " strike" : "");
    // An empty address means the run is no link, so nothing is printed for it.
    if (!r.link.isEmpty())
        *out << " link=" << r.link.toStdString();
}
} // namespace kestu

namespace {

// fromUtf16 without a length stops at the first NUL. A text that contains one cannot go through
// these helpers, which is why the last inline case spells out its run with a QString literal.
Block prose(const char16_t* t) { return {Kind::prose, QString::fromUtf16(t)}; }
Block bullet(const char16_t* t) { return {Kind::bullet, QString::fromUtf16(t)}; }
Block code(const char16_t* t) { return {Kind::codeBlock, QString::fromUtf16(t)}; }
Block empty() { return {Kind::empty, {}}; }

StyledRun plain(const char16_t* t) { return {QString::fromUtf16(t)}; }
// The flags follow the field order of the run. They are all bool, so two swapped arguments would
// compile and only show as a failing case.
StyledRun styled(const char16_t* t, bool bold, bool italic, bool code = false, bool strike = false)
{
    return {QString::fromUtf16(t), bold, italic, code, strike, {}};
}
// Sets no style flags; a link with bold text has to be written out in full in the table.
StyledRun link(const char16_t* t, const char* address) { return {QString::fromUtf16(t), false, false, false, false, address}; }

} // namespace

TEST(FormattedBodyBlocks, SplitsLinesByTheRules)
{
    struct Case {
        const char* name;
        QString markdown;
        // A line that starts with three backquotes, indented or not, opens a fence, and the next
        // such line closes it, even with more behind it as in "   ````x". What lies between
        // becomes one code block and the fence lines vanish, so two bare fences give one block
        // with empty text. Without a closing line the block runs to the end.
        QList<Block> blocks;
    };
    // Outside fences each line feed ends a block, so an empty text gives one empty block and a
    // single line feed gives two. A marker counts only with a space after it and some text after
    // that: "- " stays prose, and "-  two" loses one space and keeps the other.
    const QList<Case> cases = {
        {"empty text", u""_qs, {empty()}},
        {"one line feed", u"\n"_qs, {empty(), empty()}},
        {"prose, blank and the three markers", u"plain\n\n- a\n* b\n\u2022 c"_qs,
         {prose(u"plain"), empty(), bullet(u"a"), bullet(u"b"), bullet(u"c")}},
        {"indented marker", u"   - indented"_qs, {bullet(u"indented")}},
        {"two spaces after the marker", u"-  two"_qs, {bullet(u" two")}},
        {"hyphen against a word", u"-word"_qs, {prose(u"-word")}},
        {"lone marker", u"- "_qs, {prose(u"- ")}},
        {"numbered item", u"1. first"_qs, {prose(u"1. first")}},
        {"strong emphasis at the start", u"**Note** this"_qs, {prose(u"**Note** this")}},
        {"spaces kept around prose", u"  spaced  "_qs, {prose(u"  spaced  ")}},
        {"fenced code with language, blank and indented lines",
         u"```swift\nlet a = 1\n\n  let b = 2\n```\nafter"_qs, {code(u"let a = 1\n\n  let b = 2"), prose(u"after")}},
        {"unclosed fence takes the rest", u"```\n- a\n* b\n# c"_qs, {code(u"- a\n* b\n# c")}},
        {"a lone fence", u"```"_qs, {code(u"")}},
        {"two fences", u"```\n```"_qs, {code(u"")}},
        {"prose then a final fence", u"text\n```"_qs, {prose(u"text"), code(u"")}},
        {"indented fences and text after the closing backquotes", u"  ```  \ncode\n   ````x"_qs, {code(u"code")}},
        {"a carriage return alone is prose", u"\r"_qs, {prose(u"\r")}},
        {"CRLF keeps the return", u"a\r\n- b\r\n"_qs, {prose(u"a\r"), bullet(u"b\r"), empty()}},
        {"heading stays literal", u"# Heading"_qs, {prose(u"# Heading")}},
        {"Unicode spaces are blank; they indent markers", u"\u00A0\t\u2003\n\u2003- x"_qs, {empty(), bullet(u"x")}},
    };
    for (const Case& c : cases) {
        // All rows fail on the same line of code, so the name is what tells them apart in the
        // output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardMarkdown::blocks(c.markdown), c.blocks);
    }
}

TEST(FormattedBodyInline, StylesWhatParsesAndKeepsTheRestLiteral)
{
    struct Case {
        const char* name;
        QString text;
        // Only http and https addresses make a link. With another scheme the brackets and the
        // address go and the label stays as plain text, so "[click](javascript:alert(1))" gives
        // "click". A space before the address means there is no link syntax at all, and the whole
        // text stays as typed.
        QList<StyledRun> runs;
    };
    // Neighbouring pieces of the same style are expected as one run: "\*not\* \[x\] \q" comes back
    // as a single plain run, in which the backslash survives only before the q.
    const QList<Case> cases = {
        {"plain", u"just text"_qs, {plain(u"just text")}},
        {"italics both ways", u"*a* and _b_"_qs,
         {styled(u"a", false, true), plain(u" and "), styled(u"b", false, true)}},
        {"bold both ways", u"**a** __b__"_qs, {styled(u"a", true, false), plain(u" "), styled(u"b", true, false)}},
        {"bold italic", u"***both***"_qs, {styled(u"both", true, true)}},
        {"code keeps markers", u"`co*de* [x](https://a.b)`"_qs, {styled(u"co*de* [x](https://a.b)", false, false, true)}},
        {"double backquotes hold one", u"``a`b``"_qs, {styled(u"a`b", false, false, true)}},
        {"strikethrough", u"~~gone~~ here"_qs, {styled(u"gone", false, false, false, true), plain(u" here")}},
        {"single tilde is text", u"~approx~"_qs, {plain(u"~approx~")}},
        {"intraword underscore is text", u"snake_case_name"_qs, {plain(u"snake_case_name")}},
        {"intraword asterisk styles", u"2*3*4"_qs, {plain(u"2"), styled(u"3", false, true), plain(u"4")}},
        {"spaces kept", u"a    b  "_qs, {plain(u"a    b  ")}},
        {"escapes", u"\\*not\\* \\[x\\] \\q"_qs, {plain(u"*not* [x] \\q")}},
        {"no HTML or entities", u"<b>x</b> &amp; &lt;"_qs, {plain(u"<b>x</b> &amp; &lt;")}},
        {"heading and quote marks literal", u"# not a heading > nor a quote"_qs,
         {plain(u"# not a heading > nor a quote")}},
        {"unbalanced markers", u"**open and *half"_qs, {plain(u"**open and *half")}},
        {"unclosed code", u"`open code"_qs, {plain(u"`open code")}},
        {"http link", u"see [docs](https://example.com/a_(b)?q=1)."_qs,
         {plain(u"see "), link(u"docs", "https://example.com/a_(b)?q=1"), plain(u".")}},
        {"styled link text", u"[**bold** link](http://x.org)"_qs,
         {{u"bold"_qs, true, false, false, false, u"http://x.org"_qs}, link(u" link", "http://x.org")}},
        {"javascript link is text", u"[click](javascript:alert(1))"_qs, {plain(u"click")}},
        {"file link is text", u"[pw](file:///etc/passwd)"_qs, {plain(u"pw")}},
        {"data link is text", u"[x](data:text/html,hi)"_qs, {plain(u"x")}},
        {"relative link is text", u"[x](/relative/path)"_qs, {plain(u"x")}},
        {"space in the address: no link", u"[x]( https://a.b)"_qs, {plain(u"[x]( https://a.b)")}},
        {"no link inside a link", u"[a [b](https://x.org) c](https://y.org)"_qs,
         {plain(u"[a "), link(u"b", "https://x.org"), plain(u" c](https://y.org)")}},
        {"a failed outer bracket leaves later links alone", u"[a [b](https://x.org) c] [d](https://y.org)"_qs,
         {plain(u"[a "), link(u"b", "https://x.org"), plain(u" c] "), link(u"d", "https://y.org")}},
        {"stray brackets and parentheses", u"a ] b [ c ( d ) ]("_qs, {plain(u"a ] b [ c ( d ) ](")}},
        {"right-to-left, emoji, NUL", u"\u05E9\u05DC\u05D5\u05DD *\u05E2\u05D5\u05DC\u05DD* \U0001F389\u0000!"_qs,
         {plain(u"\u05E9\u05DC\u05D5\u05DD "), styled(u"\u05E2\u05D5\u05DC\u05DD", false, true),
          {u" \U0001F389\u0000!"_qs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardMarkdown::parsedText(c.text), c.runs);
    }
}

// Inputs built to make a naive parser recurse or rescan: they must come back whole, as text,
// or styled as the rules say.
TEST(FormattedBodyInline, HostileInputsStayLiteralWithoutDeepRecursion)
{
    // Deep enough that a stack frame per marker could exhaust the stack, and a rescan of the rest
    // for each marker would take about 100 million steps.
    const int n = 10000;
    struct Case {
        const char* name;
        QString text;
        QList<StyledRun> runs;
    };
    // The expected result when nothing pairs up: the whole text in one run without any style.
    const auto literal = [](const QString& text) { return QList<StyledRun>({StyledRun {text}}); };
    const QString nestedStars = QString(n, u'*') + u"x"_qs + QString(n, u'*');
    const QString growingBackquotes = [] {
        QString s;
        // The runs are 1 to 139 backquotes long, 9 730 in all, and no length comes twice, so no
        // run can close another.
        for (int i = 1; i < 140; ++i)
            s += QString(i, u'`') + u"a"_qs;
        return s;
    }();
    // "*_*_*_…*_x": each three markers in a row pair up around the middle one, which shows in
    // italics (the italic characters join into one run); the last three cannot pair (the final
    // "_" only opens), so "*_x" stays text.
    const qsizetype paired = (2 * n - 1) / 3;
    // For 20 000 markers, (20 000 - 1) / 3 gives 6 666 italic characters. "_*" is repeated 3 334
    // times, which makes 6 668 characters, and then cut to 6 666; the extra repeat also covers an
    // odd count.
    const QList<StyledRun> alternatingRuns = {{u"_*"_qs.repeated(paired / 2 + 1).left(paired), false, true},
                                              plain(u"*_x")};
    const QList<Case> cases = {
        {"open brackets", QString(n, u'['), literal(QString(n, u'['))},
        {"close-open pairs", u"]("_qs.repeated(n), literal(u"]("_qs.repeated(n))},
        {"brackets before an address-less paren", u"[a"_qs.repeated(n) + u"](x"_qs,
         literal(u"[a"_qs.repeated(n) + u"](x"_qs)},
        {"open parentheses after a link opener", u"[x]("_qs + QString(n, u'('), literal(u"[x]("_qs + QString(n, u'('))},
        // No run of backquotes meets a later run of its own length.
        {"backquote runs of growing length", growingBackquotes, literal(growingBackquotes)},
        {"unmatched openers", u"*a "_qs.repeated(n), literal(u"*a "_qs.repeated(n))},
        {"unmatched underscores", u"_a "_qs.repeated(n), literal(u"_a "_qs.repeated(n))},
        {"alternating markers", u"*_"_qs.repeated(n) + u"x"_qs, alternatingRuns},
        {"escapes", u"\\*"_qs.repeated(n), literal(QString(n, u'*'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a variable because the failure message reads it again; value(0) there gives an
        // empty run when the list is empty, where an index would be out of range.
        const QList<StyledRun> runs = CardMarkdown::parsedText(c.text);
        // (Compared as a whole, a mismatch would print 10 000 characters.)
        EXPECT_TRUE(runs == c.runs) << runs.size() << " runs, " << c.runs.size() << " expected; the first: "
                                    << ::testing::PrintToString(runs.value(0).text.left(40));
    }
    // Nested markers pair up from the inside, two by two; the word in the middle is bold.
    const QList<StyledRun> nested = CardMarkdown::parsedText(nestedStars);
    // 10 000 is even, so each side is used up in 5 000 pairs of strong emphasis. An odd count
    // would leave one marker over and add italics, as "***both***" does above.
    EXPECT_EQ(nested, QList<StyledRun>({styled(u"x", true, false)}));
    // 10 000 nested links: only the innermost is one.
    const QString links = QString(n, u'[') + u"x](https://a.b)"_qs + u"](https://a.b)"_qs.repeated(n - 1);
    // There are 10 000 opening brackets and as many closing ones with an address. A link cannot
    // hold another link, so once the innermost is made the others stay text.
    const QList<StyledRun> linkRuns = CardMarkdown::parsedText(links);
    int linked = 0;
    for (const StyledRun& r : linkRuns)
        linked += r.link.isEmpty() ? 0 : 1;
    EXPECT_EQ(linked, 1);
}

TEST(FormattedBodyBlocks, LargeBodiesSplitWhole)
{
    // 100 KB of mixed lines, one 5 000-character word, and an unclosed fence at the end.
    QString body;
    // Whole pieces are added until the limit is passed, and each ends in a line feed, so the long
    // word after the loop starts a line of its own.
    while (body.size() < 100000)
        body += u"- item with *style* and [a link](https://example.com)\nplain prose line\n\n"_qs;
    body += QString(5000, u'w') + u"\n```\ncode"_qs;
    const QList<Block> blocks = CardMarkdown::blocks(body);
    // Guards the index below, which would be negative for a shorter list.
    ASSERT_GE(blocks.size(), 3);
    // Counted from the end: the unclosed fence makes the last block, and the long word the one
    // before it.
    EXPECT_EQ(blocks[blocks.size() - 2], Block({Kind::prose, QString(5000, u'w')}));
    EXPECT_EQ(blocks.last(), code(u"code"));
}

// ---- The view ---------------------------------------------------------------------------------

class LinkRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls its handler by method name through the meta-object system, so this
    // must stay a slot named "open". It is also why the class has Q_OBJECT and the file includes
    // its own moc output at the end.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// Where a run of text is drawn in the view, in viewport coordinates.
QPoint positionOf(FormattedBodyView& view, const QString& text)
{
    // The text has to occur in the document; the first match is taken.
    QTextCursor cursor = view.document()->find(text);
    // One character in, so that the point falls inside the word and not on its edge: for "disk",
    // between the d and the i.
    cursor.setPosition(cursor.selectionStart() + 1);
    return view.cursorRect(cursor).center();
}

} // namespace

TEST(FormattedBodyViewTest, DrawsBlocksWithoutReturnsOrWidening)
{
    FormattedBodyView view(u"first\r\n- item\r\n\n```\ncode\r\n```\n"_qs + QString(5000, u'w'));
    // The height depends on how the text wraps, so it is asked for the same width the view is
    // given.
    view.resize(300, view.heightForWidth(300));
    view.show();
    ASSERT_TRUE(waitForExposed(&view));
    // The returns stay in the blocks but are not drawn.
    EXPECT_FALSE(view.document()->toPlainText().contains(u'\r'));
    // The hyphen and its space give way to a bullet sign alone, with no space before the item's
    // text.
    EXPECT_TRUE(view.document()->toPlainText().startsWith(u"first\n\u2022item\n"_qs));
    // The long word wraps inside itself: nothing is wider than the view.
    EXPECT_LE(view.document()->idealWidth(), 300.5);
    // The other lines are only a handful, so passing 150 pixels takes a long word that really
    // wraps over many lines.
    EXPECT_GT(view.heightForWidth(300), 10 * 15);
    // Selectable with the mouse, never focused.
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(FormattedBodyViewTest, OnlyHttpLinksOpen)
{
    LinkRecorder recorder;
    // The handlers keep the clicks inside the process. The file scheme has one too, so that a file
    // link opened by mistake would be recorded and fail the comparison.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    // Handlers are registered for the whole process and point to the local recorder. The guard
    // removes them on every way out, a failed ASSERT included, and as it is declared after the
    // recorder it runs before the recorder is destroyed.
    const auto unset = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    });
    FormattedBodyView view(u"[web](https://example.com/x) and [disk](file:///etc/passwd)"_qs);
    view.resize(300, view.heightForWidth(300));
    view.show();
    ASSERT_TRUE(waitForExposed(&view));

    // The file link is clicked first: by the time the web address is recorded, this click has been
    // dealt with, so a list with the web address alone shows it opened nothing.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, positionOf(view, u"disk"_qs));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, positionOf(view, u"web"_qs));
    ASSERT_TRUE(kestu::test::waitUntil([&] { return !recorder.opened.isEmpty(); }));
    EXPECT_EQ(recorder.opened, QList<QUrl>({QUrl(u"https://example.com/x"_qs)}));
}

#include "FormattedBodyTest.moc"
