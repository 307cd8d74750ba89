#include "insight/KBContextBuilder.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestu {

namespace {

// Words are kept as UTF-16 strings so that a word cut out of a document can be looked up
// without building a QString for it.
struct WordHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view word) const noexcept { return std::hash<std::u16string_view>{}(word); }
};
struct WordEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept { return a == b; }
};
using WordIndex = std::unordered_map<std::u16string, int, WordHash, WordEqual>;

const WordIndex& stopWords()
{
    static const WordIndex words = [] {
        const char* const list[] = {
            "a", "i", "an", "as", "at", "be", "by", "do", "go", "he", "if", "in", "is", "it", "me", "my", "no",
            "of", "on", "or", "so", "to", "up", "us", "we", "all", "and", "are", "but", "did", "for", "get",
            "got", "had", "has", "her", "him", "his", "how", "its", "let", "may", "not", "now", "our", "out",
            "own", "put", "say", "see", "set", "she", "the", "too", "two", "use", "via", "was", "way", "who",
            "why", "yet", "you", "also", "been", "each", "from", "here", "into", "just", "more", "most",
            "much", "must", "over", "said", "same", "some", "such", "than", "that", "them", "then", "they",
            "this", "time", "very", "well", "went", "were", "what", "when", "with", "your",
        };
        WordIndex set;
        for (const char* word : list)
            set.emplace(std::u16string(word, word + std::char_traits<char>::length(word)), 0);
        return set;
    }();
    return words;
}

bool isWordCharacter(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    return QChar::isLetterOrNumber(cp) || QChar::isMark(cp);
}

// Calls onWord(std::u16string_view) for every lower-cased piece of `text` between characters
// that are not letters, marks or numbers, until it returns false. Lower-casing is done per
// piece; ASCII pieces take a fast path, others go through Qt's full Unicode lower-casing.
template <typename OnWord>
void forEachWord(QStringView text, OnWord&& onWord)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    std::u16string buffer;
    qsizetype i = 0;
    const auto codePointAt = [&](qsizetype at, int& length) -> char32_t {
        const char16_t c = data[at];
        if (QChar::isHighSurrogate(c) && at + 1 < n && QChar::isLowSurrogate(data[at + 1])) {
            length = 2;
            return QChar::surrogateToUcs4(c, data[at + 1]);
        }
        length = 1;
        return c;
    };
    while (i < n) {
        int length = 1;
        char32_t cp = codePointAt(i, length);
        if (!isWordCharacter(cp)) {
            i += length;
            continue;
        }
        buffer.clear();
        bool ascii = true;
        const qsizetype start = i;
        while (i < n) {
            cp = codePointAt(i, length);
            if (!isWordCharacter(cp))
                break;
            if (cp < 0x80)
                buffer.push_back(static_cast<char16_t>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
            else
                ascii = false;
            i += length;
        }
        if (ascii) {
            if (!onWord(std::u16string_view(buffer)))
                return;
        } else {
            const QString lowered = text.mid(start, i - start).toString().toLower();
            if (!onWord(std::u16string_view(reinterpret_cast<const char16_t*>(lowered.constData()), lowered.size())))
                return;
        }
    }
}

// True when the word is at least two user-perceived characters long.
bool hasTwoCharacters(std::u16string_view word)
{
    int bases = 0; // code points that are not marks: an upper bound of the character count
    bool complexScript = false;
    for (size_t i = 0; i < word.size(); ++i) {
        char32_t cp = word[i];
        if (QChar::isHighSurrogate(cp) && i + 1 < word.size() && QChar::isLowSurrogate(word[i + 1])) {
            cp = QChar::surrogateToUcs4(word[i], word[i + 1]);
            ++i;
        }
        if (!QChar::isMark(cp))
            ++bases;
        // Below the Hebrew block only marks join code points into one character.
        if (cp >= 0x0590)
            complexScript = true;
    }
    if (bases < 2)
        return false;
    if (!complexScript)
        return true;
    const QString text = QString::fromRawData(reinterpret_cast<const QChar*>(word.data()), qsizetype(word.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    while (finder.toNextBoundary() != -1) {
        if (++characters >= 2)
            return true;
    }
    return false;
}

// The distinct query words, each with its own index.
WordIndex tokenize(const QString& text)
{
    WordIndex words;
    const WordIndex& stop = stopWords();
    forEachWord(QStringView(text), [&](std::u16string_view word) {
        if (words.find(word) == words.end() && stop.find(word) == stop.end() && hasTwoCharacters(word))
            words.emplace(std::u16string(word), int(words.size()));
        return true;
    });
    return words;
}

// The number of distinct query words the text contains. Any word of the text that is in the
// query already passed the query's length and stop-word rules, so only membership is checked.
int score(const QString& content, const WordIndex& query, std::vector<unsigned>& seenIn, unsigned stamp)
{
    const int wanted = int(query.size());
    int found = 0;
    forEachWord(QStringView(content), [&](std::u16string_view word) {
        const auto it = query.find(word);
        if (it != query.end() && seenIn[size_t(it->second)] != stamp) {
            seenIn[size_t(it->second)] = stamp;
            ++found;
        }
        return found < wanted; // every query word found: nothing more to learn from this text
    });
    return found;
}

} // namespace

QString KBContextBuilder::selectContext(const QList<KBDocument>& documents, const QString& transcript) const
{
    const WordIndex query = tokenize(transcript);
    if (query.empty() || documents.isEmpty())
        return QString();

    // Documents are scored independently, so large knowledge bases are split across threads.
    std::vector<int> scores(size_t(documents.size()), 0);
    qsizetype totalSize = 0;
    for (const KBDocument& document : documents)
        totalSize += document.content.size();
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = totalSize < (1 << 20) ? 1u : std::min<unsigned>(hardware, unsigned(documents.size()));
    const auto scoreRange = [&](size_t worker) {
        std::vector<unsigned> seenIn(query.size(), 0);
        unsigned stamp = 0;
        for (size_t d = worker; d < scores.size(); d += workers)
            scores[d] = score(documents[qsizetype(d)].content, query, seenIn, ++stamp);
    };
    if (workers == 1) {
        scoreRange(0);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (unsigned w = 0; w < workers; ++w)
            threads.emplace_back(scoreRange, w);
        for (std::thread& thread : threads)
            thread.join();
    }

    std::vector<qsizetype> order;
    for (size_t d = 0; d < scores.size(); ++d) {
        if (scores[d] >= 1)
            order.push_back(qsizetype(d));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return scores[size_t(a)] > scores[size_t(b)]; });

    qsizetype length = 0;
    for (qsizetype d : order)
        length += documents[d].filename.size() + documents[d].content.size() + 12;
    QString context;
    context.reserve(length);
    for (qsizetype d : order) {
        if (d != order.front())
            context += QLatin1String("\n\n");
        context += QLatin1String("--- ") + documents[d].filename + QLatin1String(" ---\n") + documents[d].content;
    }
    return context;
}

} // namespace kestu
