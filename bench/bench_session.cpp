// A whole session of the real program, measured from outside, as a user meets it. The kestu
// binary runs in its own process with a fresh home (the end-to-end harness): the language model
// answered by fake-converse (a card every detection cycle), the random-weight "tiny" speech model
// of the end-to-end scenarios served over HTTP and downloaded by the program, a tray host. espeak-ng
// phrases play into the virtual speaker and the virtual microphone, with pauses, for the whole
// session. Lines are read from the transcript panel over the accessibility bus (its row count
// every 100 ms, each new row's text once); the saved session from disk; CPU time and resident
// memory from /proc.
//
// Prints, each with the machine's load average:
//  - idle CPU, tray only and no session, before and after the session (aim < 1% of a core);
//  - CPU seconds per minute of session; resident memory at minutes 1 and N (aim: growth < 20 MB);
//  - time from the end of a phrase to its line in the panel, median and worst, per source (aim:
//    at most the transcription interval plus 1.5 times one chunk's transcription time, which is
//    measured afterwards in this process: the same model file, the program's own transcription
//    code, chunks of the same speech);
//  - time from the click on Stop to the session folder holding all its files (aim < 300 ms).
//
// That model has the smallest shape that still turns audio into text, so the figures are the
// program's own with next to no inference work. --published-tiny serves the published tiny shape
// instead, with a decoder that always answers nothing (a random one decodes for minutes per
// chunk): the inference work of a real tiny model, no lines, so no delay figures.
//
// Run it inside the test environment, on PipeWire as most desktops (the harness and the program
// log to standard error):
//   KESTU_AUDIO_SERVER=pipewire scripts/test-env build/bench/bench_session [--minutes 10]
//       [--idle-seconds 60] [--published-tiny] 2>bench_session.log
#include "E2EHarness.h"
#include "WhisperTestModel.h"
#include "audio/TranscriptionManager.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"
#include "support/SpeechSynthesis.h"
#include "support/TestXDisplay.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace kestu;
using e2e::Accessible;
using e2e::E2EHarness;
using nlohmann::json;

namespace {

// The transcription loops' turn: each takes the buffered audio, transcribes it, then waits this long.
constexpr double kInterval = 10.0;
// The session folder is complete once every file of a stored session is there.
const QStringList kSessionFiles = {QStringLiteral("transcript.json"), QStringLiteral("cards.json"),
                                   QStringLiteral("session_memory.json"), QStringLiteral("report.md"),
                                   QStringLiteral("session.json")};
const QStringList kSentences = {
    QStringLiteral("Let us start with the numbers from last quarter."),
    QStringLiteral("The budget review moves to Thursday afternoon."),
    QStringLiteral("Can you send me the slides after the call?"),
    QStringLiteral("We need two more engineers on the migration before the end of the month."),
    QStringLiteral("Sounds good, let us do that then."),
    QStringLiteral("The customer asked about pricing for the enterprise plan and a discount for three years."),
    QStringLiteral("Who owns the follow up on the security review?"),
    QStringLiteral("I think the release can wait one more week."),
};

QElapsedTimer benchClock;
double now() { return double(benchClock.nsecsElapsed()) / 1e9; }

// Waits in the event loop without spinning: the machine is shared, and this process must not
// take CPU from the program it measures.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& condition, int ms, int step = 50)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > ms)
            return false;
        pause(step);
    }
    return true;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> parts = file.readAll().split(' ');
    return parts.size() >= 3 ? QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2]) : QStringLiteral("?");
}

// CPU seconds (user and system, all threads) and resident memory of a process.
struct ProcessUsage {
    double cpuSeconds = 0;
    double rssMB = 0;
};

ProcessUsage processUsage(qint64 pid)
{
    ProcessUsage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // After the command's closing parenthesis: the state (field 3), ..., utime (14), stime (15).
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            usage.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& row : status.readAll().split('\n'))
            if (row.startsWith("VmRSS:"))
                usage.rssMB = row.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return usage;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double>& values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// The program's CPU use over `seconds` of doing nothing, in percent of one core.
double idlePercent(qint64 pid, int seconds)
{
    const ProcessUsage before = processUsage(pid);
    const double begin = now();
    pause(seconds * 1000);
    const ProcessUsage after = processUsage(pid);
    return 100.0 * (after.cpuSeconds - before.cpuSeconds) / (now() - begin);
}

// A showing push button of the program's popups with that name.
Accessible popupButton(E2EHarness& harness, const QString& name)
{
    for (const Accessible& popup : harness.tree().popups()) {
        if (Accessible button = popup.findByName(QStringLiteral("push button"), name))
            return button;
    }
    return {};
}

