// The whole speech path with whisper.cpp: a tiny random-weight model is served from a local
// HTTP server, downloaded, checked, loaded and run over speech from espeak-ng. The text is
// noise (random weights), so the tests look at behaviour, never at words.
#include "WhisperTestModel.h"
#include "audio/TranscriptionError.h"
#include "audio/TranscriptionManager.h"
#include "platform/whisper/SpeechEngineError.h"
#include "platform/whisper/WhisperEngineFactory.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"
#include "support/SpeechSynthesis.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;
using kestu::test::LocalHttpServer;
using kestu::test::awaitTask;

namespace {

QByteArray generatedModel(const WhisperTestModelDims& dims)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    std::string error;
    if (!writeWhisperTestModel(path.toStdString(), dims, 1234, &error))
        ADD_FAILURE() << error;
    return kestu::test::readFile(path);
}

const QByteArray& tinyModel()
{
    static const QByteArray bytes = generatedModel(WhisperTestModelDims {});
    return bytes;
}

const std::vector<float>& speech()
{
    static const std::vector<float> samples = kestu::test::spokenSamples16k(
        QStringLiteral("Let us review the action items before the deadline on Friday."));
    return samples;
}

// A manager for model "tiny" whose engine fetches from the test server.
struct WhisperFixture {
    LocalHttpServer server;
    QString base = kestu::test::home() + QStringLiteral("/Kestu-") + QString::number(++counter());
    QString modelPath = base + QStringLiteral("/models/ggml-tiny.bin");
    std::unique_ptr<TranscriptionManager> manager;

    explicit WhisperFixture(const QByteArray& served = tinyModel())
    {
        server.serveFile(QStringLiteral("/models/ggml-tiny.bin"), served);
        qputenv(WhisperEngineFactory::modelBaseUrlVariable, server.url(QStringLiteral("/models")).toString().toUtf8());
        manager = newManager();
    }
    ~WhisperFixture() { qunsetenv(WhisperEngineFactory::modelBaseUrlVariable); }

    std::unique_ptr<TranscriptionManager> newManager()
    {
        // One decoding thread: the random-weight model decodes in milliseconds on it, while
        // whisper.cpp's default of several spinning threads per decode can take minutes on a
        // machine the parallel test run already keeps busy.
        auto settings = WhisperEngineFactory::Settings::fromEnvironment();
        settings.threadCount = 1;
        auto m = std::make_unique<TranscriptionManager>(base, std::make_shared<WhisperEngineFactory>(settings));
        m->setModel(QStringLiteral("tiny"));
        return m;
    }

    int downloads() const { return server.requestCount(QStringLiteral("/models/ggml-tiny.bin")); }
    bool leftovers() const { return QFileInfo::exists(modelPath) || QFileInfo::exists(modelPath + QStringLiteral(".part")); }

    static int& counter()
    {
        static int n = 0;
        return n;
    }
};

template <typename E, typename T>
E expectThrows(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no " << typeid(E).name() << " was thrown";
    throw std::runtime_error("missing exception");
}

} // namespace

TEST(TranscriptionManagerWhisper, DownloadsOnceLoadsAndTranscribesSpeech)
{
    ASSERT_FALSE(speech().empty()) << "espeak-ng produced no audio";
    WhisperFixture f;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    f.manager->onDownloadProgress = [&](std::int64_t received, std::int64_t total) { progress.emplace_back(received, total); };

    awaitTask(f.manager->preload());
    EXPECT_EQ(f.downloads(), 1);
    EXPECT_EQ(kestu::test::readFile(f.modelPath), tinyModel());
    EXPECT_FALSE(QFileInfo::exists(f.modelPath + QStringLiteral(".part")));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(tinyModel().size()), std::int64_t(tinyModel().size())));

    // Ten seconds of speech plus silence, as a transcription loop hands it over.
    std::vector<float> chunk = speech();
    chunk.resize(12 * 16000, 0.0f);
    const QString text = awaitTask(f.manager->transcribe(chunk));
    EXPECT_EQ(text, text.trimmed());
    EXPECT_FALSE(text.contains(QStringLiteral("[BLANK_AUDIO]")));

    f.manager->setLanguage(QStringLiteral("auto"));
    awaitTask(f.manager->transcribe(chunk));
    f.manager->setLanguage(QStringLiteral("xx"));  // unknown codes are passed on and must not break decoding
    awaitTask(f.manager->transcribe(chunk));

    // Empty input gives empty text, not the previous chunk's text again.
    EXPECT_EQ(awaitTask(f.manager->transcribe({})), QString());

    // A second manager with the same folder reuses the file; both decode at the same time.
    auto other = f.newManager();
    awaitTask(other->preload());
    EXPECT_EQ(f.downloads(), 1);
    auto first = f.manager->transcribe(chunk);
    auto second = other->transcribe(chunk);
    awaitTask(std::move(first));
    awaitTask(std::move(second));
}

