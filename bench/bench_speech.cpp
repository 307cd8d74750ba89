// bench_speech: how long one transcription chunk takes on the device.
//
// A random-weight model with the dimensions of the published "base" model is generated, with a
// settled decoder (see WhisperTestModel.h): a random decoder falls back to sampling at higher
// temperatures for a random number of steps, so no two runs would do the same work. Each run
// thus costs what dominates with real speech too: the log-mel spectrogram, one encoder pass
// over a 30-second window and a few decoder steps. One 12-second chunk (the 10-second loop
// interval plus 2 seconds of overlap) is transcribed
//   1. through TranscriptionManager (our path: worker thread, decoding options, text cleaning),
//   2. by whisper.cpp's own whisper-cli, built from the same source, with the same threads and
//      the same decoding settings as far as its options reach (runs alternate with 1., so that
//      other load on the machine falls on both alike); our time from the call to the text is
//      set against the inference timers whisper-cli prints,
//   3. by two managers at once, as the system-audio and microphone loops do.
//
// Without --threads each engine decodes with the program's own choice: its share of the
// processors this process may run on, split between the two engines that decode at once.
//
//   bench_speech [--threads N] [--runs N] [--cli PATH]
//   taskset -c 0,1 bench_speech                    (two cores, the program's choice)
//   taskset -c 0,1 bench_speech --threads 2        (two cores, two threads per engine)
#include "WhisperTestModel.h"
#include "audio/TranscriptionManager.h"
#include "platform/whisper/WhisperEngineFactory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace kestu;

namespace {

constexpr int kRate = 16000;
constexpr int kChunkSeconds = 12;
constexpr int kEnginesAtOnce = 2;  // the system-audio and microphone loops

// Runs a task to its end in an event loop that sleeps while nothing happens (a polling loop
// would take a processor away from the engine); rethrows the task's exception.
template <typename T>
T run(QCoro::Task<T> task)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    auto outcome = std::make_shared<Outcome>();
    auto capture = [](QCoro::Task<T> t, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
        try {
            o->value.emplace(co_await t);
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
        if (o->loop)
            o->loop->quit();
    };
    capture(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        loop.exec();
        outcome->loop = nullptr;
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

void runVoid(QCoro::Task<void> task)
{
    run([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await t;
        co_return true;
    }(std::move(task)));
}

// A speech-like test signal: a gliding voiced tone with harmonics in syllable-long bursts, plus
// a little noise, quantised to 16 bits (the form both paths read it in).
std::vector<qint16> makeChunk()
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<qint16> pcm(kChunkSeconds * kRate);
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / kRate;
        const double pitch = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / kRate;
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 2.5 * t)) * (std::fmod(t, 3.0) < 2.4 ? 1.0 : 0.0);
        double v = 0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(h * phase) / h;
        const float sample = float(0.25 * envelope * v) + noise(rng);
        pcm[i] = qint16(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
    }
    return pcm;
}

bool writeWav(const QString& path, const std::vector<qint16>& pcm)
{
    QByteArray wav;
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    const quint32 dataBytes = quint32(pcm.size() * 2);
    wav.append("RIFF"); u32(36 + dataBytes); wav.append("WAVE");
    wav.append("fmt "); u32(16); u16(1); u16(1); u32(kRate); u32(kRate * 2); u16(2); u16(16);
    wav.append("data"); u32(dataBytes);
    for (qint16 s : pcm) u16(quint16(s));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

struct CliRun {
    double wallMs = 0, loadMs = 0, totalMs = 0;
    double inferenceMs = 0;  // the parts of its whisper_full call it times itself
    QString fallbacks;
};

std::optional<CliRun> runCli(const QString& cli, const QString& model, const QString& wav, int threads)
{
    // Greedy decoding with 5 candidates on fallback, temperature 0 + 0.2 steps and the same
    // thresholds as our options; whisper-cli has no switch for blank suppression.
    const QStringList args {
        QStringLiteral("-m"), model, QStringLiteral("-f"), wav, QStringLiteral("-t"), QString::number(threads),
        QStringLiteral("-l"), QStringLiteral("en"), QStringLiteral("-bs"), QStringLiteral("1"),
        QStringLiteral("-bo"), QStringLiteral("5"), QStringLiteral("-tp"), QStringLiteral("0"),
        QStringLiteral("-tpi"), QStringLiteral("0.2"), QStringLiteral("-et"), QStringLiteral("2.4"),
        QStringLiteral("-lpt"), QStringLiteral("-1.0"), QStringLiteral("-nth"), QStringLiteral("0.6"),
    };
    QProcess p;
    QElapsedTimer wall;
    wall.start();
    p.start(cli, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "whisper-cli failed: %s\n", p.readAllStandardError().right(2000).constData());
        return std::nullopt;
    }
    CliRun r;
    r.wallMs = double(wall.nsecsElapsed()) / 1e6;
    const QString log = QString::fromUtf8(p.readAllStandardError());
    auto number = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(QLatin1String(label)));
        const auto m = re.match(log);
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    };
    r.loadMs = number("load");
    r.totalMs = number("total");
    for (const char* part : {"mel", "sample", "encode", "decode", "batchd", "prompt"})
        r.inferenceMs += number(part);
    const auto fb = QRegularExpression(QStringLiteral("fallbacks =\\s*([0-9]+ p / +[0-9]+ h)")).match(log);
    r.fallbacks = fb.hasMatch() ? fb.captured(1) : QStringLiteral("?");
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const WhisperEngineFactory::Settings chosen = WhisperEngineFactory::Settings::fromEnvironment(kEnginesAtOnce);
    int threads = chosen.threadCount;
    bool ownChoice = true;
    int runs = 3;
