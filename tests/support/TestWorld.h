#pragma once
// The desktop a test process runs on, its own and nobody else's: a session bus, and unless the
// program is headless an X server with a window manager; for programs that play into and record
// from the test devices, an audio server with them. No two test processes share any of it, so
// no test's windows, focus, key grabs, bus names or audio devices can reach another's. All of it
// ends with the test process, also when the process crashes or is killed (ChildProcess.h).
#include "support/ChildProcess.h"

#include <QString>

#include <memory>

namespace kestu::test {

class PrivatePulseServer;
class PrivateXServer;

struct TestWorldOptions {
    // An X server (1920x1080, 24 bits, with Composite) and the openbox window manager; without
    // them Qt draws offscreen and no display is named.
    bool display = true;
    // An audio server (KESTU_AUDIO_SERVER's kind) with the test devices (testDeviceModules() in
    // AudioTestSupport.h), kestu_speaker the default output and kestu_test_mic the default input.
    // Without it PULSE_SERVER names a socket where no server listens: a test that needs one
    // starts its own (PrivatePulseServer).
    bool audioDevices = false;
    // How many processors the program keeps busy (its PROCESSORS in tests/CMakeLists.txt): a
    // stuttering world (Stutter.h) pins the test process to that many.
    int processors = 1;
};

class TestWorld {
public:
    // Starts the bus and the display and names them in this process's environment (DISPLAY,
    // DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER); their sockets go in XDG_RUNTIME_DIR, which must be
    // this process's own. Before the Qt application exists: it connects to the display when made.
    explicit TestWorld(const TestWorldOptions& options);
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    // Starts the audio server when asked for; it needs the Qt application. Stopped with
    // stopAudio(), before the application goes.
    bool startAudio();
    void stopAudio();

    // Why the world is not whole; empty when it is.
    QString error() const { return m_error; }

private:
    bool startBus(const QString& runtimeFolder);
    // Starts the X server and openbox, which makes `readyFile` once it handles events.
    bool startDisplay(const QString& readyFile);

    TestWorldOptions m_options;
    QString m_error;
    ChildProcess m_bus;
    std::unique_ptr<PrivateXServer> m_x;
    ChildProcess m_windowManager;
    std::unique_ptr<PrivatePulseServer> m_audio;
};

// The test main: a temporary HOME and XDG folders, a world of `options`, a QApplication, then
// every test (or only the listing that CTest asks for, without a world). A test that runs its
// own program again as a child, in an environment it made, sets KESTU_TEST_WORLD_GIVEN there:
// the child then starts no world. With KESTU_TEST_STUTTER the world stutters (Stutter.h).
int runTests(int argc, char** argv, const TestWorldOptions& options);

} // namespace kestu::test
