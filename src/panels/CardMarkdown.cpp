#include "panels/CardMarkdown.h"

#include <QHash>
#include <QUrl>

#include <array>
#include <cstdint>
#include <vector>

namespace kestu {

namespace {

// ---- Blocks -------------------------------------------------------------------------------

// Horizontal white space: tabs and the Unicode space separators (not line feeds or returns).
bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView line)
{
    qsizetype start = 0, end = line.size();
    while (start < end && isHorizontalSpace(line[start]))
        ++start;
    while (end > start && isHorizontalSpace(line[end - 1]))
        --end;
    return line.sliced(start, end - start);
}

bool isFence(QStringView line)
{
    return trimmed(line).startsWith(QStringLiteral("```"));
}

// ---- Inline styling -------------------------------------------------------------------------

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

// Start and end of a line count as white space for the flanking rules.
bool isWhite(QStringView text, qsizetype i)
{
    return i < 0 || i >= text.size() || text[i].isSpace();
}

bool isPunctuation(QStringView text, qsizetype i)
{
    if (i < 0 || i >= text.size())
        return false;
    const QChar c = text[i];
    return c.isPunct() || c.isSymbol();
}

// The parser's pieces: literal text, an open bracket (text until it starts a link), a run of
// emphasis delimiters, or one end of a link. Text is a slice of the parsed line, so pieces own
// no memory.
struct Piece {
    enum class Kind : std::uint8_t { text, bracket, delimiter, linkStart, linkEnd };
    Kind kind = Kind::text;
    bool code = false;     // text from a code span
    bool httpLink = false; // linkStart: the address is http or https
    int start = 0;         // the slice: text, or a link's address
    int length = 0;
    int delimiter = -1;    // delimiter runs: their entry in the delimiter list
};

enum Style { italic, bold, strike };

// A run of `*`, `_` or `~~` that may open or close emphasis.
struct Delimiter {
    int piece;
    int previous; // neighbours among the delimiters still in play; -1 for none
    int next;
    char16_t marker;
    bool canOpen;
    bool canClose;
    int runLength;     // the length as written
    int remaining;     // characters not used by a match: shown literally
    bool removed = false;
    // Style changes the run makes: closes happen before its literal rest, opens after.
    std::array<int, 3> closes {};
    std::array<int, 3> opens {};
};

class InlineParser {
public:
    explicit InlineParser(QStringView text) : m_text(text) {}

    QList<CardMarkdown::Run> parse()
    {
        prepare();
        const qsizetype n = m_text.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = m_text[i];
            if (c == QLatin1Char('\\') && i + 1 < n && isAsciiPunctuation(m_text[i + 1])) {
                appendText(i + 1, 1);
                i += 2;
            } else if (c == QLatin1Char('`')) {
                i = codeSpan(i);
            } else if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
                i = delimiterRun(i);
            } else if (c == QLatin1Char('[')) {
                m_brackets.push_back({int(m_pieces.size()), int(m_delimiters.size())});
                Piece bracket;
                bracket.kind = Piece::Kind::bracket;
                bracket.start = int(i);
                bracket.length = 1;
                m_pieces.push_back(bracket);
                ++i;
            } else if (c == QLatin1Char(']')) {
                i = closeBracket(i);
            } else {
                qsizetype end = i + 1;
                while (end < n && !isSpecial(m_text[end]))
                    ++end;
                appendText(i, end - i);
                i = end;
            }
        }
        processEmphasis(0);
        return runs();
    }

