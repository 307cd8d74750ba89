// Application-state figures, run inside the test environment (scripts/test-env):
//  - session start with base-size random-weight speech models: the start's own time, that is
//    its wall time minus the two model loads, and the longest the UI thread was held by it
//    (aim < 150 ms);
//  - stop of a two-hour session (10,000 lines, 300 cards, 5 queued screenshots): the time of
//    stopSession(), which writes every file (aim < 150 ms);
//  - a simulated hour (every wait scaled down, a second of audio and so a transcript line per
//    turn of each loop, a card per cycle): heap, threads and open files at minutes 10 and 60
//    (aim: growth within the lines and cards added plus 1 MB);
//  - detection cycles of a session with a 2,000-line transcript and 100 cards against a Converse
//    endpoint in another process (fake-converse), each finding a signal and making a card: the
//    UI thread's CPU time per cycle (new text, request, merge, placeholder, card, overlay; the
//    model's answer excluded; aim < 5 ms) and the longest hold of the UI thread, without and with
//    the insight benchmark's 2,000-file knowledge base (aim < 16 ms); and the knowledge-base
//    selection of one cycle, which runs on a worker.
// The UI thread's CPU time is printed beside the wall times: on a busy machine the wall time
// grows with the load, the CPU time much less.
#include "BenchWords.h"
#include "WhisperTestModel.h"
#include "app/AppState.h"
#include "audio/AudioCaptureManager.h"
#include "audio/MicCaptureManager.h"
#include "insight/KBContextBuilder.h"
#include "insight/KBLoader.h"
#include "model/SessionManager.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/LogindInhibitor.h"
#include "platform/whisper/WhisperEngineFactory.h"
#include "support/AwsTestFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace kestu;
using Clock = std::chrono::steady_clock;

namespace {

// Panels that do nothing: the figures are the application state's own.
struct NullOverlay final : HUDPanelControllerProtocol {
    bool panel = false;
    void show() override { panel = true; }
    void hide() override { panel = false; }
    bool hasPanel() const override { return panel; }
    void updateCards(const QList<InsightCard>&) override {}
    void updateSessionState(bool) override {}
    void updateLoadingState(bool) override {}
    void setOnDismiss(std::function<void(const QUuid&)>) override {}
    void setOnTogglePin(std::function<void(const QUuid&)>) override {}
};
struct NullQuery final : QueryInputControllerProtocol {
    void show(bool, std::function<void(const SessionMessage&)>) override {}
    void hide() override {}
    bool isVisible() const override { return false; }
};
struct NullTranscript final : TranscriptPanelControllerProtocol {
    bool panel = false;
    void show(AppState&) override { panel = true; }
    void hide() override { panel = false; }
    bool hasPanel() const override { return panel; }
    void setOnClose(std::function<void()>) override {}
};
struct NullSettings final : SettingsWindowControllerProtocol {
    void show() override {}
};

PanelFactories nullPanels()
{
    PanelFactories f;
    f.makeOverlay = [] { return std::make_unique<NullOverlay>(); };
    f.makeQueryInput = [] { return std::make_unique<NullQuery>(); };
    f.makeTranscriptPanel = [] { return std::make_unique<NullTranscript>(); };
    f.makeSettingsWindow = [](HotkeyManager&) { return std::make_unique<NullSettings>(); };
    return f;
}

// whisper.cpp engines, with the time their creation (the model load) took; their threads as
// the program chooses them for its two engines decoding at once.
class TimedFactory final : public SpeechEngineFactory {
public:
    std::shared_ptr<SpeechEngineFactory> real =
        std::make_shared<WhisperEngineFactory>(WhisperEngineFactory::Settings::fromEnvironment(2));
    double loadMs = 0;
    QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration c,
                                                            std::shared_ptr<SerialWorker> worker) override
    {
        const auto begin = Clock::now();
        auto creation = real->createEngine(std::move(c), std::move(worker));
        std::shared_ptr<SpeechEngine> engine = co_await creation;
        loadMs += std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        co_return engine;
    }
};

