// Recording streams on the test process's audio server.
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseRecordStream.h"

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
    try {
        PulseRecordStream::open(std::move(connection), options, {}, {}, std::chrono::seconds(30));
        FAIL() << "opened a stream on a missing device";
    } catch (const AudioServerError& error) {
        // The server's answer, not the end of the 30 s allowed for one (that would be timedOut).
        EXPECT_EQ(error.code(), AudioServerError::Code::noSuchDevice) << error.detail().toStdString();
    }
}

} // namespace
