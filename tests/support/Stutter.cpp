#include "support/Stutter.h"

#include "support/ChildProcess.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kestu::test {

namespace {

// The rhythm: a pause of 20-200 ms after a gap of 100-500 ms, each program paused in about half
// of the pauses. A world paused most of the time hides races as well as a quiet one does: a
// window manager that is always late never activates a short-lived dialog, and a test that looks
// once at the focus that dialog takes then passes by luck. Some races need programs that are
// sometimes quick.
//
// Besides, the test process nudges the supervisor just before it sends input (keys, clicks, an
// assistive tool's press): each program is then paused with a higher chance, before the input
// arrives, so that input sent before its target is ready (a window not yet mapped or focused)
// goes astray on most runs. Not on all: a window manager that is sometimes quick finds other
// races. A nudge during a pause makes it last as long as a nudged one at least.
//
// After a nudge the window manager resumes 100-300 ms after the others. Resumed together, it has
// always mapped and focused a window that the input opened by the time the program under test
// answers the test's next question (which waits while the program is paused), so a test that
// sends its next input without waiting for that focus would pass; lagging, it has not.
constexpr int gapMinMs = 100, gapMaxMs = 500;
constexpr int pauseMinMs = 20, pauseMaxMs = 200;
constexpr int pickPercent = 50;
constexpr int nudgedPickPercent = 85;
constexpr int nudgedPauseMinMs = 100;   // outlasts the start of a tool such as xdotool
constexpr int lagMinMs = 100, lagMaxMs = 300;   // the window manager, resumed after the others

std::uint64_t mix(std::uint64_t x)
{
    // splitmix64's finaliser: neighbouring seeds draw unrelated rhythms.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint64_t drawFor(std::uint64_t seed, const QByteArray& name)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;   // FNV-1a
    for (const char c : name)
        hash = (hash ^ std::uint8_t(c)) * 0x100000001b3ull;
    return mix(seed ^ hash);
}

// What the test process shares with its supervisor: the file of the programs it may pause, one
// number a line, read and written under an exclusive lock on the file. A program leaves the list
// and is resumed in one step under that lock, so the supervisor cannot pause it after it left.
struct Targets {
    std::mutex mutex;
    QByteArray path;
    std::set<pid_t> held;
    std::set<pid_t> carryInput;   // written as "<pid> input"
    std::set<pid_t> lagging;      // written as "<pid> lag"
    bool on = false;
};

Targets& targets()
{
    static Targets t;
    return t;
}

ChildProcess& supervisor()
{
    static ChildProcess process;
    return process;
}

// The supervisor to nudge, once it is ready for nudges (before, one would end it), and the pipe
// its answers come on.
std::atomic<pid_t> nudgeTarget {0};
std::mutex nudgeMutex;
int answers = -1;

cpu_set_t unpinned;
cpu_set_t pinnedSet;
bool pinned = false;

// The listed programs; those that carry the test's input also into `carryInput` when given.
std::vector<pid_t> readList(int fd, std::set<pid_t>* carryInput = nullptr, std::set<pid_t>* lagging = nullptr)
{
    std::vector<pid_t> pids;
    std::string text;
    char buffer[512];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (const long pid = std::strtol(line.c_str(), nullptr, 10); pid > 0) {
            pids.push_back(pid_t(pid));
            if (carryInput && line.find(" input") != std::string::npos)
                carryInput->insert(pid_t(pid));
            if (lagging && line.find(" lag") != std::string::npos)
                lagging->insert(pid_t(pid));
        }
        start = end + 1;
    }
    return pids;
}

void writeList(int fd, const std::vector<pid_t>& pids, const std::set<pid_t>& carryInput, const std::set<pid_t>& lagging)
{
    std::string text;
    for (const pid_t pid : pids)
        text += std::to_string(pid) + (carryInput.count(pid) ? " input" : "") + (lagging.count(pid) ? " lag" : "") + "\n";
    if (::ftruncate(fd, 0) != 0)
        return;
    ::lseek(fd, 0, SEEK_SET);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            return;
        written += std::size_t(n);
    }
}

