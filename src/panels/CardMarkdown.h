#pragma once
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestu {

// The light Markdown of a card's body, read into a column of blocks (bullet items, prose lines,
// fenced code blocks and blank-line gaps) and, inside bullets and prose, runs of inline style
// (bold, italics, code, strikethrough and links). Pure functions of the text; FormattedBodyView
// draws what they return.
class CardMarkdown {
public:
    struct Block {
        enum class Kind { bullet, prose, codeBlock, empty };
        Kind kind;
        QString text; // bullet: content after the marker; prose: the line; codeBlock: the code
        bool operator==(const Block&) const = default;
    };

    // A stretch of text with one style.
    struct Run {
        QString text;
        bool bold = false;
        bool italic = false;
        bool code = false;
        bool strike = false;
        QString link; // an http or https address; empty when the run is not a link
        bool operator==(const Run&) const = default;
    };

    // The blocks of a body: lines split at line feeds; a fence (a line that begins, after
    // horizontal white space, with three backquotes) opens a code block that runs to the next
    // fence or to the end; blank lines are `empty`; "- ", "* " and "• " items are bullets;
    // every other line is prose, exactly as written.
    static QList<Block> blocks(const QString& markdown);
    // The content of a bullet line without its marker; nothing when the line is no bullet.
    static std::optional<QString> bulletContent(QStringView line);
    // The inline styling of one prose line or bullet content: `*`/`_` italic, `**`/`__` bold,
    // `` ` `` code, `~~` strikethrough, `[text](address)` links and backslash escapes. What does
    // not parse stays literal text; runs of spaces are kept; no HTML or entity is read. Only
    // http and https addresses make links; any other link is its text alone. Linear in the
    // length of the text.
    static QList<Run> parsedText(QStringView text);
    // Whether an address may be a link: an absolute http or https address with a host.
    static bool isHttpAddress(const QString& address);

    CardMarkdown() = delete;
};

} // namespace kestu
