// whisper.cpp's and ggml's own log output reaches the "kestu.speech" category as whole lines:
// their chatter only when its debug level is on, their warnings and errors always.
#include "WhisperTestModel.h"
#include "core/SerialWorker.h"
#include "platform/whisper/WhisperEngine.h"
#include "platform/whisper/WhisperEngineFactory.h"
#include "support/AwaitTask.h"
#include "support/LogLines.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ggml.h"

#include <thread>

using namespace kestu;

namespace {

// Sets logging rules for the object's life, then goes back to the default ones.
class LoggingRules {
public:
    explicit LoggingRules(const QString& rules) { QLoggingCategory::setFilterRules(rules); }
    ~LoggingRules() { QLoggingCategory::setFilterRules({}); }
    LoggingRules(const LoggingRules&) = delete;
    LoggingRules& operator=(const LoggingRules&) = delete;
};

} // namespace

// A session start loads its model through the factory, at the log level sessions use.
TEST(WhisperEngineTest, ModelLoadingLogsOnlyAtDebugLevel)
{
    QTemporaryDir dir;
    const QString path = QDir(WhisperEngineFactory::modelsFolder(dir.path())).filePath(QStringLiteral("ggml-test.bin"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(writeWhisperTestModel(path.toStdString(), WhisperTestModelDims {}));
    SpeechEngineConfiguration configuration;
    configuration.model = QStringLiteral("test");
    configuration.downloadBase = dir.path();
    configuration.download = false;
    configuration.logLevel = SpeechLogLevel::info;
    const auto factory = std::make_shared<WhisperEngineFactory>();
    const auto worker = std::make_shared<SerialWorker>(QStringLiteral("speech test"));
    const auto load = [&] { EXPECT_NE(test::awaitTask(factory->createEngine(configuration, worker)), nullptr); };

    {
        const test::LogLines log;
        load();
        EXPECT_EQ(log.lines(), QStringList());
    }

    const LoggingRules rules(QStringLiteral("kestu.speech.debug=true"));
    const test::LogLines log;
    load();
    const QStringList lines = log.lines();
    EXPECT_EQ(lines.filter(path).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.contains(QLatin1Char('\n'))) << line.toStdString();
    }
}

// Pieces as whisper.cpp and ggml hand them to their log callback: CONT goes on with the line of
// the piece before it on the same thread, "\n" ends a line.
TEST(WhisperEngineTest, PiecesBecomeWholeLinesAtTheirLevel)
{
    WhisperEngine::routeLog(SpeechLogLevel::info);
    ggml_log_callback callback = nullptr;
    void* data = nullptr;
    ggml_log_get(&callback, &data);  // ggml's callback is the one whisper.cpp's goes through
    ASSERT_NE(callback, nullptr);
    const auto write = [&] {
        callback(GGML_LOG_LEVEL_INFO, "loading ", data);
        callback(GGML_LOG_LEVEL_CONT, "model", data);
        callback(GGML_LOG_LEVEL_CONT, "\n", data);
        callback(GGML_LOG_LEVEL_WARN, "careful\n", data);
        callback(GGML_LOG_LEVEL_ERROR, "broken ", data);
        callback(GGML_LOG_LEVEL_CONT, "file\n", data);
        callback(GGML_LOG_LEVEL_DEBUG, "below the threshold\n", data);
        callback(GGML_LOG_LEVEL_INFO, "first\nsecond\n", data);
        callback(GGML_LOG_LEVEL_INFO, "left unended", data);
        callback(GGML_LOG_LEVEL_WARN, "next\n", data);
        // Another thread's pieces between those of one line do not join it.
        callback(GGML_LOG_LEVEL_INFO, "this ", data);
        std::thread([&] {
            callback(GGML_LOG_LEVEL_WARN, "other ", data);
            callback(GGML_LOG_LEVEL_CONT, "thread\n", data);
        }).join();
        callback(GGML_LOG_LEVEL_CONT, "thread\n", data);
    };

    const struct {
        const char* rules;
        QStringList lines;
    } cases[] = {
        {"", {"careful", "broken file", "next", "other thread"}},
        {"kestu.speech.debug=true",
         {"loading model", "careful", "broken file", "first", "second", "left unended", "next", "other thread",
          "this thread"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        const LoggingRules rules(QString::fromLatin1(c.rules));
        const test::LogLines log;
        write();
        EXPECT_EQ(log.lines(), c.lines);
    }
}