// Changes the list under the file's lock; `change` returns whether the pid was listed.
template<typename Change>
bool changeList(Change change)
{
    Targets& t = targets();
    std::lock_guard guard(t.mutex);
    if (!t.on)
        return false;
    const int fd = ::open(t.path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_EX);
    std::vector<pid_t> pids = readList(fd);
    const bool listed = change(pids, t.held);
    writeList(fd, pids, t.carryInput, t.lagging);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return listed;
}

bool removeFrom(std::vector<pid_t>& pids, pid_t pid)
{
    const auto it = std::find(pids.begin(), pids.end(), pid);
    if (it == pids.end())
        return false;
    pids.erase(it);
    return true;
}

// The supervisor's own state, read by its signal handler: what it paused and has not resumed.
constexpr int maxPaused = 64;
volatile sig_atomic_t pausedCount = 0;
volatile pid_t paused[maxPaused];

void resumeAllAndExit(int)
{
    for (int i = 0; i < pausedCount; ++i)
        ::kill(paused[i], SIGCONT);
    ::_exit(0);
}

// The supervisor's side of a nudge: SIGUSR1 from the test process, answered with a byte on the
// answer pipe once the supervisor paused what it chose (or chose to pause nothing).
volatile sig_atomic_t nudged = 0;
int answerPipe = -1;

void noteNudge(int)
{
    nudged = 1;
}

void answerNudge()
{
    if (!nudged)
        return;
    nudged = 0;
    [[maybe_unused]] const ssize_t n = ::write(answerPipe, "a", 1);
}

