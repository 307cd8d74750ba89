#include "support/TestWorld.h"

#include "support/AudioTestSupport.h"
#include "support/Stutter.h"
#include "support/TestXDisplay.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace kestu::test {

namespace {

constexpr int startTimeoutMs = 30000;

// Openbox runs its startup command once it has managed the windows already there and is about
// to handle events; its check window appears earlier, while a map request sent then can still
// be dropped. The command makes a file, which the test process waits for.
bool waitForFile(const QString& path, ChildProcess& writer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    while (!QFile::exists(path)) {
        if (!writer.isRunning() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TestWorld::TestWorld(const TestWorldOptions& options)
    : m_options(options)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString windowManagerReady = runtime + QStringLiteral("/window-manager-ready");
    // No shared audio server is reachable: the address names a socket nobody listens on.
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(runtime) + "/no-audio-server");
    qunsetenv("WAYLAND_DISPLAY");
    if (m_options.display) {
        qunsetenv("QT_QPA_PLATFORM");
        if (!startDisplay(windowManagerReady))
            return;
    } else {
        qunsetenv("DISPLAY");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // After the display: services the bus starts (the accessibility bus) inherit its environment.
    if (!startBus(runtime))
        return;
    if (m_options.display && !waitForFile(windowManagerReady, m_windowManager))
        m_error = QStringLiteral("the window manager (openbox) did not start on ") + QString::fromLatin1(qgetenv("DISPLAY"));
}

TestWorld::~TestWorld()
{
    stopStutter();   // first: it resumes whatever it paused
    stopAudio();
    m_windowManager.stop();
    m_x.reset();
    m_bus.stop();
}

bool TestWorld::startDisplay(const QString& readyFile)
{
    m_x = std::make_unique<PrivateXServer>(1920, 1080);
    if (!m_x->isRunning()) {
        m_error = QStringLiteral("the X server (Xvfb) did not start");
        return false;
    }
    qputenv("DISPLAY", m_x->displayName());
    stutterTarget(m_x->pid(), true);
    stutterShareProcessors(m_x->pid());
    // Started now and awaited after the bus: the two start side by side.
    if (!m_windowManager.start({"openbox", "--sm-disable", "--startup", "touch '" + QFile::encodeName(readyFile) + "'"})) {
        m_error = QStringLiteral("the window manager (openbox) could not be started");
        return false;
    }
    stutterTarget(m_windowManager.pid(), /*carriesInput=*/false, /*lagsAfterInput=*/true);
    stutterShareProcessors(m_windowManager.pid());
    return true;
}

bool TestWorld::startBus(const QString& runtimeFolder)
{
    const QByteArray address = "unix:path=" + QFile::encodeName(runtimeFolder) + "/bus";
    if (!m_bus.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address, "--print-address=3"},
                     {}, true)) {
        m_error = QStringLiteral("the session bus (dbus-daemon) could not be started");
        return false;
    }
    const QByteArray printed = m_bus.readLine(startTimeoutMs);
    if (printed.isEmpty()) {
        m_error = QStringLiteral("the session bus (dbus-daemon) did not start");
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", printed);
    return true;
}

bool TestWorld::startAudio()
{
    if (!m_options.audioDevices)
        return true;
    m_audio = std::make_unique<PrivatePulseServer>(testDeviceModules());
    if (!m_audio->isRunning()) {
        m_error = QStringLiteral("the audio server did not start:\n") + m_audio->log();
        return false;
    }
    // Named explicitly: the server would otherwise choose by priority, PipeWire's a moment later.
    if (!setTestDeviceDefaults(*m_audio)) {
        m_error = QStringLiteral("the audio server did not take the test devices as its defaults");
        return false;
    }
    return true;
}

void TestWorld::stopAudio()
{
    m_audio.reset();
}

namespace {

// What a stuttering world draws its rhythm from besides the seed: the test CTest runs, else the
// program's name.
QByteArray testName(int argc, char** argv)
{
    constexpr std::string_view filter = "--gtest_filter=";
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).substr(0, filter.size()) == filter)
            return QByteArray(argv[i] + filter.size());
    }
    return QFileInfo(QFile::decodeName(argv[0])).fileName().toLocal8Bit();
}

} // namespace

int runTests(int argc, char** argv, const TestWorldOptions& options)
{
    if (argc > 1 && std::strcmp(argv[1], stutterSupervisorArgument) == 0)
        return runStutterSupervisor(argc, argv);
    // HOME and the runtime folder (the world's sockets) side by side: some tests empty or replace
    // HOME's folders.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kestu-test-XXXXXX"));
    if (!folder.isValid() || !QDir(folder.path()).mkdir(QStringLiteral("home"))
        || !QDir(folder.path()).mkdir(QStringLiteral("run"))
        || ::chmod(QFile::encodeName(folder.path() + QStringLiteral("/run")).constData(), 0700) != 0)
        return 2;
    const QByteArray root = QFile::encodeName(folder.path()) + "/home";
    setenv("XDG_RUNTIME_DIR", (QFile::encodeName(folder.path()) + "/run").constData(), 1);
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);

    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    ::testing::InitGoogleTest(&argc, argv);

    // CTest lists the tests before running each in a process of its own: the listing needs no
    // world. A test that runs its own program again as a child made the child's environment.
    std::unique_ptr<TestWorld> world;
    const bool given = qEnvironmentVariableIsSet("KESTU_TEST_WORLD_GIVEN");
    if (listing && !given) {
        qunsetenv("DISPLAY");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!given) {
        if (!startStutter(testName(argc, argv), options.processors)) {
            std::fprintf(stderr, "test world: the stutter supervisor could not be started\n");
            return 2;
        }
        world = std::make_unique<TestWorld>(options);
        if (!world->error().isEmpty()) {
            std::fprintf(stderr, "test world: %s\n", qPrintable(world->error()));
            return 2;
        }
    }
    QApplication app(argc, argv);
    if (world && !world->startAudio()) {
        std::fprintf(stderr, "test world: %s\n", qPrintable(world->error()));
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    if (world)
        world->stopAudio();
    return result;
}

} // namespace kestu::test