// A model whose decoder says one word in every window, whatever it hears: every setting of the
// language, "auto" (detect, then transcribe) included, must give that word for every chunk.
TEST(TranscriptionManagerWhisper, EveryLanguageSettingTranscribes)
{
    WhisperTestModelDims speaking;
    speaking.nAudioState = 4;
    speaking.spokenToken = 274;
    const QString word = QString::fromStdString(whisperTestTokenText(speaking.spokenToken)).trimmed();
    ASSERT_FALSE(word.isEmpty());
    WhisperFixture f(generatedModel(speaking));
    awaitTask(f.manager->preload());

    std::vector<float> spoken = speech();
    spoken.resize(12 * 16000, 0.0f);
    const std::vector<float> silence(2 * 16000, 0.0f);
    const std::vector<float>* chunks[] = {&spoken, &silence, &spoken};
    for (const char* language : {"en", "auto", "de"}) {
        f.manager->setLanguage(QString::fromLatin1(language));
        for (const std::vector<float>* chunk : chunks) {
            SCOPED_TRACE(::testing::Message() << language << ", " << chunk->size() / 16000 << " s");
            EXPECT_EQ(awaitTask(f.manager->transcribe(*chunk)), word);
        }
    }
}

TEST(TranscriptionManagerWhisper, DamagedModelFileIsReplacedByAFreshDownload)
{
    WhisperTestModelDims noSpace;
    noSpace.nTextTokens = 200;
    WhisperTestModelDims allF32;
    allF32.ftype = 0;
    const std::vector<std::pair<const char*, QByteArray>> damaged {
        {"truncated", tinyModel().left(tinyModel().size() / 2)},
        {"junk", QByteArray(4096, 'x')},
        {"empty", QByteArray()},
        {"no space token", generatedModel(noSpace)},
        {"all F32", generatedModel(allF32)},
    };
    for (const auto& [what, bytes] : damaged) {
        WhisperFixture f;
        ASSERT_TRUE(kestu::test::writeFile(f.modelPath, bytes)) << what;
        awaitTask(f.manager->preload());
        EXPECT_EQ(f.downloads(), 1) << what;
        EXPECT_EQ(kestu::test::readFile(f.modelPath), tinyModel()) << what;
        awaitTask(f.manager->transcribe(std::vector<float>(16000, 0.0f)));
    }
}

TEST(TranscriptionManagerWhisper, DamagedModelOnTheServerFailsTheLoadWithoutACrash)
{
    WhisperTestModelDims allF32;
    allF32.ftype = 0;
    for (const QByteArray& served : {tinyModel().left(tinyModel().size() - 1), generatedModel(allF32)}) {
        WhisperFixture f(served);
        const auto e = expectThrows<SpeechEngineError>(f.manager->preload());
        EXPECT_EQ(e.code(), SpeechEngineError::Code::modelDamaged);
        EXPECT_EQ(f.downloads(), 2);  // the first attempt and the one after purging

        // Transcribing tries to load again and reports the load error.
        EXPECT_THROW(awaitTask(f.manager->transcribe(std::vector<float>(16000, 0.0f))), SpeechEngineError);
        EXPECT_EQ(f.downloads(), 3);  // the file left by the last attempt is tried first
    }
}

TEST(TranscriptionManagerWhisper, FailedDownloadLeavesNoPartialModel)
{
    const std::vector<std::pair<const char*, LocalHttpServer::Response>> failures {
        {"connection closed halfway", {200, tinyModel(), {}, tinyModel().size() / 2}},
        {"not found", {404, QByteArrayLiteral("no such model"), {}, -1}},
    };
    for (const auto& [what, response] : failures) {
        WhisperFixture f;
        f.server.serve(QStringLiteral("/models/ggml-tiny.bin"), response);
        const auto e = expectThrows<SpeechEngineError>(f.manager->preload());
        EXPECT_EQ(e.code(), SpeechEngineError::Code::modelDownloadFailed) << what;
        EXPECT_EQ(f.downloads(), 2) << what;
        EXPECT_FALSE(f.leftovers()) << what;
    }
}

TEST(TranscriptionManagerWhisper, TranscribeDuringALoadFailsWithModelNotLoaded)
{
    WhisperFixture f;
    auto load = f.manager->preload();
    ASSERT_FALSE(load.isReady());
    const auto e = expectThrows<TranscriptionError>(f.manager->transcribe(std::vector<float>(16000, 0.0f)));
    EXPECT_EQ(e.code(), TranscriptionError::Code::modelNotLoaded);
    awaitTask(std::move(load));
    awaitTask(f.manager->transcribe(std::vector<float>(16000, 0.0f)));
}