#ifdef KESTU_WHISPER_CLI
    QString cli = QStringLiteral(KESTU_WHISPER_CLI);
#else
    QString cli;
#endif
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--threads")) {
            threads = std::max(1, args[i + 1].toInt());
            ownChoice = false;
        } else if (args[i] == QLatin1String("--runs")) {
            runs = std::max(1, args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--cli")) {
            cli = args[i + 1];
        }
    }
    // Keep the engine's log lines out of the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("kestu.speech.info=false"));

    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("Kestu"));
    const QString modelPath = base + QStringLiteral("/models/ggml-base.bin");
    QDir().mkpath(base + QStringLiteral("/models"));
    WhisperTestModelDims dims;
    WhisperTestModelDims::publishedShape("base", dims);
    dims.settledDecoder = true;
    QElapsedTimer timer;
    timer.start();
    std::string error;
    if (!writeWhisperTestModel(modelPath.toStdString(), dims, 1234, &error)) {
        std::fprintf(stderr, "cannot write the model: %s\n", error.c_str());
        return 1;
    }
    std::printf("model: random weights, base dimensions, settled decoder, %.1f MB (generated in %.1f s)\n",
                QFileInfo(modelPath).size() / 1e6, timer.elapsed() / 1000.0);

    const std::vector<qint16> pcm = makeChunk();
    std::vector<float> samples(pcm.size());
    std::transform(pcm.begin(), pcm.end(), samples.begin(), [](qint16 s) { return s / 32768.0f; });
    const QString wav = dir.filePath(QStringLiteral("chunk.wav"));
    writeWav(wav, pcm);
    std::printf("chunk: %d s of 16 kHz mono; runs: %d; processors this process may use: %d\n", kChunkSeconds, runs,
                QThread::idealThreadCount());
    std::printf("threads per engine: %d (%s)\n", threads,
                ownChoice ? "the program's choice for two engines decoding at once" : "--threads");

    auto newManager = [&] {
        WhisperEngineFactory::Settings settings = chosen;
        settings.threadCount = threads;
        auto m = std::make_unique<TranscriptionManager>(base, std::make_shared<WhisperEngineFactory>(settings));
        m->setModel(QStringLiteral("base"));
        m->setLanguage(QStringLiteral("en"));
        return m;
    };
    auto elapsedMs = [](const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; };

    // Each run: a fresh manager (load, first chunk, two more chunks), then one whisper-cli
    // process, so that other load on the machine falls on both alike.
    const bool haveCli = !cli.isEmpty() && QFileInfo(cli).isExecutable();
    std::vector<double> load, first, steady, cliInference, cliTotal, cliWall;
    QString fallbacks;
    for (int i = 0; i < runs; ++i) {
        auto manager = newManager();
        timer.restart();
        runVoid(manager->preload());
        load.push_back(elapsedMs(timer));
        for (int k = 0; k < 3; ++k) {
            timer.restart();
            run(manager->transcribe(samples));
            (k == 0 ? first : steady).push_back(elapsedMs(timer));
        }
        manager.reset();
        if (haveCli) {
            if (const auto r = runCli(cli, modelPath, wav, threads)) {
                cliInference.push_back(r->inferenceMs);
                cliTotal.push_back(r->totalMs - r->loadMs);
                cliWall.push_back(r->wallMs);
                fallbacks = r->fallbacks;
            }
        }
    }
    auto range = [](const std::vector<double>& v) {
        return QStringLiteral("median %1 ms (min %2, max %3)")
            .arg(median(v), 0, 'f', 0)
            .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 0)
            .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 0);
    };
    std::printf("\nTranscriptionManager (one 12 s chunk, from the call to the text):\n");
    std::printf("  load                     %s\n", qPrintable(range(load)));
    std::printf("  first chunk after load   %s\n", qPrintable(range(first)));
    std::printf("  later chunks             %s\n", qPrintable(range(steady)));
    if (cliInference.empty()) {
        std::printf("whisper-cli: not run (%s)\n", qPrintable(cli));
    } else {
        std::printf("whisper-cli (a fresh process per run, same model, audio and threads; fallbacks %s):\n", qPrintable(fallbacks));
        std::printf("  its own inference timers %s   (mel + encode + decode + sampling)\n", qPrintable(range(cliInference)));
        std::printf("  total minus load         %s   (also sets up its decoding state)\n", qPrintable(range(cliTotal)));
        std::printf("  process wall time        %s\n", qPrintable(range(cliWall)));
        std::printf("ratio ours / whisper-cli inference: first chunk %.3f, later chunks %.3f\n",
                    median(first) / median(cliInference), median(steady) / median(cliInference));
    }

    // Two managers at once, as the two transcription loops run.
    auto a = newManager();
    auto b = newManager();
    runVoid(a->preload());
    runVoid(b->preload());
    run(a->transcribe(samples));  // past their first calls
    run(b->transcribe(samples));
    std::vector<double> together;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        auto first = a->transcribe(samples);
        auto second = b->transcribe(samples);
        run(std::move(first));
        run(std::move(second));
        together.push_back(elapsedMs(timer));
    }
    std::printf("two managers at once: both chunks done in %s, %.2f x one chunk alone\n",
                qPrintable(range(together)), median(together) / median(steady));
    std::printf("share of the 10 s loop interval: one chunk %.0f %%, two at once %.0f %%\n",
                median(steady) / 100.0, median(together) / 100.0);
    return 0;
}
