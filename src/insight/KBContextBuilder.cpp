#include "insight/KBContextBuilder.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kestu {

namespace {

// ---- Words ----
// A word is a run of letters, marks and numbers, lower-cased. ASCII words, by far the most
// common, are hashed and compared in place; other words are lower-cased through Qt first.

constexpr std::uint64_t hashBasis = 0xcbf29ce484222325ULL; // FNV-1a
constexpr std::uint64_t hashPrime = 0x100000001b3ULL;

inline std::uint64_t hashStep(std::uint64_t hash, char16_t c)
{
    return (hash ^ c) * hashPrime;
}

std::uint64_t hashOf(std::u16string_view word)
{
    std::uint64_t hash = hashBasis;
    for (char16_t c : word)
        hash = hashStep(hash, c);
    return hash;
}

// For ASCII: 0 separator, 1 lower-case letter or digit, 2 upper-case letter.
constexpr std::array<std::uint8_t, 128> asciiKinds = [] {
    std::array<std::uint8_t, 128> kinds{};
    for (int c = 'a'; c <= 'z'; ++c)
        kinds[size_t(c)] = 1;
    for (int c = '0'; c <= '9'; ++c)
        kinds[size_t(c)] = 1;
    for (int c = 'A'; c <= 'Z'; ++c)
        kinds[size_t(c)] = 2;
    return kinds;
}();

inline bool isWordCharacter(char32_t cp)
{
    if (cp < 0x80)
        return asciiKinds[cp] != 0;
    return QChar::isLetterOrNumber(cp) || QChar::isMark(cp);
}

// One word as the scanner hands it over: `text` is the word as written when `upperAscii` is
// set (an ASCII word with capitals, to be lowered by whoever needs its letters), else its
// lower-cased form; `hash` is always the hash of the lower-cased form.
struct ScannedWord {
    std::u16string_view text;
    bool upperAscii;
    std::uint64_t hash;
};

std::u16string_view lowered(const ScannedWord& word, std::u16string& buffer)
{
    if (!word.upperAscii)
        return word.text;
    buffer.assign(word.text);
    for (char16_t& c : buffer) {
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    }
    return buffer;
}

// Calls onWord(const ScannedWord&) for every word of `text`, in order, until it returns false.
template <typename OnWord>
void forEachWord(QStringView text, OnWord&& onWord)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    const auto codePointAt = [&](qsizetype at, int& length) -> char32_t {
        const char16_t c = data[at];
        if (QChar::isHighSurrogate(c) && at + 1 < n && QChar::isLowSurrogate(data[at + 1])) {
            length = 2;
            return QChar::surrogateToUcs4(c, data[at + 1]);
        }
        length = 1;
        return c;
    };
    QString loweredWord;
    qsizetype i = 0;
    while (i < n) {
        // Fast path: an ASCII word ends at an ASCII separator.
        const qsizetype start = i;
        std::uint64_t hash = hashBasis;
        bool upper = false;
        while (i < n && data[i] < 0x80 && asciiKinds[data[i]] != 0) {
            const std::uint8_t kind = asciiKinds[data[i]];
            upper |= kind == 2;
            hash = hashStep(hash, kind == 2 ? char16_t(data[i] + 32) : data[i]);
            ++i;
        }
        if (i == n || data[i] < 0x80) {
            if (i > start && !onWord(ScannedWord{std::u16string_view(data + start, size_t(i - start)), upper, hash}))
                return;
            if (i < n)
                ++i; // the separator
            continue;
        }
        // A character beyond ASCII: finish the word (if it is one) the slow way.
        int length = 1;
        while (i < n && isWordCharacter(codePointAt(i, length)))
            i += length;
        if (i == start) {
            i += length; // a separator beyond ASCII
            continue;
        }
        loweredWord = text.mid(start, i - start).toString().toLower();
        const std::u16string_view word(reinterpret_cast<const char16_t*>(loweredWord.constData()),
                                       size_t(loweredWord.size()));
        if (!onWord(ScannedWord{word, false, hashOf(word)}))
            return;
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

// A fixed set of words, each with its index, built for fast look-up: a bit filter on the hash
// turns most words of a document away before any comparison.
class WordTable {
public:
    explicit WordTable(std::vector<std::u16string> words)
        : m_words(std::move(words))
    {
        size_t capacity = 16;
        while (capacity < m_words.size() * 2)
            capacity *= 2;
        m_slots.assign(capacity, Slot{0, -1});
        m_filter.assign(filterBits / 64, 0);
        for (size_t index = 0; index < m_words.size(); ++index) {
            const std::uint64_t hash = hashOf(m_words[index]);
            m_filter[(hash >> 6) % (filterBits / 64)] |= 1ULL << (hash & 63);
            size_t slot = hash & (m_slots.size() - 1);
            while (m_slots[slot].index >= 0)
                slot = (slot + 1) & (m_slots.size() - 1);
            m_slots[slot] = Slot{hash, int(index)};
        }
    }

    size_t size() const { return m_words.size(); }
    bool empty() const { return m_words.empty(); }

    bool mayContain(std::uint64_t hash) const
    {
        return (m_filter[(hash >> 6) % (filterBits / 64)] >> (hash & 63)) & 1;
    }

    // The word's index, or -1.
    int find(std::u16string_view word, std::uint64_t hash) const
    {
        for (size_t slot = hash & (m_slots.size() - 1);; slot = (slot + 1) & (m_slots.size() - 1)) {
            const Slot& entry = m_slots[slot];
            if (entry.index < 0)
                return -1;
            if (entry.hash == hash && m_words[size_t(entry.index)] == word)
                return entry.index;
        }
    }

private:
    static constexpr size_t filterBits = 1 << 16;
    struct Slot {
        std::uint64_t hash;
        int index;
    };
    std::vector<std::u16string> m_words;
    std::vector<Slot> m_slots;
    std::vector<std::uint64_t> m_filter;
};

const WordTable& stopWords()
{
    static const WordTable words = [] {
        const char* const list[] = {
            "a", "i", "an", "as", "at", "be", "by", "do", "go", "he", "if", "in", "is", "it", "me", "my", "no",
            "of", "on", "or", "so", "to", "up", "us", "we", "all", "and", "are", "but", "did", "for", "get",
            "got", "had", "has", "her", "him", "his", "how", "its", "let", "may", "not", "now", "our", "out",
            "own", "put", "say", "see", "set", "she", "the", "too", "two", "use", "via", "was", "way", "who",
            "why", "yet", "you", "also", "been", "each", "from", "here", "into", "just", "more", "most",
            "much", "must", "over", "said", "same", "some", "such", "than", "that", "them", "then", "they",
            "this", "time", "very", "well", "went", "were", "what", "when", "with", "your",
        };
        std::vector<std::u16string> words;
        for (const char* word : list)
            words.emplace_back(word, word + std::char_traits<char>::length(word));
        return WordTable(std::move(words));
    }();
    return words;
}

// The distinct words of a text that take part in matching: at least two characters long and
// not a stop word.
WordTable tokenize(const QString& text)
{
    const WordTable& stop = stopWords();
    std::unordered_set<std::u16string> seen;
    std::vector<std::u16string> words;
    std::u16string buffer;
    forEachWord(QStringView(text), [&](const ScannedWord& scanned) {
        const std::u16string_view word = lowered(scanned, buffer);
        if (stop.find(word, scanned.hash) < 0 && hasTwoCharacters(word) && seen.emplace(word).second)
            words.emplace_back(word);
        return true;
    });
    return WordTable(std::move(words));
}

// The number of distinct query words the text contains. Any word of the text that is in the
// query already passed the query's length and stop-word rules, so only membership is checked.
int score(const QString& content, const WordTable& query, std::vector<unsigned>& seenIn, unsigned stamp)
{
    const int wanted = int(query.size());
    int found = 0;
    std::u16string buffer;
    forEachWord(QStringView(content), [&](const ScannedWord& scanned) {
        if (!query.mayContain(scanned.hash))
            return true;
        const int index = query.find(lowered(scanned, buffer), scanned.hash);
        if (index >= 0 && seenIn[size_t(index)] != stamp) {
            seenIn[size_t(index)] = stamp;
            ++found;
        }
        return found < wanted; // every query word found: nothing more to learn from this text
    });
    return found;
}

} // namespace

QString KBContextBuilder::selectContext(const QList<KBDocument>& documents, const QString& transcript) const
{
    const WordTable query = tokenize(transcript);
    if (query.empty() || documents.isEmpty())
        return QString();

    // Documents are scored independently, so a large knowledge base is split across threads.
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

    if (order.empty())
        return QString();
    qsizetype length = 0;
    for (qsizetype d : order)
        length += documents[d].filename.size() + documents[d].content.size() + 12;
    QString context;
    context.reserve(length);
    for (qsizetype d : order) {
        if (d != order.front())
            context += QLatin1String("\n\n");
        context += QLatin1String("--- ");
        context += documents[d].filename;
        context += QLatin1String(" ---\n");
        context += documents[d].content;
    }
    return context;
}

} // namespace kestu
