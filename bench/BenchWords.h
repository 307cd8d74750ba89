#pragma once
// Made-up text for the benchmarks: knowledge-base notes and transcript chunks.
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <random>

namespace kestu::bench {

// A fixed vocabulary of made-up words, drawn with a skewed distribution so that some words are
// common and most are rare, as in real notes.
class WordSource {
public:
    explicit WordSource(unsigned seed)
        : m_random(seed)
    {
        const char* syllables[] = {"ka", "lo", "mi", "ter", "san", "vo", "rek", "du", "pli", "on",
                                   "gra", "ve", "tis", "ment", "ar", "qui", "zen", "bo", "ly", "cor"};
        std::uniform_int_distribution<int> count(2, 4);
        std::uniform_int_distribution<int> pick(0, 19);
        QSet<QString> unique;
        while (m_words.size() < 20000) {
            QString word;
            for (int s = count(m_random); s > 0; --s)
                word += QLatin1String(syllables[pick(m_random)]);
            if (!unique.contains(word)) {
                unique.insert(word);
                m_words.append(word);
            }
        }
        for (const char* common : {"the", "and", "we", "pricing", "deadline", "release", "customer", "server"})
            m_words.prepend(QLatin1String(common));
    }

    QString next()
    {
        // Roughly Zipf-like: low indices are much more frequent.
        const double u = m_uniform(m_random);
        const int index = int(std::pow(double(m_words.size()), u)) - 1;
        return m_words[std::clamp(index, 0, int(m_words.size()) - 1)];
    }

    // A word from the rarest quarter of the vocabulary.
    QString rare()
    {
        std::uniform_int_distribution<int> pick(int(m_words.size()) * 3 / 4, int(m_words.size()) - 1);
        return m_words[pick(m_random)];
    }

    QString text(int approximateChars)
    {
        QString text;
        text.reserve(approximateChars + 32);
        int wordsOnLine = 0;
        while (text.size() < approximateChars) {
            text += next();
            text += (++wordsOnLine % 14 == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
        }
        return text;
    }

private:
    std::mt19937 m_random;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
    QStringList m_words;
};

// A knowledge base of `fileCount` Markdown notes of about `kilobytes` each, in 20 sub-folders of
// `folder`; false when a file cannot be written.
inline bool writeKnowledgeBase(const QString& folder, int fileCount, int kilobytes, WordSource& words)
{
    for (int i = 0; i < fileCount; ++i) {
        const QString area = folder + QStringLiteral("/area%1").arg(i % 20);
        QDir().mkpath(area);
        QFile file(area + QStringLiteral("/note%1.md").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(words.text(kilobytes * 1024).toUtf8());
    }
    return true;
}

} // namespace kestu::bench