// Opens the popover with a click on the tray icon, as a user does; the tray host (trayer) shows
// only this program's icon, so its middle is the icon.
bool openPopover(E2EHarness& harness, test::TestXClient& x)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")});
    if (!search.waitForFinished(5000))
        return false;
    const QList<QByteArray> ids = search.readAllStandardOutput().trimmed().split('\n');
    for (const QByteArray& id : ids) {
        const QRect frame = x.frame(id.toUInt());
        if (frame.width() < 8 || frame.height() < 8)
            continue;
        harness.tree().clearPopups();
        x.click(frame.center());
        if (waitUntil([&] { return !harness.tree().popups().isEmpty(); }, 3000))
            return true;
    }
    return false;
}

// One source of speech: phrases played into a sink with pauses between them; when each began
// and ended, and when each of the source's lines appeared in the panel.
struct SpeechSource {
    QString label;   // the panel's speaker label
    QString sink;
    bool gated;      // the microphone keeps out silence; system audio buffers everything
    QRandomGenerator random;
    std::vector<std::pair<double, double>> phrases;   // start, end
    std::vector<double> lineTimes;
    QProcess* player = nullptr;
    double playStart = 0;
    int failures = 0;
};

struct Clip {
    QString path;
    double seconds = 0;
};

// The phrases go on until `until`; a pause of 2 to 12 s follows each.
void playNext(SpeechSource& source, const std::vector<Clip>& clips, double until)
{
    if (now() >= until)
        return;
    const Clip& clip = clips[source.random.bounded(int(clips.size()))];
    source.player = new QProcess;
    QObject::connect(source.player, &QProcess::started, source.player, [&source] { source.playStart = now(); });
    QObject::connect(source.player, &QProcess::finished, source.player,
                     [&source, &clips, until](int code, QProcess::ExitStatus status) {
                         if (status == QProcess::NormalExit && code == 0)
                             source.phrases.emplace_back(source.playStart, now());
                         else
                             ++source.failures;
                         source.player->deleteLater();
                         source.player = nullptr;
                         const int gapMs = 2000 + int(source.random.bounded(10000));
                         QTimer::singleShot(gapMs, Qt::PreciseTimer, [&source, &clips, until] { playNext(source, clips, until); });
                     });
    source.player->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + source.sink, clip.path});
}

// Which line is a phrase's: the first line of its source made from audio taken after the phrase
// ended. A loop takes its buffer `kInterval` after it added its previous line, and transcribes
// it; while the buffer holds less than a second it takes nothing and waits another interval.
// System audio always has a second (silence included), so line j holds audio taken at
// L[j-1] + interval. The microphone keeps out silence: its take is the first L[j-1] + k * interval
// by which a second of phrase has played since the take before. The first line of each source
// anchors the rest. Lines are seen up to 0.3 s late: a phrase that ended that close before a take
// is left out as ambiguous.
struct Delays {
    std::vector<double> seconds;
    int ambiguous = 0;
    int beforeFirstLine = 0;
    int unanswered = 0;
};

double spokenBetween(const SpeechSource& source, double from, double to)
{
    double spoken = 0;
    for (const auto& [start, end] : source.phrases)
        spoken += std::max(0.0, std::min(end, to) - std::max(start, from));
    return spoken;
}

Delays phraseDelays(const SpeechSource& source)
{
    Delays delays;
    const std::vector<double>& lines = source.lineTimes;
    std::vector<double> takes(lines.size(), NAN);
    double previousTake = lines.empty() ? 0 : lines.front();   // the first line's own take is unknown
    for (std::size_t j = 1; j < lines.size(); ++j) {
        double take = lines[j - 1] + kInterval;
        if (source.gated) {
            while (take < lines[j] && spokenBetween(source, previousTake, take) < 1.0)
                take += kInterval;
        }
        if (take < lines[j])
            takes[j] = previousTake = take;
    }
    for (const auto& phrase : source.phrases) {
        const double end = phrase.second;
        if (lines.empty() || end < lines.front()) {
            ++delays.beforeFirstLine;
            continue;
        }
        bool found = false;
        for (std::size_t j = 1; j < lines.size() && !found; ++j) {
            if (std::isnan(takes[j]) || takes[j] <= end)
                continue;
            found = true;
            if (takes[j] - end < 0.3)
                ++delays.ambiguous;
            else
                delays.seconds.push_back(lines[j] - end);
        }
        if (!found)
            ++delays.unanswered;
    }
    return delays;
}