private:
    struct Bracket {
        int piece;
        int delimitersBelow; // delimiters that were in play when the bracket opened
    };

    static bool isSpecial(QChar c)
    {
        return c == QLatin1Char('\\') || c == QLatin1Char('`') || c == QLatin1Char('*') || c == QLatin1Char('_') ||
               c == QLatin1Char('~') || c == QLatin1Char('[') || c == QLatin1Char(']');
    }

    // One pass ahead of the parse: where backquote runs start (by length), which parenthesis
    // closes which, and how many white-space characters lie before each position.
    void prepare()
    {
        const qsizetype n = m_text.size();
        if (m_text.contains(u'(')) {
            std::vector<int> open;
            m_closeParen.assign(std::size_t(n), -1);
            m_whiteBefore.assign(std::size_t(n) + 1, 0);
            for (qsizetype i = 0; i < n; ++i) {
                const QChar c = m_text[i];
                m_whiteBefore[std::size_t(i) + 1] = m_whiteBefore[std::size_t(i)] + (c.isSpace() || c.unicode() < 0x20 ? 1 : 0);
                if (c == QLatin1Char('\\') && i + 1 < n && isAsciiPunctuation(m_text[i + 1])) {
                    m_whiteBefore[std::size_t(i) + 2] = m_whiteBefore[std::size_t(i) + 1];
                    ++i; // an escaped character is no parenthesis
                } else if (c == QLatin1Char('(')) {
                    open.push_back(int(i));
                } else if (c == QLatin1Char(')') && !open.empty()) {
                    m_closeParen[std::size_t(open.back())] = int(i);
                    open.pop_back();
                }
            }
        }
        // Every piece starts at a special character (or the line's start): room for all at once,
        // rather than growing the lists (and touching their memory) again and again.
        qsizetype specials = 0;
        for (QChar c : m_text)
            specials += isSpecial(c) ? 1 : 0;
        m_pieces.reserve(std::size_t(2 * specials + 1));
        m_delimiters.reserve(std::size_t(specials));
        for (qsizetype i = 0; i < n;) {
            if (m_text[i] != QLatin1Char('`')) {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < n && m_text[end] == QLatin1Char('`'))
                ++end;
            m_backquoteRuns[int(end - i)].starts.push_back(i);
            i = end;
        }
    }

    void appendText(qsizetype start, qsizetype length, bool code = false)
    {
        if (!code && !m_pieces.empty()) {
            Piece& last = m_pieces.back();
            if (last.kind == Piece::Kind::text && !last.code && last.start + last.length == start) {
                last.length += int(length); // the slice goes on
                return;
            }
        }
        Piece piece;
        piece.start = int(start);
        piece.length = int(length);
        piece.code = code;
        m_pieces.push_back(piece);
    }

    // An open bracket that makes no link is text: joined with the text around it, so a line
    // of brackets does not leave a piece for each.
    void bracketIsText(int index)
    {
        m_pieces[std::size_t(index)].kind = Piece::Kind::text;
        while (m_pieces.size() >= 2) {
            Piece& before = m_pieces[m_pieces.size() - 2];
            const Piece& last = m_pieces.back();
            if (before.kind != Piece::Kind::text || before.code || last.kind != Piece::Kind::text || last.code ||
                before.start + before.length != last.start)
                break;
            before.length += last.length;
            m_pieces.pop_back();
        }
    }

    // A code span runs to the next backquote run of the same length; with none, the
    // backquotes are literal.
    qsizetype codeSpan(qsizetype start)
    {
        qsizetype end = start;
        while (end < m_text.size() && m_text[end] == QLatin1Char('`'))
            ++end;
        const int length = int(end - start);
        RunStarts& runs = m_backquoteRuns[length];
        while (runs.cursor < runs.starts.size() && runs.starts[runs.cursor] < end)
            ++runs.cursor;
        if (runs.cursor == runs.starts.size()) {
            appendText(start, length);
            return end;
        }
        const qsizetype closer = runs.starts[runs.cursor];
        qsizetype codeStart = end, codeLength = closer - end;
        const QStringView code = m_text.sliced(codeStart, codeLength);
        // One space on each side is padding when the code is not all spaces.
        if (code.size() >= 2 && code.front() == QLatin1Char(' ') && code.back() == QLatin1Char(' ') &&
            !code.trimmed().isEmpty()) {
            ++codeStart;
            codeLength -= 2;
        }
        if (codeLength > 0)
            appendText(codeStart, codeLength, true);
        return closer + length;
    }

    qsizetype delimiterRun(qsizetype start)
    {
        const QChar marker = m_text[start];
        qsizetype end = start;
        while (end < m_text.size() && m_text[end] == marker)
            ++end;
        const int length = int(end - start);
        // Strikethrough takes exactly two tildes; other tilde runs are text.
        if (marker == QLatin1Char('~') && length != 2) {
            appendText(start, length);
            return end;
        }
        const bool leftFlanking = !isWhite(m_text, end) &&
                                  (!isPunctuation(m_text, end) || isWhite(m_text, start - 1) || isPunctuation(m_text, start - 1));
        const bool rightFlanking = !isWhite(m_text, start - 1) &&
                                   (!isPunctuation(m_text, start - 1) || isWhite(m_text, end) || isPunctuation(m_text, end));
        Delimiter d {int(m_pieces.size()), m_lastDelimiter, -1, marker.unicode(), false, false, length, length};
        if (marker == QLatin1Char('_')) {
            d.canOpen = leftFlanking && (!rightFlanking || isPunctuation(m_text, start - 1));
            d.canClose = rightFlanking && (!leftFlanking || isPunctuation(m_text, end));
        } else {
            d.canOpen = leftFlanking;
            d.canClose = rightFlanking;
        }
        if (!d.canOpen && !d.canClose) {
            appendText(start, length);
            return end;
        }
        Piece piece;
        piece.kind = Piece::Kind::delimiter;
        piece.start = int(start);
        piece.delimiter = int(m_delimiters.size());
        m_pieces.push_back(piece);
        if (m_lastDelimiter >= 0)
            m_delimiters[std::size_t(m_lastDelimiter)].next = piece.delimiter;
        m_lastDelimiter = piece.delimiter;
        m_delimiters.push_back(d);
        return end;
    }

    // "]" ends a link when an open bracket waits and "(address)" follows without white space.
    qsizetype closeBracket(qsizetype at)
    {
        const qsizetype n = m_text.size();
        if (m_brackets.empty()) {
            appendText(at, 1);
            return at + 1;
        }
        const Bracket opener = m_brackets.back();
        m_brackets.pop_back();
        const bool active = m_brackets.size() >= m_inactiveBelow;
        m_inactiveBelow = std::min(m_inactiveBelow, m_brackets.size());
        const qsizetype paren = at + 1;
        const qsizetype close = paren < n && m_text[paren] == QLatin1Char('(') ? m_closeParen[std::size_t(paren)] : -1;
        if (!active || close < 0 || m_whiteBefore[std::size_t(close)] != m_whiteBefore[std::size_t(paren)]) {
            bracketIsText(opener.piece);
            appendText(at, 1);
            return at + 1;
        }
        processEmphasis(opener.delimitersBelow);
        Piece& start = m_pieces[std::size_t(opener.piece)];
        start.kind = Piece::Kind::linkStart;
        start.start = int(paren + 1);
        start.length = int(close - paren - 1);
        start.httpLink = CardMarkdown::isHttpAddress(m_text.sliced(start.start, start.length).toString());
        Piece end;
        end.kind = Piece::Kind::linkEnd;
        m_pieces.push_back(end);
        // No links inside links: the brackets still open cannot make one any more.
        m_inactiveBelow = m_brackets.size();
        return close + 1;
    }

    void remove(int index)
    {
        Delimiter& d = m_delimiters[std::size_t(index)];
        if (d.removed)
            return;
        d.removed = true;
        if (d.previous >= 0)
            m_delimiters[std::size_t(d.previous)].next = d.next;
        if (d.next >= 0)
            m_delimiters[std::size_t(d.next)].previous = d.previous;
        if (m_lastDelimiter == index)
            m_lastDelimiter = d.previous;
    }

    static int bottomKey(const Delimiter& closer)
    {
        if (closer.marker == u'~')
            return 0;
        const int base = closer.marker == u'*' ? 1 : 7;
        return base + (closer.canOpen ? 3 : 0) + closer.runLength % 3;
    }

    static bool canMatch(const Delimiter& opener, const Delimiter& closer)
    {
        if (opener.marker != closer.marker || !opener.canOpen)
            return false;
        if (closer.marker == u'~')
            return true;
        // A run that can both open and close pairs only when the lengths do not add up to a
        // multiple of three (unless both are multiples of three).
        if ((opener.canClose || closer.canOpen) && (opener.runLength + closer.runLength) % 3 == 0 &&
            !(opener.runLength % 3 == 0 && closer.runLength % 3 == 0))
            return false;
        return true;
    }

    // Pairs the delimiters from index `bottom` on, closers left to right, each with the
    // nearest opener it can take; then takes them out of play. Every delimiter is looked at a
    // bounded number of times, so this is linear.
    void processEmphasis(int bottom)
    {
        std::array<int, 13> openersBottom;
        openersBottom.fill(bottom - 1);
        int current = bottom;
        while (current < int(m_delimiters.size()) && m_delimiters[std::size_t(current)].removed)
            ++current;
        if (current >= int(m_delimiters.size()))
            current = -1;
        while (current >= 0) {
            Delimiter& closer = m_delimiters[std::size_t(current)];
            if (!closer.canClose) {
                current = m_delimiters[std::size_t(current)].next;
                continue;
            }
            const int key = bottomKey(closer);
            int opener = m_delimiters[std::size_t(current)].previous;
            while (opener >= bottom && opener > openersBottom[std::size_t(key)] &&
                   !canMatch(m_delimiters[std::size_t(opener)], closer))
                opener = m_delimiters[std::size_t(opener)].previous;
            if (opener >= bottom && opener > openersBottom[std::size_t(key)]) {
                Delimiter& open = m_delimiters[std::size_t(opener)];
                int used = 1;
                Style style = italic;
                if (closer.marker == u'~') {
                    used = 2;
                    style = strike;
                } else if (open.remaining >= 2 && closer.remaining >= 2) {
                    used = 2;
                    style = bold;
                }
                open.remaining -= used;
                closer.remaining -= used;
                ++open.opens[style];
                ++closer.closes[style];
                for (int between = m_delimiters[std::size_t(opener)].next; between != current;) {
                    const int next = m_delimiters[std::size_t(between)].next;
                    remove(between);
                    between = next;
                }
                if (open.remaining == 0)
                    remove(opener);
                if (closer.remaining == 0) {
                    const int next = m_delimiters[std::size_t(current)].next;
                    remove(current);
                    current = next;
                }
            } else {
                openersBottom[std::size_t(key)] = m_delimiters[std::size_t(current)].previous;
                const int next = m_delimiters[std::size_t(current)].next;
                if (!closer.canOpen)
                    remove(current);
                current = next;
            }
        }
        for (int i = bottom; i < int(m_delimiters.size()); ++i)
            remove(i);
    }

    QList<CardMarkdown::Run> runs() const
    {
        QList<CardMarkdown::Run> out;
        std::array<int, 3> depth {};
        QStringView link;
        auto add = [&](QStringView text, bool code) {
            if (text.isEmpty())
                return;
            const bool isItalic = depth[italic] > 0, isBold = depth[bold] > 0, isStrike = depth[strike] > 0;
            if (!out.isEmpty()) {
                CardMarkdown::Run& last = out.last();
                if (last.italic == isItalic && last.bold == isBold && last.strike == isStrike && last.code == code &&
                    last.link == link) {
                    last.text += text;
                    return;
                }
            }
            out.append({text.toString(), isBold, isItalic, code, isStrike, link.toString()});
        };
        for (const Piece& piece : m_pieces) {
            switch (piece.kind) {
            case Piece::Kind::text:
            case Piece::Kind::bracket:
                add(m_text.sliced(piece.start, piece.length), piece.code);
                break;
            case Piece::Kind::delimiter: {
                const Delimiter& d = m_delimiters[std::size_t(piece.delimiter)];
                for (int s = 0; s < 3; ++s)
                    depth[std::size_t(s)] -= d.closes[std::size_t(s)];
                // The literal rest sits between the characters used as a closer (from the
                // left) and those used as an opener (from the right): all the same marker.
                add(m_text.sliced(piece.start, d.remaining), false);
                for (int s = 0; s < 3; ++s)
                    depth[std::size_t(s)] += d.opens[std::size_t(s)];
                break;
            }
            case Piece::Kind::linkStart:
                link = piece.httpLink ? m_text.sliced(piece.start, piece.length) : QStringView();
                break;
            case Piece::Kind::linkEnd:
                link = {};
                break;
            }
        }
        return out;
    }

    struct RunStarts {
        std::vector<qsizetype> starts;
        std::size_t cursor = 0;
    };

    QStringView m_text;
    std::vector<Piece> m_pieces;
    std::vector<Delimiter> m_delimiters;
    int m_lastDelimiter = -1;
    std::vector<Bracket> m_brackets;
    std::size_t m_inactiveBelow = 0; // brackets at stack positions below this make no link
    std::vector<int> m_closeParen;  // for each "(": where its ")" is, or -1 (empty without any "(")
    std::vector<int> m_whiteBefore; // white-space characters before each position
    QHash<int, RunStarts> m_backquoteRuns;
};

} // namespace

