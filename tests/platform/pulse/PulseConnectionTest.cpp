// Questions to the test process's audio server (see TestWorldOptions::audioDevices for its devices).
#include "platform/pulse/PulseConnection.h"

#include <gtest/gtest.h>

using namespace kestu;

namespace {

TEST(PulseConnectionTest, TellsAnOutputsMonitorAndFormatAndNothingForAnUnknownName)
{
    PulseConnection connection("kestu-test");
    connection.connect();
    // An empty monitor marks a name the server does not know; the format in that row is not
    // compared.
    struct Case {
        QString name;
        std::optional<QString> monitor;
        AudioStreamFormat format;
    };
    for (const Case& c : {Case{QStringLiteral("kestu_speaker"), QStringLiteral("kestu_speaker.monitor"), {48000, 2}},
                          Case{QStringLiteral("kestu_mic_feed"), QStringLiteral("kestu_mic_feed.monitor"), {48000, 1}},
                          Case{QStringLiteral("no_such_output"), std::nullopt, {}}}) {
        const std::optional<PulseSinkInfo> sink = connection.sink(c.name);
        // This must be an ASSERT: the checks below dereference both sink and c.monitor, and only
        // equal has_value() results ensure that a sink found here comes with an expected monitor.
        // For no_such_output both are empty, and the loop moves on.
        ASSERT_EQ(sink.has_value(), c.monitor.has_value()) << c.name.toStdString();
        if (!sink)
            continue;
        EXPECT_EQ(sink->name, c.name);
        EXPECT_EQ(sink->monitorSourceName, *c.monitor);
        EXPECT_EQ(sink->format, c.format) << c.name.toStdString();
    }
    EXPECT_TRUE(connection.isConnected());  // an unknown name does not harm the connection
}

} // namespace