// The time one chunk takes to transcribe: chunks as the loops take them (the interval's audio
// and the 2 s kept from the turn before) of the same speech, through the program's own
// transcription manager and the same model file, one at a time.
std::vector<double> chunkTranscriptionSeconds(const WhisperTestModelDims& dims, int chunks)
{
    std::vector<double> seconds;
    QTemporaryDir base;
    QDir().mkpath(base.filePath(QStringLiteral("models")));
    std::string error;
    if (!writeWhisperTestModel(base.filePath(QStringLiteral("models/ggml-tiny.bin")).toStdString(), dims, 1234, &error)) {
        std::printf("cannot write the model: %s\n", error.c_str());
        return seconds;
    }
    std::vector<std::vector<float>> phrases;
    for (const QString& sentence : kSentences)
        phrases.push_back(test::spokenSamples16k(sentence));
    TranscriptionManager manager(base.path());
    manager.setModel(QStringLiteral("tiny"));
    manager.setLanguage(QStringLiteral("en"));
    test::awaitTask(manager.preload(), 300000);
    constexpr std::size_t chunkSamples = 12 * 16000;
    for (int i = 0; i < chunks; ++i) {
        std::vector<float> chunk(8000, 0.0f);   // half a second of silence, then phrases and pauses
        for (std::size_t p = std::size_t(i); chunk.size() < chunkSamples; p += 3) {
            const std::vector<float>& phrase = phrases[p % phrases.size()];
            chunk.insert(chunk.end(), phrase.begin(), phrase.end());
            chunk.resize(chunk.size() + 16000, 0.0f);
        }
        chunk.resize(chunkSamples);
        QElapsedTimer elapsed;
        elapsed.start();
        test::awaitTask(manager.transcribe(std::move(chunk)), 120000);
        seconds.push_back(double(elapsed.nsecsElapsed()) / 1e9);
    }
    return seconds;
}