bool CardMarkdown::isHttpAddress(const QString& address)
{
    if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

QList<CardMarkdown::Block> CardMarkdown::blocks(const QString& markdown)
{
    QList<Block> out;
    const QList<QStringView> lines = QStringView(markdown).split(QLatin1Char('\n'));
    qsizetype i = 0;
    while (i < lines.size()) {
        const QStringView line = lines[i];
        if (isFence(line)) {
            QString code;
            qsizetype j = i + 1;
            bool first = true;
            while (j < lines.size() && !isFence(lines[j])) {
                if (!first)
                    code += QLatin1Char('\n');
                code += lines[j];
                first = false;
                ++j;
            }
            out.append({Block::Kind::codeBlock, code});
            i = j + 1; // past the closing fence; past the end when there was none
            continue;
        }
        if (trimmed(line).isEmpty())
            out.append({Block::Kind::empty, {}});
        else if (auto content = bulletContent(line))
            out.append({Block::Kind::bullet, *content});
        else
            out.append({Block::Kind::prose, line.toString()});
        ++i;
    }
    return out;
}

std::optional<QString> CardMarkdown::bulletContent(QStringView line)
{
    const QStringView t = trimmed(line);
    for (const char16_t* prefix : {u"- ", u"* ", u"\u2022 "}) {
        if (t.startsWith(QStringView(prefix)))
            return t.sliced(2).toString();
    }
    return std::nullopt;
}

QList<CardMarkdown::Run> CardMarkdown::parsedText(QStringView text)
{
    return InlineParser(text).parse();
}

} // namespace kestu
