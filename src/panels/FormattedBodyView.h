#pragma once
#include <QList>
#include <QString>
#include <QStringView>
#include <QTextBrowser>

#include <optional>
#include <utility>
#include <vector>

namespace kestu {

// A card's body in light Markdown, shown as a column of blocks: bullet items, prose lines,
// fenced code blocks and blank-line gaps, with inline bold, italics, code, strikethrough and
// links styled inside bullets and prose.
//
// Text is selectable with the mouse and copied from the context menu; the view never takes
// the keyboard focus. Lines wrap at words, or inside a word longer than the line, so the view
// never asks for more width than it is given. Only http and https links are links (opened by
// the desktop's browser); any other link shows its text as plain text.
class FormattedBodyView : public QTextBrowser {
    Q_OBJECT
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
    // not parse stays literal text; runs of spaces are kept; no HTML or entity is read. Linear
    // in the length of the text.
    static QList<Run> parsedText(QStringView text);

    explicit FormattedBodyView(const QString& markdown, QWidget* parent = nullptr);

    QString markdown() const { return m_markdown; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void openLink(const QUrl& url);

    QString m_markdown;
    // Code blocks as ranges of document block numbers (first, last), for their backgrounds.
    std::vector<std::pair<int, int>> m_codeBlocks;
};

} // namespace kestu
