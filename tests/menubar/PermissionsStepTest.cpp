// The wizard's permissions page: availability checks against real audio servers (private ones,
// a dead address and one that never answers), polling, remedies.
#include "menubar/PermissionChecker.h"
#include "menubar/PermissionsStep.h"
#include "support/AudioTestSupport.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>

using namespace kestu;
using Status = PermissionStatus;

namespace {

// Sets an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_previous;
};

const QStringList speakerOnly = {QStringLiteral("module-null-sink sink_name=spk")};
const QStringList speakerAndMicrophone = {
    QStringLiteral("module-null-sink sink_name=spk"),
    QStringLiteral("module-null-sink sink_name=feed"),
    QStringLiteral("module-remap-source master=feed.monitor source_name=mic"),
};

class PermissionsStepTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<PermissionsStep> page;

    void open()
    {
        page = std::make_unique<PermissionsStep>();
        page->resize(520, 420);
        page->show();
    }
    QPushButton* rowButton(const char* row) const
    {
        return page->findChild<QWidget*>(QString::fromLatin1(row))->findChild<QPushButton*>(QStringLiteral("rowAction"));
    }
    bool waitFor(Status mic, Status screen, int ms = 30000) const
    {
        return test::waitUntil([&] { return page->micStatus() == mic && page->screenStatus() == screen; }, ms);
    }
    QMessageBox* remedyBox() const
    {
        QMessageBox* box = nullptr;
        test::waitUntil([&] { return (box = page->findChild<QMessageBox*>(QStringLiteral("remedy"))) != nullptr; },
                        10000);
        return box;
    }
};

TEST_F(PermissionsStepTest, AServerWithAMicrophoneGivesBothAfterANewPageShowedContinue)
{
    test::PrivatePulseServer server(speakerAndMicrophone);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    page = std::make_unique<PermissionsStep>();
    EXPECT_EQ(page->micStatus(), Status::unknown);
    EXPECT_EQ(page->screenStatus(), Status::unknown);
    EXPECT_EQ(rowButton("microphone")->text(), "Continue");
    EXPECT_EQ(rowButton("screenRecording")->text(), "Continue");
    page->show();
    ASSERT_TRUE(waitFor(Status::granted, Status::granted));
    EXPECT_FALSE(rowButton("microphone")->isVisible());
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("microphone"))
                    ->findChild<QWidget*>(QStringLiteral("granted"))
                    ->isVisible());
}

// The page looks again on each tick of a 2-second poll that runs only while it shows: the tick,
// not the time, is what the test drives.
TEST_F(PermissionsStepTest, ServerStartedWhileShownTurnsBothRowsGrantedOnTheNextPoll)
{
    ScopedEnv noServer("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("none")).toUtf8());
    open();
    auto* poll = page->findChild<QTimer*>(QStringLiteral("statusPoll"));
    ASSERT_NE(poll, nullptr);
    EXPECT_TRUE(poll->isActive());
    EXPECT_FALSE(poll->isSingleShot());
    EXPECT_EQ(poll->interval(), 2000);
    ASSERT_TRUE(waitFor(Status::notDetermined, Status::notDetermined));
    EXPECT_EQ(rowButton("microphone")->text(), "Continue");
    EXPECT_EQ(rowButton("screenRecording")->text(), "Continue");

    // "Continue" looks again at once and, still missing, says why.
    QTest::mouseClick(rowButton("screenRecording"), Qt::LeftButton);
    QMessageBox* box = remedyBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Screen Recording");
    EXPECT_EQ(box->text(), PermissionChecker::serverUnreachableRemedy());
    box->accept();

    // Hidden, it stops polling; shown again, it polls again.
    page->hide();
    EXPECT_FALSE(poll->isActive());
    page->show();
    EXPECT_TRUE(poll->isActive());

    // From here the poll ticks by hand: a tick finds the server started meanwhile.
    poll->stop();
    test::PrivatePulseServer server(speakerAndMicrophone);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(poll, "timeout"));
    EXPECT_TRUE(waitFor(Status::granted, Status::granted));
}