// An engine that answers every chunk with one short line.
class LineEngine final : public SpeechEngine {
public:
    QStringList transcribe(const std::vector<float>&, const SpeechDecodingOptions&) override
    {
        return {QStringLiteral("We should review the figures before the call on Thursday.")};
    }
};
class LineFactory final : public SpeechEngineFactory {
public:
    QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration,
                                                            std::shared_ptr<SerialWorker>) override
    {
        std::shared_ptr<SpeechEngine> engine = std::make_shared<LineEngine>();
        co_return engine;
    }
};

// Both wait in the event loop without spinning, so the UI thread's CPU time is the work done.
template<typename T>
void run(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<T> t, bool& flag, QEventLoop& waiting) -> QCoro::Task<void> {
        co_await t;
        flag = true;
        waiting.quit();
    }(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest stretch the UI thread did not turn its event loop, while watched.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed() / 1e6);
            m_since.restart();
        });
    }
    void start()
    {
        m_longest = 0;
        m_since.start();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

// CPU time of the calling thread (the UI thread here), in milliseconds.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct Usage {
    double heapMB;
    int threads;
    int fds;
};

Usage usage()
{
    // Large blocks (audio chunks, model buffers) are mapped on their own: count them too.
    const struct mallinfo2 info = mallinfo2();
    int threads = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Threads:"))
                threads = line.mid(8).trimmed().toInt();
    }
    const int fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    return {double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0), threads, fds};
}

AppStateConfig baseConfig(const QString& root, UserDefaults& defaults)
{
    AppStateConfig c;
    c.panels = nullPanels();
    c.defaults = &defaults;
    c.sessionsRoot = root + QStringLiteral("/sessions");
    c.applicationSupport = root + QStringLiteral("/data");
    c.inhibitor = std::make_shared<LogindInhibitor>(QDBusConnection::sessionBus());
    return c;
}

