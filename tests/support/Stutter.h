#pragma once
// A stuttering test world, asked for with KESTU_TEST_STUTTER=<seed>: a supervisor process pauses
// (SIGSTOP) and resumes (SIGCONT) the programs a test talks to at random moments, so a test that
// looks once at what another program decides, instead of waiting for it, fails on any machine
// rather than only on a busy one. The programs are those named with stutterTarget(): the X server
// and window manager of the world, its audio servers, the program under test of an end-to-end
// scenario. Just before the test sends input the supervisor is nudged (stutterNow()) and pauses
// them with a higher chance, so that input sent before its target is ready goes astray. The
// test's own process is never paused; it runs pinned to processors drawn from the
// seed, with its X server and window manager, so that they take turns in orders a many-core
// machine rarely shows.
//
// The seed and the test's name (its --gtest_filter) make the test's own draw, printed at the
// start: running the same test with the same seed replays the same rhythm and processor.
#include <QByteArray>

#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace kestu::test {

// The seed of KESTU_TEST_STUTTER; none when the world does not stutter.
std::optional<std::uint64_t> stutterSeed();

// Starts stuttering this test process's world, when KESTU_TEST_STUTTER asks for it: pins the
// process (its main thread, before it starts others) to `processors` processors and starts the
// supervisor. `testName` is what the draw is made from with the seed. Called by the test main
// before the world starts; true when there is nothing to do or it started.
bool startStutter(const QByteArray& testName, int processors);
// Ends the supervisor; every program it paused is resumed first.
void stopStutter();

// Called just before the test sends input (keys, a click, an assistive tool's press): the
// supervisor may pause the world now, and has when this returns, so that input sent before its
// target is ready goes astray. Nothing when the world does not stutter.
void stutterNow();

// Names a program the supervisor may pause from now on; nothing when the world does not stutter.
// `carriesInput`: the X server, which the test's input goes through; it is not paused just
// before input (stutterNow()).
// `lagsAfterInput`: the window manager; paused before input, it is resumed 100-300 ms after the
// others, so that it lags behind the program under test after the input.
void stutterTarget(pid_t pid, bool carriesInput = false, bool lagsAfterInput = false);
// No longer pauses it, and resumes it should it be paused now: before a program is stopped, or
// once it is gone (its number may be given to another process).
void stutterForget(pid_t pid);
// Takes a program out of the supervisor's hands while the test holds it still itself (SIGSTOP):
// the supervisor neither pauses nor resumes it until stutterRelease().
void stutterHold(pid_t pid);
void stutterRelease(pid_t pid);

// Runs a program the test races against on the test's own processors: the two take turns there,
// in orders that spare processors rarely show (a window manager that answers before the test
// looks, or only after). Nothing when the world does not stutter.
void stutterShareProcessors(pid_t pid);

// Between fork and exec in a child of the test process: gives the child every processor the
// test process had before it was pinned (the servers it starts are not the test's own process).
// Only async-signal-safe calls.
void unpinChild();

// The supervisor's entry point: the test program started again with this first argument.
inline constexpr const char* stutterSupervisorArgument = "--kestu-stutter-supervisor";
int runStutterSupervisor(int argc, char** argv);

} // namespace kestu::test
