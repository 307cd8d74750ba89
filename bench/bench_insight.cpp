// Figures of the insight engine's own work in a detection cycle: loading a large knowledge
// base, selecting the context for a transcript chunk, and building the detection request.
// Usage: bench_insight [files (2000)] [kilobytes per file (20)] [transcript words (2000)]
#include "insight/KBContextBuilder.h"
#include "insight/KBLoader.h"
#include "insight/TriggerEngine.h"
#include "BenchWords.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cmath>
#include <random>

using namespace kestu;

namespace {

// The result is the mean over all repeats, since one timer spans the whole loop: five runs taking
// 50 ms together give 10 ms. A slow first run therefore weighs on the figure. The count must be at
// least 1, because the total is divided by it.
double milliseconds(const std::function<void()>& work, int repeats)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i)
        work();
    return double(timer.nsecsElapsed()) / 1e6 / repeats;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // std::atoi() returns 0 for text that is not a number, so a mistyped argument gives a count of
    // 0 and not the default, which applies just when the argument is absent.
    const int fileCount = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int kilobytes = argc > 2 ? std::atoi(argv[2]) : 20;
    const int transcriptWords = argc > 3 ? std::atoi(argv[3]) : 2000;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // This one source also supplies the transcript, the rare words, the memory and the cards
    // further down.
    bench::WordSource words(42);
    if (!bench::writeKnowledgeBase(dir.path(), fileCount, kilobytes, words))
        return 1;

    std::printf("knowledge base: %d files of %d KB\n", fileCount, kilobytes);

    QList<KBDocument> documents;
    // A new loader is made in each of the three runs, so its construction is part of the figure.
    // The documents of the last run stay in the outer variable and feed both selections below.
    const double loadMs = milliseconds([&] { documents = KBLoader(dir.path()).loadFiles(); }, 3);
    std::printf("load:                      %8.1f ms (%lld documents)\n", loadMs, (long long)documents.size());

    QString transcript;
    // Each twelfth word, from the first on, opens a new line with a speaker label. The default
    // 2000 words make 167 lines, the last one starting at word index 1992.
    for (int i = 0; i < transcriptWords; ++i)
        transcript += (i % 12 == 0 ? QStringLiteral("\nREMOTE: ") : QStringLiteral(" ")) + words.next();

    const KBContextBuilder builder;
    QString context;
    const double selectMs = milliseconds([&] { context = builder.selectContext(documents, transcript); }, 5);
    std::printf("select (%d-word chunk):  %8.1f ms (context of %lld characters)\n", transcriptWords, selectMs,
                (long long)context.size());

    // Most of that time is spent writing the result into fresh memory: the floor of this machine.
    const double floorMs = milliseconds(
        [&] {
            // Left uninitialized so that the fill is the first and only write to the characters.
            // The string is created inside the timed work, so each repeat also pays for the
            // allocation.
            QString buffer(context.size(), Qt::Uninitialized);
            std::fill(buffer.begin(), buffer.end(), QLatin1Char('x'));
        },
        5);
    std::printf("  (of which filling fresh memory of that size takes %.1f ms here)\n", floorMs);

    // A selective query: a handful of rare words, as when the transcript names a few specifics.
    QString rare;
    // Ten words with a space after each; they go through the same selection over the same
    // documents as the long transcript, so the two times can be compared.
    for (int i = 0; i < 10; ++i)
        rare += words.rare() + QLatin1Char(' ');
    QString rareContext;
    const double rareMs = milliseconds([&] { rareContext = builder.selectContext(documents, rare); }, 5);
    std::printf("select (10 words):         %8.1f ms (context of %lld characters)\n", rareMs,
                (long long)rareContext.size());

    SessionMemory memory;
    // The memory and the cards are filled once, outside the timed work. simplified() folds line
    // breaks and runs of spaces, so each fact, title and trigger text stays on one line, while the
    // brief and the card bodies are kept as generated.
    memory.brief = words.text(2000);
    for (int i = 0; i < 200; ++i)
        memory.pinnedFacts.append(words.text(100).simplified());
    for (int i = 0; i < 29; ++i)
        memory.newFacts.append(words.text(100).simplified());
    QList<InsightCard> cards;
    for (int i = 0; i < 100; ++i) {
        cards.append(InsightCard(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), words.text(40).simplified(),
                                 words.text(400), InsightCard::Source::proactive, words.text(80).simplified(), false,
                                 false));
    }
    QString message;
    ToolSpecification tool;
    const QString time = QStringLiteral("Jan 5, 2026, 3:04 PM");
    // The requests differ just in their knowledge base text. The table holds pointers to the
    // strings selected above, and a null pointer stands for an empty text.
    const struct {
        const char* label;
        const QString* kb;
    } requests[] = {
        {"no knowledge base", nullptr},
        {"the 10-word selection", &rareContext},
        {"the 2000-word selection", &context},
    };
    for (const auto& request : requests) {
        const QString kb = request.kb ? *request.kb : QString();
        // The request with the large context runs 3 times and the other two 20 times, told apart
        // by the address of the string. As the result is a mean, the different counts leave the
        // figures comparable. The message of the last run stays in the outer variable so that its
        // length can be printed.
        const double ms = milliseconds(
            [&] {
                message = TriggerEngine::detectionMessage(time, transcript, memory, cards, kb, 2);
                tool = TriggerEngine::detectionToolConfig();
            },
            request.kb == &context ? 3 : 20);
        std::printf("detection request, %-24s %8.2f ms (200 pinned facts, 100 past cards; %lld characters)\n",
                    request.label, ms, (long long)message.size());
    }
    return 0;
}
