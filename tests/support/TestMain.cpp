// Entry point of every test program, compiled into each with the world it asks for
// (kestu_add_test in tests/CMakeLists.txt): HEADLESS programs get no display, AUDIO_DEVICES
// programs an audio server with the test devices.
#include "support/TestWorld.h"

int main(int argc, char** argv)
{
    kestu::test::TestWorldOptions options;
    options.display = !KESTU_TEST_HEADLESS;
    options.audioDevices = KESTU_TEST_AUDIO_DEVICES;
    options.processors = KESTU_TEST_PROCESSORS;
    return kestu::test::runTests(argc, argv, options);
}