QByteArray jpeg()
{
    QImage image(1092, 614, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

void benchStart(const QString& root)
{
    UserDefaults defaults(root + QStringLiteral("/start.json"));
    defaults.set("whisperModel", "base");
    WhisperTestModelDims dims;
    WhisperTestModelDims::publishedShape("base", dims);
    dims.settledDecoder = true;
    QDir().mkpath(root + QStringLiteral("/data/models"));
    std::string error;
    if (!writeWhisperTestModel((root + QStringLiteral("/data/models/ggml-base.bin")).toStdString(), dims, 1, &error)) {
        std::printf("cannot write the model: %s\n", error.c_str());
        return;
    }
    auto factory = std::make_shared<TimedFactory>();
    AppStateConfig c = baseConfig(root, defaults);
    c.speechEngineFactory = factory;
    AppState state(c);
    StallWatch watch;
    for (int round = 0; round < 3; ++round) {
        factory->loadMs = 0;
        watch.start();
        const double cpuBegin = threadCpuMs();
        const auto begin = Clock::now();
        run(state.startSession());
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        const double cpu = threadCpuMs() - cpuBegin;
        const double stall = watch.stop();
        std::printf("start %d: %s; wall %.1f ms, model loads %.1f ms, own time %.1f ms (UI thread CPU %.1f ms), "
                    "longest UI hold %.1f ms   (aim < 150 ms)\n",
                    round + 1, qPrintable(state.statusMessage()), total, factory->loadMs, total - factory->loadMs, cpu,
                    stall);
        state.stopSession();
        settle(200);
    }
}

void benchStop(const QString& root)
{
    UserDefaults defaults(root + QStringLiteral("/stop.json"));
    defaults.set("whisperModel", "tiny");
    AppStateConfig c = baseConfig(root, defaults);
    c.speechEngineFactory = std::make_shared<LineFactory>();
    c.sessionsRoot = root + QStringLiteral("/stop-sessions");
    // A stored two-hour session with five screenshots still queued, resumed and then stopped.
    SessionManager sessions(c.sessionsRoot);
    const QDateTime began = QDateTime::currentDateTimeUtc().addSecs(-7200);
    const QUrl folder = sessions.createSession(began);
    QList<TranscriptLine> lines;
    for (int i = 0; i < 10000; ++i)
        lines.append(TranscriptLine(QUuid::createUuid(), began.addMSecs(i * 720), i % 2 ? TranscriptLine::Speaker::local
                                                                                      : TranscriptLine::Speaker::remote,
                                    QStringLiteral("Line %1 of the meeting, with a sentence of ordinary length.").arg(i),
                                    std::nullopt, std::nullopt));
    QList<InsightCard> cards;
    for (int i = 0; i < 300; ++i)
        cards.append(InsightCard(QUuid::createUuid(), began.addSecs(i * 24), QStringLiteral("Card %1").arg(i),
                                 QStringLiteral("A body of two sentences. It says what to do next."),
                                 InsightCard::Source::proactive, QStringLiteral("signal"), false, false));
    sessions.saveTranscriptJSON(lines, folder);
    sessions.saveCards(cards, folder);
    sessions.saveSessionMemory(SessionMemory(), folder);
    sessions.saveMetadata(SessionData(QUuid::createUuid(), began, began.addSecs(7200), 10000, 300, 0, std::nullopt,
                                      {SessionSegment(began, began.addSecs(7200), 10000, 300)}),
                          folder);
    const QByteArray image = jpeg();
    for (int round = 0; round < 3; ++round) {
        QDir().mkpath(folder.toLocalFile() + QStringLiteral("/pending-screenshots"));
        for (int i = 0; i < 5; ++i) {
            QFile file(folder.toLocalFile() + QStringLiteral("/pending-screenshots/%1.jpg").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(image);
        }
        AppState state(c);
        run(state.resumeSession(state.pastSessions().first()));
        const double cpuBegin = threadCpuMs();
        const auto begin = Clock::now();
        state.stopSession();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        const double cpu = threadCpuMs() - cpuBegin;
        std::printf("stop %d of %lld lines, %lld cards, %lld queued screenshots: %.1f ms (UI thread CPU %.1f ms)"
                    "   (aim < 150 ms)\n",
                    round + 1, qlonglong(state.transcriptLines().size()), qlonglong(state.activeCards().size()),
                    qlonglong(state.pendingScreenshots().size()), ms, cpu);
    }
}

void benchHour(const QString& root)
{
    UserDefaults defaults(root + QStringLiteral("/hour.json"));
    defaults.set("whisperModel", "tiny");
    AppStateConfig c = baseConfig(root, defaults);
    c.sessionsRoot = root + QStringLiteral("/hour-sessions");
    c.speechEngineFactory = std::make_shared<LineFactory>();
    constexpr double scale = 0.005;  // an hour in 18 seconds
    c.durations = AppDurations().scaled(scale);
    AppState state(c);
    run(state.startSession());
    // A card every detection cycle, as the trigger loop would add one.
    QTimer cards;
    cards.setInterval(int(60 * 1000 * scale));
    QObject::connect(&cards, &QTimer::timeout, [&state] {
        QList<InsightCard> list = state.activeCards();
        list.append(InsightCard(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), QStringLiteral("A card"),
                                QStringLiteral("A body of two sentences. It says what to do next."),
                                InsightCard::Source::proactive, QStringLiteral("signal"), false, false));
        state.setActiveCards(list);
    });
    cards.start();
    // A second of audio into each source every turn: the captures alone deliver audio in real
    // time, far less than a scaled turn takes, and the microphone none (it keeps silence out).
    const std::vector<float> second(16000, 0.1f);
    QTimer audio;
    audio.setInterval(int(c.durations.transcriptionCheckInterval.count()));
    QObject::connect(&audio, &QTimer::timeout, [&state, &second] {
        state.audioCaptureManager().bufferManagerRef().append(second);
        state.micCaptureManager().bufferManagerRef().append(second);
    });
    audio.start();
    const auto minute = [scale](double m) { return int(m * 60 * 1000 * scale); };
    settle(minute(10));
    const Usage at10 = usage();
    const qsizetype lines10 = state.transcriptLines().size(), cards10 = state.activeCards().size();
    settle(minute(50));
    const Usage at60 = usage();
    const qsizetype lines60 = state.transcriptLines().size(), cards60 = state.activeCards().size();
    cards.stop();
    audio.stop();
    // What the added records take: about 300 bytes a line and 400 a card, in memory.
    const double allowanceMB = (double(lines60 - lines10) * 300 + double(cards60 - cards10) * 400) / (1024.0 * 1024.0) + 1.0;
    std::printf("simulated hour: minute 10: heap %.1f MB, %d threads, %d fds, %lld lines, %lld cards\n", at10.heapMB,
                at10.threads, at10.fds, qlonglong(lines10), qlonglong(cards10));
    std::printf("                minute 60: heap %.1f MB, %d threads, %d fds, %lld lines, %lld cards\n", at60.heapMB,
                at60.threads, at60.fds, qlonglong(lines60), qlonglong(cards60));
    std::printf("                heap growth %.2f MB (aim <= %.2f MB)%s, threads %+d, fds %+d\n",
                at60.heapMB - at10.heapMB, allowanceMB, at60.heapMB - at10.heapMB <= allowanceMB ? "" : "  OVER",
                at60.threads - at10.threads, at60.fds - at10.fds);
    state.stopSession();
}

// fake-converse in a process of its own, so that its reading of large requests does not hold
// this UI thread: every detection finds one strong signal, every other call gets a card.
class ConverseProcess {
public:
    explicit ConverseProcess(const QString& folder)
    {
        const QString script = folder + QStringLiteral("/script.json");
        const nlohmann::json rules = {
            {"rules", {{{"when", "report_detection"},
                        {"reply", {{"toolUse", {{"name", "report_detection"}, {"id", "t1"},
                                                {"input", {{"brief", "A planning call."},
                                                           {"new_facts", nlohmann::json::array()},
                                                           {"signals", {{{"confidence", 9},
                                                                         {"description", "A date to confirm"}}}}}}}}}}}}},
            {"default", {{"text", {"TITLE: Confirm the date\nBODY: Ask who signs off on Thursday."}}}}};
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(rules.dump()));
        file.close();
        const QString portFile = folder + QStringLiteral("/port");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KESTU_FAKE_CONVERSE_BINARY),
                        {QStringLiteral("--script"), script, QStringLiteral("--log"), QStringLiteral("/dev/null"),
                         QStringLiteral("--port-file"), portFile});
        QDeadlineTimer deadline(10000);
        while (!QFileInfo(portFile).size() && !deadline.hasExpired())
            QThread::msleep(20);
        QFile port(portFile);
        if (port.open(QIODevice::ReadOnly))
            m_url = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port.readAll()).trimmed();
    }
    ~ConverseProcess()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    QString url() const { return m_url; }