int run(int minutes, int idleSeconds, bool publishedTiny)
{
    std::printf("Whole session of the real program: %d min of speech into both sources, speech model: %s; "
                "machine load average at the start %s (8 cores, shared)\n",
                minutes, publishedTiny ? "published tiny shape, random encoder, decoder answering nothing"
                                       : "the end-to-end scenarios' random-weight tiny model (smallest shape)",
                qPrintable(loadAverage()));
    std::fflush(stdout);
    test::TestXClient x(qgetenv("DISPLAY"));
    if (!x.isConnected()) {
        std::printf("no X display: run it inside scripts/test-env\n");
        return 1;
    }

    // Speech clips first: espeak-ng must not run while the program is measured.
    QTemporaryDir clipsDir;
    std::vector<Clip> clips;
    for (const QString& sentence : kSentences) {
        const QString path = test::makeSpeech(clipsDir.path(), sentence);
        if (path.isEmpty()) {
            std::printf("espeak-ng failed\n");
            return 1;
        }
        clips.push_back({path, test::readWav(path).seconds()});
    }

    E2EHarness harness;
    WhisperTestModelDims dims;
    if (publishedTiny) {
        WhisperTestModelDims::publishedShape("tiny", dims);
        dims.settledDecoder = true;
    }
    harness.writeSettings({{"hasCompletedSetup", true}, {"whisperModel", "tiny"}, {"transcriptionLanguage", "en"}});
    const json detection = {{"brief", "A planning meeting."},
                            {"new_facts", json::array()},
                            {"signals", json::array({{{"confidence", 9}, {"description", "A deadline was named."}}})}};
    const json script = {
        {"rules", json::array({{{"when", json::array({"report_detection"})},
                                {"reply", {{"toolUse", {{"name", "report_detection"}, {"id", "t1"}, {"input", detection}}}}}}})},
        {"default", {{"text", json::array({"TITLE: Deadline on Thursday\nBODY: The review moves to Thursday. Bring the figures."})}}}};
    if (!harness.startLanguageModel(script) || !harness.serveSpeechModel(dims) || !harness.startTrayHost()) {
        std::printf("the harness could not start its helpers\n");
        return 1;
    }
    if (!harness.launch()) {
        std::printf("the program did not start:\n%s\n", qPrintable(harness.output()));
        return 1;
    }
    const qint64 pid = harness.pid();
    pause(10000);   // past start-up and the tray icon's arrival

    const double idleBefore = idlePercent(pid, idleSeconds);
    std::printf("idle before the session (tray only): %.2f %% of a core over %d s   (aim < 1 %%)   load %s\n", idleBefore,
                idleSeconds, qPrintable(loadAverage()));
    std::fflush(stdout);

    // Start a session from the popover once the speech model is there.
    if (!openPopover(harness, x)) {
        std::printf("the popover did not open from the tray icon\n");
        return 1;
    }
    Accessible start;
    if (!waitUntil([&] {
            start = popupButton(harness, QStringLiteral("Start New Session"));
            return start && start.enabled();
        }, 600000)) {
        std::printf("no enabled \"Start New Session\" button\n");
        return 1;
    }
    start.press();
    const Accessible panel = harness.waitForWindow(QStringLiteral("Transcript"), 600000);
    const Accessible list = panel ? panel.find([](const Accessible& node) { return node.role() == QLatin1String("list"); })
                                  : Accessible();
    if (!list) {
        std::printf("no transcript panel with a list after the start\n");
        return 1;
    }
    const double t0 = now();
    QStringList sessions = QDir(harness.sessionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (sessions.size() != 1) {
        std::printf("expected one session folder, found %lld\n", qlonglong(sessions.size()));
        return 1;
    }
    const QString folder = harness.sessionsFolder() + QLatin1Char('/') + sessions.first();

    // The session: speech into both sources, the panel watched, the program sampled each minute.
    SpeechSource remote {QStringLiteral("REMOTE"), QStringLiteral("kestu_speaker"), false, QRandomGenerator(11)};
    SpeechSource local {QStringLiteral("LOCAL"), QStringLiteral("kestu_mic_feed"), true, QRandomGenerator(23)};
    const double end = t0 + minutes * 60.0;
    QTimer::singleShot(2000, [&] { playNext(remote, clips, end - 5); });
    QTimer::singleShot(5000, [&] { playNext(local, clips, end - 5); });

    int seenRows = 0;
    int otherRows = 0;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int rows = list.childCount();
        const double seen = now();
        for (; seenRows < rows; ++seenRows) {
            const QString text = list.child(seenRows).name();
            if (text.contains(QStringLiteral(" REMOTE ")))
                remote.lineTimes.push_back(seen);
            else if (text.contains(QStringLiteral(" LOCAL ")))
                local.lineTimes.push_back(seen);
            else
                ++otherRows;
        }
    });
    poll.start();

    std::vector<ProcessUsage> perMinute {processUsage(pid)};
    std::vector<QString> loads {loadAverage()};
    QEventLoop session;
    QTimer minute;
    minute.setTimerType(Qt::PreciseTimer);
    minute.setInterval(60000);
    QObject::connect(&minute, &QTimer::timeout, [&] {
        perMinute.push_back(processUsage(pid));
        loads.push_back(loadAverage());
        std::fprintf(stderr, "bench_session: minute %zu, %zu REMOTE and %zu LOCAL lines\n", perMinute.size() - 1,
                     remote.lineTimes.size(), local.lineTimes.size());
        if (int(perMinute.size()) > minutes)
            session.quit();
    });
    minute.start();
    session.exec();
    minute.stop();
    pause(300);   // a last look at the panel
    poll.stop();

    // Stop with a click on the popover's button, then watch the session folder fill.
    if (!popupButton(harness, QStringLiteral("Stop Session")) && !openPopover(harness, x)) {
        std::printf("the popover did not open for the stop\n");
        return 1;
    }
    Accessible stop;
    waitUntil([&] { return bool(stop = popupButton(harness, QStringLiteral("Stop Session"))); }, 5000);
    const QRect where = stop.extents();
    if (where.isEmpty()) {
        std::printf("no \"Stop Session\" button on the screen\n");
        return 1;
    }
    const auto complete = [&folder] {
        return std::all_of(kSessionFiles.cbegin(), kSessionFiles.cend(),
                           [&folder](const QString& name) { return QFile::exists(folder + QLatin1Char('/') + name); });
    };
    const QString stopLoad = loadAverage();
    QElapsedTimer stopClock;
    stopClock.start();
    x.click(where.center());
    while (!complete() && stopClock.elapsed() < 10000)
        usleep(500);
    const double stopMs = double(stopClock.nsecsElapsed()) / 1e6;
    const bool saved = complete();

    pause(10000);
    const double idleAfter = idlePercent(pid, idleSeconds);
    const QString idleAfterLoad = loadAverage();
    harness.terminate(SIGTERM);

    // One chunk's transcription time, with the program gone.
    const std::vector<double> chunkSeconds = chunkTranscriptionSeconds(dims, 8);
    const QString chunkLoad = loadAverage();

    // Figures.
    std::printf("\nCPU per minute of session (all the program's threads) and resident memory at the minute's end, with "
                "the load average:\n");
    for (std::size_t m = 1; m < perMinute.size(); ++m)
        std::printf("  minute %2zu: %.2f CPU s, resident %.1f MB   load %s\n", m,
                    perMinute[m].cpuSeconds - perMinute[m - 1].cpuSeconds, perMinute[m].rssMB, qPrintable(loads[m]));
    const double sessionCpu = perMinute.back().cpuSeconds - perMinute.front().cpuSeconds;
    std::printf("  mean %.2f CPU s per minute (%.1f %% of a core)\n", sessionCpu / minutes, 100.0 * sessionCpu / (minutes * 60.0));
    const double rss1 = perMinute.size() > 1 ? perMinute[1].rssMB : NAN;
    const double rssN = perMinute.back().rssMB;
    std::printf("resident memory: minute 1 %.1f MB, minute %d %.1f MB, growth %.1f MB   (aim < 20 MB)%s\n", rss1, minutes,
                rssN, rssN - rss1, rssN - rss1 < 20 ? "" : "  MISSED");

    const double chunkMedian = median(chunkSeconds);
    std::printf("one chunk (12 s of speech and pauses) transcribed alone: median %.2f s, worst %.2f s over %zu chunks   "
                "load %s\n",
                chunkMedian, worst(chunkSeconds), chunkSeconds.size(), qPrintable(chunkLoad));
    // In the session, system audio's loop takes a chunk every turn: the time between two of its
    // lines beyond the interval is one chunk's transcription there (both loops decoding at once).
    std::vector<double> inSession;
    for (std::size_t j = 1; j < remote.lineTimes.size(); ++j)
        inSession.push_back(remote.lineTimes[j] - remote.lineTimes[j - 1] - kInterval);
    std::printf("one chunk in the session (system audio's lines, interval taken off): median %.2f s, worst %.2f s\n",
                median(inSession), worst(inSession));
    for (const SpeechSource* source : {&remote, &local}) {
        QString raw = source->label + QStringLiteral(" phrases (start end):");
        for (const auto& [start, end] : source->phrases)
            raw += QStringLiteral(" %1 %2").arg(start - t0, 0, 'f', 2).arg(end - t0, 0, 'f', 2);
        raw += QStringLiteral("\n") + source->label + QStringLiteral(" lines:");
        for (const double line : source->lineTimes)
            raw += QStringLiteral(" %1").arg(line - t0, 0, 'f', 2);
        std::fprintf(stderr, "bench_session: %s\n", qPrintable(raw));
    }
    const double delayAim = kInterval + 1.5 * chunkMedian;
    for (const SpeechSource* source : {&remote, &local}) {
        const Delays d = phraseDelays(*source);
        if (source->lineTimes.empty()) {
            std::printf("%s: %zu phrases, no lines (a model that answers nothing makes none): no delay figures\n",
                        qPrintable(source->label), source->phrases.size());
            continue;
        }
        std::printf("%s (%s): %zu phrases, %zu lines; end of phrase to its line: median %.2f s, worst %.2f s over %zu "
                    "phrases   (aim <= %.2f s)%s\n",
                    qPrintable(source->label), source == &remote ? "system audio" : "microphone", source->phrases.size(),
                    source->lineTimes.size(), median(d.seconds), worst(d.seconds), d.seconds.size(), delayAim,
                    worst(d.seconds) <= delayAim ? "" : "  MISSED");
        std::printf("    left out: %d ended before the first line, %d within 0.3 s of a take (ambiguous), %d without a "
                    "line before the stop; %d phrases failed to play\n",
                    d.beforeFirstLine, d.ambiguous, d.unanswered, source->failures);
    }
    std::printf("other rows (cards, notes): %d\n", otherRows);
    std::printf("Stop to session folder complete: %.1f ms%s   (aim < 300 ms)%s   load %s\n", stopMs,
                saved ? "" : " (NOT SAVED within 10 s)", stopMs < 300 ? "" : "  MISSED", qPrintable(stopLoad));
    std::printf("idle: before the session %.2f %%, after it %.2f %% of a core over %d s   (aim < 1 %%)   load %s\n",
                idleBefore, idleAfter, idleSeconds, qPrintable(idleAfterLoad));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchClock.start();
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("Length of the session (default 10)."),
                      QStringLiteral("n"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("idle-seconds"), QStringLiteral("Length of each idle measure (default 60)."),
                      QStringLiteral("s"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("published-tiny"),
                      QStringLiteral("Serve the published tiny shape with a decoder that answers nothing.")});
    parser.process(app);
    const int minutes = std::max(1, parser.value(QStringLiteral("minutes")).toInt());
    const int idleSeconds = std::max(5, parser.value(QStringLiteral("idle-seconds")).toInt());
    return run(minutes, idleSeconds, parser.isSet(QStringLiteral("published-tiny")));
}
