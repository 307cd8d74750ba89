// Recording streams on the test process's audio server.
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseRecordStream.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

TEST(PulseRecordStreamTest, AMissingDeviceFailsAsSoonAsTheServerSaysSo)
{
    auto connection = std::make_unique<PulseConnection>("kestu-test");
    connection->connect();
    PulseRecordStream::Options options;
    options.device = QStringLiteral("no_such_source");
    options.format = {16000, 1};
    // Pinned: without it PipeWire records the default input in place of a missing one.
    options.dontMove = true;
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        PulseRecordStream::open(std::move(connection), options, {}, {}, std::chrono::seconds(30));
        FAIL() << "opened a stream on a missing device";
    } catch (const AudioServerError& error) {
        EXPECT_EQ(error.code(), AudioServerError::Code::noSuchDevice) << error.detail().toStdString();
    }
    // Not the 30 s allowed for an answer.
    EXPECT_LT(elapsed.elapsed(), 10000);
}

} // namespace