private:
    QProcess m_process;
    QString m_url;
};

struct CycleFigures {
    double cpu = 0;      // the UI thread's CPU time per cycle, averaged
    double longest = 0;  // the longest single hold of the UI thread in any cycle
};

// Cycles of a session whose transcript holds 2,000 lines and whose card list holds 100 cards;
// each cycle has ten new lines to send and ends with its card on the overlay. The UI thread
// waits in its event loop meanwhile. The first `cycles` are timed by the UI thread's CPU time,
// the next `cycles` under the stall watch (whose 1 ms tick costs CPU time of its own).
CycleFigures runCycles(const QString& root, const QString& name, const QString& kbPath, int cycles)
{
    UserDefaults defaults(root + QStringLiteral("/") + name + QStringLiteral(".json"));
    defaults.set("whisperModel", "tiny");
    defaults.set("triggerIntervalSeconds", 1);
    defaults.set("cooldownSeconds", 0);
    defaults.set("kbPath", kbPath.toStdString());
    AppStateConfig c = baseConfig(root, defaults);
    c.sessionsRoot = root + QStringLiteral("/") + name + QStringLiteral("-sessions");
    c.speechEngineFactory = std::make_shared<LineFactory>();
    c.durations.transcriptionCheckInterval = std::chrono::hours(1);
    c.durations.windowRefreshInterval = std::chrono::hours(1);
    c.durations.triggerSecond = std::chrono::milliseconds(150);
    AppState state(c);
    run(state.startSession());

    bench::WordSource words(7);
    QList<TranscriptLine> lines;
    for (int i = 0; i < 2000; ++i)
        lines.append(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                    i % 2 ? TranscriptLine::Speaker::local : TranscriptLine::Speaker::remote,
                                    words.text(80).simplified(), std::nullopt, std::nullopt));
    state.setTranscriptLines(lines);
    QList<InsightCard> cards;
    for (int i = 0; i < 100; ++i)
        cards.append(InsightCard(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), words.text(40).simplified(),
                                 words.text(300), InsightCard::Source::proactive, words.text(60).simplified(), false,
                                 false));
    state.setActiveCards(cards);
    SessionMemory memory;
    memory.lastEvaluatedLineIndex = lines.size();
    state.setSessionMemory(memory);

    CycleFigures figures;
    StallWatch watch;
    QEventLoop loop;
    QObject::connect(&state, &AppState::activeCardsChanged, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (int cycle = 0; cycle < 2 * cycles; ++cycle) {
        const bool watched = cycle >= cycles;
        // Ten new lines, then from the end of the wait to the card on the overlay.
        const qsizetype cardCount = state.activeCards().size();
        for (int i = 0; i < 10; ++i)
            state.appendTranscriptLine(TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                      TranscriptLine::Speaker::remote, words.text(80).simplified(),
                                                      std::nullopt, std::nullopt));
        if (watched)
            watch.start();
        const double cpuBefore = threadCpuMs();
        limit.start(60000);
        while (state.activeCards().size() == cardCount && limit.isActive())
            loop.exec();
        const double cpu = threadCpuMs() - cpuBefore;
        limit.stop();
        if (watched)
            figures.longest = std::max(figures.longest, watch.stop());
        else
            figures.cpu += cpu / cycles;
        if (state.activeCards().size() == cardCount) {
            std::printf("  %s: no card within 60 s\n", qPrintable(name));
            break;
        }
        if (state.activeCards().last().source != InsightCard::Source::proactive)
            std::printf("  %s: an error card: %s\n", qPrintable(name), qPrintable(state.activeCards().last().body));
    }
    state.stopSession();
    return figures;
}