// Takes the list's lock, also when a nudge interrupts the wait for it.
void lockList(int fd)
{
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Resumes the paused programs still listed (one the test took out meanwhile it resumed itself, or
// holds still on purpose); those in `keep` stay paused.
void resumeListed(int fd, const std::set<pid_t>& keep)
{
    lockList(fd);
    const std::vector<pid_t> still = readList(fd);
    int kept = 0;
    for (int i = 0; i < pausedCount; ++i) {
        const pid_t pid = paused[i];
        if (keep.count(pid) > 0) {
            paused[kept] = pid;
            ++kept;
        } else if (std::find(still.begin(), still.end(), pid) != still.end()) {
            ::kill(pid, SIGCONT);
        }
    }
    pausedCount = kept;
    ::flock(fd, LOCK_UN);
}

timespec inMs(int ms)
{
    timespec at {};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += long(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// A gap: sleeps `ms`, or less when a nudge comes (true is returned then).
bool gap(int ms)
{
    const timespec until = inMs(ms);
    while (!nudged && ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return nudged;
}

// A pause: sleeps `ms`. A nudge meanwhile is answered at once, and the pause then lasts at least
// `nudgedMs` after it, as long as a nudged pause would.
void pause(int ms, int nudgedMs)
{
    timespec until = inMs(ms);
    for (;;) {
        if (nudged) {
            const timespec least = inMs(nudgedMs);
            if (least.tv_sec > until.tv_sec || (least.tv_sec == until.tv_sec && least.tv_nsec > until.tv_nsec))
                until = least;
            answerNudge();
        }
        if (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != EINTR)
            return;
    }
}

} // namespace

std::optional<std::uint64_t> stutterSeed()
{
    const QByteArray value = qgetenv("KESTU_TEST_STUTTER").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const std::uint64_t seed = value.toULongLong(&ok);
    return ok ? seed : drawFor(0, value);
}

bool startStutter(const QByteArray& testName, int processors)
{
    const std::optional<std::uint64_t> seed = stutterSeed();
    if (!seed)
        return true;
    const std::uint64_t draw = drawFor(*seed, testName);

    // Pinned before any other thread exists: threads started later inherit the main thread's set.
    CPU_ZERO(&unpinned);
    std::vector<int> allowed;
    if (::sched_getaffinity(0, sizeof unpinned, &unpinned) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &unpinned))
                allowed.push_back(cpu);
        }
    }
    QByteArray chosen;
    if (!allowed.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        const std::size_t count = std::clamp<std::size_t>(std::size_t(std::max(processors, 1)), 1, allowed.size());
        for (std::size_t i = 0; i < count; ++i) {
            const int cpu = allowed[(draw + i) % allowed.size()];
            CPU_SET(cpu, &set);
            chosen += (chosen.isEmpty() ? "" : ",") + QByteArray::number(cpu);
        }
        pinned = ::sched_setaffinity(0, sizeof set, &set) == 0;
        pinnedSet = set;
    }
    std::fprintf(stderr, "test world: stutter seed %llu (replay: KESTU_TEST_STUTTER=%llu with this test); "
                         "this test's draw %016llx, on processor %s\n",
                 static_cast<unsigned long long>(*seed), static_cast<unsigned long long>(*seed),
                 static_cast<unsigned long long>(draw), chosen.isEmpty() ? "(any)" : chosen.constData());

    Targets& t = targets();
    {
        std::lock_guard guard(t.mutex);
        t.path = qgetenv("XDG_RUNTIME_DIR") + "/stutter-targets";
        QFile::remove(QString::fromLocal8Bit(t.path));
        t.on = true;
    }
    // The answers' pipe: its writing end is left open across the supervisor's exec (this runs
    // before the process has other threads that could start programs meanwhile).
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    ::fcntl(pipe[1], F_SETFD, 0);
    const bool started = supervisor().start({"/proc/self/exe", stutterSupervisorArgument,
                                             QByteArray::number(qulonglong(draw)), t.path,
                                             QByteArray::number(::getpid()), QByteArray::number(pipe[1])},
                                            {}, true, true);
    ::close(pipe[1]);
    if (!started || supervisor().readLine(30000) != "ready") {
        ::close(pipe[0]);
        return false;
    }
    answers = pipe[0];
    nudgeTarget = supervisor().pid();
    return true;
}

void stutterNow()
{
    if (nudgeTarget <= 0)
        return;
    std::lock_guard guard(nudgeMutex);
    const pid_t pid = nudgeTarget;
    if (pid <= 0)
        return;
    // An answer left over from a nudge that was not waited out is dropped first.
    pollfd answer {answers, POLLIN, 0};
    char buffer[64];
    while (::poll(&answer, 1, 0) > 0 && ::read(answers, buffer, sizeof buffer) > 0) {
    }
    if (::kill(pid, SIGUSR1) == 0 && ::poll(&answer, 1, 1000) > 0)
        [[maybe_unused]] const ssize_t n = ::read(answers, buffer, 1);
}

void stopStutter()
{
    {
        std::lock_guard guard(nudgeMutex);
        nudgeTarget = 0;
        // TERM: the supervisor resumes what it paused, then ends.
        supervisor().stop();
        if (answers >= 0)
            ::close(answers);
        answers = -1;
    }
    Targets& t = targets();
    std::lock_guard guard(t.mutex);
    t.on = false;
}

void stutterTarget(pid_t pid, bool carriesInput, bool lagsAfterInput)
{
    if (pid <= 0)
        return;
    {
        std::lock_guard guard(targets().mutex);
        if (carriesInput)
            targets().carryInput.insert(pid);
        if (lagsAfterInput)
            targets().lagging.insert(pid);
    }
    changeList([pid](std::vector<pid_t>& pids, std::set<pid_t>&) {
        const bool listed = std::find(pids.begin(), pids.end(), pid) != pids.end();
        if (!listed)
            pids.push_back(pid);
        return listed;
    });
}

void stutterForget(pid_t pid)
{
    if (pid <= 0)
        return;
    changeList([pid](std::vector<pid_t>& pids, std::set<pid_t>& held) {
        held.erase(pid);
        const bool listed = removeFrom(pids, pid);
        if (listed)
            ::kill(pid, SIGCONT);   // under the lock: the supervisor cannot pause it again
        return listed;
    });
    std::lock_guard guard(targets().mutex);
    targets().carryInput.erase(pid);
    targets().lagging.erase(pid);
}

void stutterHold(pid_t pid)
{
    if (pid <= 0)
        return;
    changeList([pid](std::vector<pid_t>& pids, std::set<pid_t>& held) {
        const bool listed = removeFrom(pids, pid);
        if (listed) {
            held.insert(pid);
            // Paused by the supervisor right now, it would stay paused; the test pauses it itself.
            ::kill(pid, SIGCONT);
        }
        return listed;
    });
}

void stutterRelease(pid_t pid)
{
    changeList([pid](std::vector<pid_t>& pids, std::set<pid_t>& held) {
        if (held.erase(pid) == 0)
            return false;
        pids.push_back(pid);
        return true;
    });
}

void stutterShareProcessors(pid_t pid)
{
    if (pinned && pid > 0)
        ::sched_setaffinity(pid, sizeof pinnedSet, &pinnedSet);
}

void unpinChild()
{
    if (pinned)
        ::sched_setaffinity(0, sizeof unpinned, &unpinned);
}

int runStutterSupervisor(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    const std::uint64_t draw = std::strtoull(argv[2], nullptr, 10);
    const char* path = argv[3];
    const pid_t parent = pid_t(std::strtol(argv[4], nullptr, 10));
    answerPipe = int(std::strtol(argv[5], nullptr, 10));

    struct sigaction action {};
    action.sa_handler = resumeAllAndExit;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    struct sigaction nudge {};
    nudge.sa_handler = noteNudge;
    sigemptyset(&nudge.sa_mask);
    ::sigaction(SIGUSR1, &nudge, nullptr);
    // A test process that ended has closed the answers' pipe: a write then fails, it does not
    // end the supervisor before it resumed what it paused.
    ::signal(SIGPIPE, SIG_IGN);
    // Ready for nudges: the test process sends none before it has read this.
    if (::write(3, "ready\n", 6) != 6)
        return 2;
    ::close(3);

    std::mt19937_64 random(draw);
    const auto between = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    while (::getppid() == parent) {
        const bool now = gap(between(gapMinMs, gapMaxMs));
        const int pick = now ? nudgedPickPercent : pickPercent;
        const int pauseMs = between(now ? nudgedPauseMinMs : pauseMinMs, pauseMaxMs);
        const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            answerNudge();
            continue;
        }

        lockList(fd);
        std::set<pid_t> carryInput, lagging;
        std::vector<pid_t> listed = readList(fd, &carryInput, &lagging);
        // Input waits in the server that carries it as long as everything else there: paused
        // before input, it would delay all of it alike and change no order.
        if (now)
            std::erase_if(listed, [&](pid_t pid) { return carryInput.count(pid) > 0; });
        std::vector<pid_t> chosen;
        for (const pid_t pid : listed) {
            if (between(0, 99) < pick)
                chosen.push_back(pid);
        }
        if (chosen.empty() && !listed.empty())
            chosen.push_back(listed[std::size_t(between(0, int(listed.size()) - 1))]);
        for (const pid_t pid : chosen) {
            if (pausedCount >= maxPaused)
                break;
            // Noted before it is paused: a TERM in between resumes it.
            paused[pausedCount] = pid;
            pausedCount = pausedCount + 1;
            ::kill(pid, SIGSTOP);
        }
        ::flock(fd, LOCK_UN);
        answerNudge();

        pause(pauseMs, nudgedPauseMinMs);

        // After a nudge the window manager is resumed later than the others: it lags behind
        // the program under test after the input.
        resumeListed(fd, now ? lagging : std::set<pid_t> {});
        if (pausedCount > 0) {
            pause(between(lagMinMs, lagMaxMs), 0);
            resumeListed(fd, {});
        }
        ::close(fd);
    }
    resumeAllAndExit(0);
    return 0;
}

} // namespace kestu::test