TEST_F(PermissionsStepTest, OutputsWithoutInputsDenyTheMicrophone)
{
    test::PrivatePulseServer server(speakerOnly);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    open();
    ASSERT_TRUE(waitFor(Status::denied, Status::granted));
    EXPECT_EQ(rowButton("microphone")->text(), "Open Settings");

    // With a mixer installed, "Open Settings" starts it.
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString log = dir.filePath(QStringLiteral("mixer.log"));
    ASSERT_TRUE(test::writeFile(bin + QStringLiteral("/pavucontrol"),
                                "#!/bin/sh\necho \"started $#\" >> '" + log.toUtf8() + "'\n"));
    QFile::setPermissions(bin + QStringLiteral("/pavucontrol"), QFile::ReadOwner | QFile::ExeOwner);
    {
        ScopedEnv path("PATH", bin.toUtf8() + ":" + qgetenv("PATH"));
        QTest::mouseClick(rowButton("microphone"), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] { return test::readFile(log) == "started 0\n"; }));
        EXPECT_EQ(page->findChild<QMessageBox*>(QStringLiteral("remedy")), nullptr);
    }
    // Without one, it says what to do.
    ScopedEnv path("PATH", dir.filePath(QStringLiteral("empty")).toUtf8());
    QTest::mouseClick(rowButton("microphone"), Qt::LeftButton);
    QMessageBox* box = remedyBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Microphone");
    EXPECT_EQ(box->text(), PermissionChecker::noMicrophoneRemedy());
}

TEST_F(PermissionsStepTest, SilentServerNeverHoldsThePageAndLeavingStopsTheChecks)
{
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent"))));
    int connections = 0;
    // Connections this thread took while their check still waited for an answer. A check that
    // held the event loop would let it take its connection only once it had given up and hung up.
    int takenWhileWaiting = 0;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* connection = silent.nextPendingConnection()) {
            ++connections;   // accepted, never answered
            // What the client sent is read up to the end: the end of the stream if it hung up.
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::recv(int(connection->socketDescriptor()), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            if (got < 0 && errno == EAGAIN)
                ++takenWhileWaiting;
        }
    });
    ScopedEnv address("PULSE_SERVER", "unix:" + silent.fullServerName().toUtf8());

    open();
    EXPECT_TRUE(test::waitUntil([&] { return takenWhileWaiting >= 1; }, 30000)) << connections << " connections";
    // The check gives up on the silent server.
    EXPECT_TRUE(waitFor(Status::notDetermined, Status::notDetermined));

    page.reset();
    const int seen = connections;
    QTest::qWait(3000);
    EXPECT_EQ(connections, seen);
}

TEST(PermissionReport, MapsWhatIsAvailableToStatusesAndRemedies)
{
    using namespace PermissionChecker;
    const struct {
        AudioAvailability audio;
        bool windowCapture;
        PermissionCheck microphone, screen;
    } cases[] = {
        {{false, false, false}, true, {Status::notDetermined, serverUnreachableRemedy()},
         {Status::notDetermined, serverUnreachableRemedy()}},
        {{true, false, false}, true, {Status::denied, noMicrophoneRemedy()}, {Status::notDetermined, noOutputRemedy()}},
        {{true, true, true}, false, {Status::granted, {}}, {Status::notDetermined, noWindowCaptureRemedy()}},
        {{true, true, true}, true, {Status::granted, {}}, {Status::granted, {}}},
        {{true, false, true}, true, {Status::denied, noMicrophoneRemedy()}, {Status::granted, {}}},
    };
    for (const auto& c : cases) {
        const PermissionReport report = PermissionChecker::report(c.audio, c.windowCapture);
        EXPECT_EQ(report.microphone.status, c.microphone.status);
        EXPECT_EQ(report.microphone.remedy, c.microphone.remedy);
        EXPECT_EQ(report.screenRecording.status, c.screen.status);
        EXPECT_EQ(report.screenRecording.remedy, c.screen.remedy);
    }
}

} // namespace