void benchCycle(const QString& root)
{
    ConverseProcess converse(root);
    if (converse.url().isEmpty()) {
        std::printf("detection cycle: fake-converse did not start\n");
        return;
    }
    test::AwsTestFiles files;
    files.useStaticProfile();
    files.setEnv("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", converse.url().toUtf8());

    const QString emptyKb = root + QStringLiteral("/kb-empty");
    QDir().mkpath(emptyKb);
    const CycleFigures plain = runCycles(root, QStringLiteral("cycles"), emptyKb, 5);
    std::printf("detection cycle (2,000 lines, 100 cards, no knowledge base): UI-thread CPU time %.2f ms per cycle"
                "   (aim < 5 ms), longest hold %.1f ms   (aim < 16 ms)\n", plain.cpu, plain.longest);

    const QString kb = root + QStringLiteral("/kb");
    bench::WordSource words(42);
    bench::writeKnowledgeBase(kb, 2000, 20, words);
    const QList<KBDocument> documents = KBLoader(kb).loadFiles();
    QString chunk;
    for (int i = 0; i < 10; ++i)
        chunk += QStringLiteral("REMOTE: ") + words.text(80).simplified() + QLatin1Char('\n');
    QElapsedTimer selection;
    selection.start();
    const QString context = KBContextBuilder().selectContext(documents, chunk);
    std::printf("knowledge-base selection of one cycle (2,000 files of 20 KB): %.1f ms on the worker "
                "(context of %lld characters)\n", selection.nsecsElapsed() / 1e6, qlonglong(context.size()));
    const CycleFigures withKb = runCycles(root, QStringLiteral("kb-cycles"), kb, 3);
    std::printf("detection cycle with that knowledge base: UI-thread CPU time %.2f ms per cycle, longest hold %.1f ms"
                "   (aim < 16 ms)\n", withKb.cpu, withKb.longest);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // "cycle" alone runs only the detection-cycle figures.
    const bool onlyCycle = argc > 1 && QByteArray(argv[1]) == "cycle";
    if (!onlyCycle) {
        benchStart(dir.path());
        benchStop(dir.path());
        benchHour(dir.path());
    }
    benchCycle(dir.path());
    return 0;
}
