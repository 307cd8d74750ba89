// Session storage figures: save and reload a session of 10,000 transcript lines and 300 cards,
// and list 1,000 session folders. Aims: save < 100 ms, load < 100 ms, listing < 300 ms.
#include "model/SessionManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kestu;

namespace {

// An odd count gives the median a true middle: with 5 runs it is the third smallest, so up to two
// slow runs do not move it.
constexpr int kRuns = 5;

// Median wall time of `kRuns` runs, in milliseconds.
double medianMs(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* what, double ms, double aim)
{
    std::printf("%-44s %8.1f ms   (aim < %.0f ms)%s\n", what, ms, aim, ms < aim ? "" : "  OVER");
}

} // namespace

// A long session is saved and loaded again first, and the listing of many folders is timed after
// that. The two use separate roots inside one temporary folder, so the long session is not among
// the folders listed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SessionManager manager(dir.path() + QStringLiteral("/sessions"));
    const QDateTime start = QDateTime::currentDateTimeUtc();

    QList<TranscriptLine> lines;
    for (int i = 0; i < 10000; ++i) {
        // The speakers take turns through the enum values 0 to 3, so each gets 2,500 of the 10,000
        // lines.
        const auto speaker = static_cast<TranscriptLine::Speaker>(i % 4);
        // Lines are 1.5 s apart, so 10,000 of them fill the 15,000 s that the session record below
        // gives as its length. The bar inside the text is part of the sentence.
        lines.append(TranscriptLine(QUuid::createUuid(), start.addMSecs(i * 1500), speaker,
                                    QStringLiteral("Line %1: we should ship the release on Friday | then review the budget.").arg(i),
                                    std::nullopt, std::nullopt));
    }
    QList<InsightCard> cards;
    // The cards are 50 s apart, which spreads 300 of them over the same 15,000 s. Every third is
    // ad hoc, and every second has the first of the two flags set.
    for (int i = 0; i < 300; ++i)
        cards.append(InsightCard(QUuid::createUuid(), start.addSecs(i * 50), QStringLiteral("Card %1").arg(i),
                                 QStringLiteral("A decision was made about item %1; follow up with the owner.").arg(i),
                                 i % 3 == 0 ? InsightCard::Source::adHoc : InsightCard::Source::proactive,
                                 QStringLiteral("Decision"), i % 2 == 0, false));
    SessionMemory memory;
    memory.brief = QStringLiteral("Release planning with the platform team.");
    for (int i = 0; i < 60; ++i)
        memory.pinnedFacts.append(QStringLiteral("Pinned fact %1").arg(i));
    // Set to the number of lines, one past the last index.
    memory.lastEvaluatedLineIndex = lines.size();
    SessionData data(QUuid::createUuid(), start, start.addSecs(15000), lines.size(), cards.size(), 0, std::nullopt,
                     {SessionSegment(start, start.addSecs(15000), lines.size(), cards.size())});

    const QUrl folder = manager.createSession(start);
    std::printf("Session of %lld lines and %lld cards\n", static_cast<long long>(lines.size()),
                static_cast<long long>(cards.size()));
    // One run writes all four files. The folder is the same each time, so from the second run on
    // the files already exist.
    const double saveJson = medianMs([&] {
        manager.saveTranscriptJSON(lines, folder);
        manager.saveCards(cards, folder);
        manager.saveSessionMemory(memory, folder);
        manager.saveMetadata(data, folder);
    });
    const double saveReport = medianMs([&] { manager.saveReport(lines, cards, memory, folder); });
    report("save JSON files (transcript, cards, memory, record)", saveJson, 100);
    report("save report.md", saveReport, 100);
    // This is the sum of two medians, not a timing of its own, and it is held to the same 100 ms
    // as each part: 60 ms and 50 ms would both pass and still be over together.
    report("save all session files", saveJson + saveReport, 100);

    qsizetype loadedLines = 0;
    // The line count is kept from the last run so that it can be compared with what was saved.
    const double load = medianMs([&] { loadedLines = manager.loadSession(folder).transcriptLines.size(); });
    report("load session", load, 100);
    // A count that differs ends the program with exit code 1 before the listing is measured, so a
    // load that loses lines cannot pass as a fast one. Times over their aim do not affect the exit
    // code.
    if (loadedLines != lines.size()) {
        std::printf("load returned %lld lines\n", static_cast<long long>(loadedLines));
        return 1;
    }

    // 1,000 folders: most saved with a record, some without (listed from their name).
    SessionManager listing(dir.path() + QStringLiteral("/listing"));
    // One record serves for all the folders; the loop gives it a new id and start time before each
    // save, and the other values stay as they are here.
    SessionData small(QUuid::createUuid(), start, start.addSecs(600), 120, 4, 2, QStringLiteral("Stand-up"),
                      {SessionSegment(start, start.addSecs(600), 120, 4)});
    for (int i = 0; i < 1000; ++i) {
        const QUrl session = listing.createSession(start.addSecs(i * 3600));
        // Every tenth folder, from i = 0 on, goes without a record: 100 of the 1,000, leaving 900
        // with one.
        if (i % 10 != 0) {
            small.id = QUuid::createUuid();
            small.startTime = start.addSecs(i * 3600);
            listing.saveMetadata(small, session);
        }
        // Each folder gets this empty transcript, including those without a record, so none of
        // them is left empty.
        QFile transcript(session.toLocalFile() + QStringLiteral("/transcript.json"));
        if (transcript.open(QIODevice::WriteOnly))
            transcript.write("[]\n");
    }
    qsizetype listed = 0;
    // The number found in the last run is printed beside the time, so a listing that skipped
    // folders shows in the output.
    const double list = medianMs([&] { listed = listing.listSessions().size(); });
    std::printf("Listing of %lld session folders\n", static_cast<long long>(listed));
    report("list sessions", list, 300);
    return 0;
}
