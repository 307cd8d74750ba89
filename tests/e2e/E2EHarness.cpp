#include "E2EHarness.h"

#include "WhisperTestModel.h"
#include "support/ChildProcess.h"
#include "support/SpeechSynthesis.h"
#include "support/Stutter.h"
#include "support/TestSupport.h"
#include "support/TestInput.h"
#include "support/TestXDisplay.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QTime>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/types.h>

namespace kestu::e2e {

namespace {

using nlohmann::json;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A child started this way ends with the test program, also when CTest kills the program on
// a timeout: a program left running would hold the single-instance lock of the next scenario.
// It runs on every processor, also when a stuttering world pinned the test program to one.
void endWithParent(QProcess& process)
{
    process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        test::unpinChild();
    });
}

// Starts the accessibility bus unless the session bus has one; why it is not there, or nothing.
QString startAccessibilityBus(test::ChildProcess& bus)
{
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected() || !session.interface())
        return QStringLiteral("there is no session bus: ") + session.lastError().message();
    const QString name = QStringLiteral("org.a11y.Bus");
    if (!session.interface()->isServiceRegistered(name)) {
        const QByteArray launcher = "/usr/libexec/at-spi-bus-launcher";
        if (!bus.start({launcher, "--launch-immediately"}, {}, false, true))
            return QStringLiteral("%1 could not be started").arg(QString::fromUtf8(launcher));
        const auto registered = [&] { return session.interface()->isServiceRegistered(name).value(); };
        test::waitUntil([&] { return registered() || !bus.isRunning(); });
        if (!registered())
            return bus.isRunning() ? QStringLiteral("%1 did not appear on the session bus").arg(name)
                                   : QStringLiteral("%1 ended before its bus appeared").arg(QString::fromUtf8(launcher));
    }
    const QDBusReply<QString> address = QDBusInterface(name, QStringLiteral("/org/a11y/bus"), name, session)
                                            .call(QStringLiteral("GetAddress"));
    if (!address.isValid() || address.value().isEmpty())
        return QStringLiteral("%1 gives no address: %2").arg(name, address.error().message());
    return {};
}

// The accessibility bus and this process's connection to it, made for the first scenario and
// kept until the process ends: the library connects once per process and never again once
// its bus has gone, so a bus stopped with one scenario would leave the next one blind. The
// bus's launcher ends with the test process; the bus and registry it started end with it.
// Without the bus there is no tree, and the problem says why.
struct Accessibility {
    AccessibleTree* tree = nullptr;
    QString problem;
};

const Accessibility& accessibility()
{
    static test::ChildProcess bus;
    static const Accessibility made = [] {
        Accessibility a;
        a.problem = startAccessibilityBus(bus);
        // Never deleted: its listener is called until the connection goes with the process.
        if (a.problem.isEmpty())
            a.tree = new AccessibleTree;
        return a;
    }();
    return made;
}

void stopProcess(QProcess* process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        test::stutterForget(pid_t(process->processId()));
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    delete process;
}

} // namespace

E2EHarness::E2EHarness()
    : m_tree(accessibility().tree)   // the bus and the tree's listeners: before the program starts
{
    // A scenario reads the program through the accessibility bus: without it, it fails here with
    // the reason, and launch() refuses to start the program.
    if (!m_tree) {
        ADD_FAILURE() << "The accessibility bus is not there: " << accessibility().problem.toStdString();
        return;
    }
    m_tree->clearPopups();
}

E2EHarness::~E2EHarness()
{
    stopProcess(m_app);
    for (auto it = m_helpers.rbegin(); it != m_helpers.rend(); ++it)
        stopProcess(*it);
    // What the bus last told of the program's popups is not the next scenario's.
    if (m_tree)
        m_tree->clearPopups();
}

void E2EHarness::writeSettings(const json& values) const
{
    const QString path = configHome() + QStringLiteral("/Kestu/settings.json");
    json settings = json::parse(readFile(path).toStdString(), nullptr, false);
    if (!settings.is_object())
        settings = json::object();
    settings.update(values);
    writeFile(path, QByteArray::fromStdString(settings.dump(2)));
}

QProcess* E2EHarness::startHelper(const QString& program, const QStringList& arguments)
{
    auto* process = new QProcess;
    endWithParent(*process);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    if (!process->waitForStarted(5000)) {
        delete process;
        return nullptr;
    }
    m_helpers.push_back(process);
    return process;
}

bool E2EHarness::startLanguageModel(const json& script)
{
    setScript(script);
    const QString portFile = m_work.filePath(QStringLiteral("converse.port"));
    if (!startHelper(QStringLiteral(KESTU_FAKE_CONVERSE_BINARY),
                     {QStringLiteral("--script"), m_work.filePath(QStringLiteral("converse.json")),
                      QStringLiteral("--log"), m_work.filePath(QStringLiteral("converse.log")),
                      QStringLiteral("--port-file"), portFile}))
        return false;
    if (!waitFor([&] { return !readFile(portFile).trimmed().isEmpty(); }))
        return false;
    const QString port = QString::fromUtf8(readFile(portFile).trimmed());
    // The fake server checks signatures made with the test suite's fixed keys.
    writeFile(home() + QStringLiteral("/.aws/credentials"),
              "[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY\n");
    writeFile(home() + QStringLiteral("/.aws/config"), "[default]\nregion = us-east-1\n");
    m_languageModelUrl = QStringLiteral("http://127.0.0.1:") + port;
    return true;
}

void E2EHarness::setScript(const json& script) const
{
    const QString path = m_work.filePath(QStringLiteral("converse.json"));
    const QString staged = path + QStringLiteral(".new");
    writeFile(staged, QByteArray::fromStdString(script.dump(2)));
    QFile::remove(path);
    QFile::rename(staged, path);
}

std::vector<json> E2EHarness::languageModelRequests() const
{
    std::vector<json> requests;
    for (const QByteArray& line : readFile(m_work.filePath(QStringLiteral("converse.log"))).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        json request = json::parse(line.toStdString(), nullptr, false);
        if (!request.is_discarded())
            requests.push_back(std::move(request));
    }
    return requests;
}

WhisperTestModelDims E2EHarness::speakingModel()
{
    WhisperTestModelDims dims;
    dims.nAudioState = 4;   // the least a decoder with a spoken word takes
    dims.spokenToken = 274;
    return dims;
}

bool E2EHarness::serveSpeechModel(const WhisperTestModelDims& dims)
{
    const QString path = m_work.filePath(QStringLiteral("ggml-tiny.bin"));
    std::string error;
    if (!writeWhisperTestModel(path.toStdString(), dims, 1234, &error))
        return false;
    m_modelServer = std::make_unique<test::LocalHttpServer>();
    m_modelServer->serveFile(QStringLiteral("/models/ggml-tiny.bin"), readFile(path));
    return true;
}

int E2EHarness::speechModelDownloads() const
{
    return m_modelServer ? m_modelServer->requestCount(QStringLiteral("/models/ggml-tiny.bin")) : 0;
}

bool E2EHarness::startTrayHost()
{
    QProcess* tray = startHelper(QStringLiteral("trayer"),
                                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                  QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
                                  QStringLiteral("true"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true"),
                                  QStringLiteral("--expand"), QStringLiteral("true"), QStringLiteral("--tint"),
                                  QStringLiteral("0x404040"), QStringLiteral("--transparent"), QStringLiteral("true"),
                                  QStringLiteral("--alpha"), QStringLiteral("0")});
    // The program looks for a tray when it starts: ready once the tray owns its selection.
    m_trayHost = tray && waitFor([] { return test::testDisplay().selectionOwner("_NET_SYSTEM_TRAY_S0") != 0; });
    return m_trayHost;
}

bool E2EHarness::startCompositor()
{
    QProcess* compositor = startHelper(QStringLiteral("xcompmgr"), {});
    return compositor && waitFor([] { return test::testDisplay().selectionOwner("_NET_WM_CM_S0") != 0; });
}

bool E2EHarness::launch(const QProcessEnvironment& extra)
{
    stopProcess(m_app);
    m_app = nullptr;
    if (!m_tree)
        return false;   // no accessibility bus, reported when the harness was made
    m_tree->clearPopups();
    m_output.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    env.remove(QStringLiteral("AWS_CONFIG_FILE"));
    env.remove(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"));
    env.remove(QStringLiteral("AWS_PROFILE"));
    if (!m_languageModelUrl.isEmpty())
        env.insert(QStringLiteral("AWS_ENDPOINT_URL_BEDROCK_RUNTIME"), m_languageModelUrl);
    if (m_modelServer)
        env.insert(QStringLiteral("KESTU_WHISPER_MODEL_URL"), m_modelServer->url(QStringLiteral("/models")).toString());
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));

    m_app = new QProcess;
    endWithParent(*m_app);
    m_app->setProgram(QStringLiteral(KESTU_APP_BINARY));
    m_app->setProcessEnvironment(env);
    m_app->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_app, &QProcess::readyRead, m_app, [this] {
        const QByteArray chunk = m_app->readAll();
        m_output += QString::fromUtf8(chunk);
        fwrite(chunk.constData(), 1, chunk.size(), stderr);
    });
    m_app->start();
    if (!m_app->waitForStarted(5000))
        return false;
    // A stuttering world pauses the program at random too; it is forgotten once it has ended.
    const pid_t started = pid_t(m_app->processId());
    test::stutterTarget(started);
    QObject::connect(m_app, &QProcess::finished, m_app, [started] { test::stutterForget(started); });
    return waitFor([this] { return !app().isNull(); });
}

bool E2EHarness::isRunning() const
{
    return m_app && m_app->state() == QProcess::Running;
}

qint64 E2EHarness::pid() const
{
    return m_app ? m_app->processId() : 0;
}

int E2EHarness::terminate(int signal, int ms)
{
    if (!isRunning())
        return -1;
    ::kill(static_cast<pid_t>(m_app->processId()), signal);
    return waitForExit(ms);
}

int E2EHarness::waitForExit(int ms)
{
    if (!m_app)
        return -1;
    if (!waitFor([this] { return m_app->state() == QProcess::NotRunning; }, ms))
        return -1;
    return m_app->exitStatus() == QProcess::NormalExit ? m_app->exitCode() : -1;
}

QString E2EHarness::output() const
{
    return m_output;
}

Accessible E2EHarness::app() const
{
    // The running program's: the registry still lists an ended one for a moment.
    const qint64 running = pid();
    return running ? m_tree->application(QStringLiteral("kestu"), running) : Accessible();
}

Accessible E2EHarness::programWindow(const QString& name) const
{
    const qint64 running = pid();
    return running ? m_tree->window(QStringLiteral("kestu"), name, running) : Accessible();
}

Accessible E2EHarness::waitForWindow(const QString& name, int ms)
{
    Accessible found;
    waitFor([&] {
        found = programWindow(name);
        return !found.isNull();
    }, ms);
    return found;
}

bool E2EHarness::waitFor(const std::function<bool()>& condition, int ms)
{
    return test::waitUntil(condition, ms);
}

bool E2EHarness::xdotool(const QStringList& arguments)
{
    return test::xdotool(arguments);
}

QString E2EHarness::screenshot(const QString& name)
{
    const QString folder = QStringLiteral(KESTU_E2E_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(path))
        return {};
    return path;
}

namespace {

// Where X shows the program's launcher button (its only 36x36 window named "Kestu"): the
// centre, or nothing while it is not shown.
std::optional<QPoint> launcherCentre()
{
    for (const test::ManagedWindow& window : test::testDisplay().managedWindows()) {
        if (!window.viewable || window.title != QLatin1String("Kestu"))
            continue;
        const QRect frame = test::testDisplay().frame(window.id);
        if (frame.size() == QSize(36, 36))
            return frame.center();
    }
    return std::nullopt;
}

// What the popover's session button reads: "Getting ready" with dots while the speech model
// loads. A press on it closes the popover.
const QStringList& sessionButtonLabels()
{
    static const QStringList labels {QStringLiteral("Start New Session"), QStringLiteral("Stop Session"),
                                     QStringLiteral("Resume Session"), QStringLiteral("Getting ready")};
    return labels;
}

int remaining(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

} // namespace

bool E2EHarness::clickLauncher(int ms)
{
    return !popover().isNull() || clickUntilPopoverShows(QDeadlineTimer(ms));
}

Accessible E2EHarness::popover() const
{
    for (const Accessible& popup : m_tree->popups()) {
        const Accessible button = popup.find([](const Accessible& node) {
            if (node.role() != QLatin1String("push button"))
                return false;
            const QString name = node.name();
            const QStringList& labels = sessionButtonLabels();
            return std::any_of(labels.cbegin(), labels.cend(), [&](const QString& l) { return name.startsWith(l); });
        });
        if (button)
            return popup;
    }
    return {};
}

bool E2EHarness::pressSessionButton(const QString& from, const QString& to, int ms)
{
    // The press closes the popover; what the button reads next shows once it is open again.
    const QDeadlineTimer deadline(ms);
    return pressInPopover(from, ms) && !popoverButton(to, true, deadline).isNull();
}

QString E2EHarness::describeAll() const
{
    QString out = describe(app());
    for (const Accessible& popup : m_tree->popups())
        out += QStringLiteral("popup:\n") + describe(popup);
    return out;
}

int E2EHarness::transcriptRowCount(const QString& source) const
{
    const Accessible panel = programWindow(QStringLiteral("Transcript"));
    if (!panel)
        return -1;
    const QString label = QLatin1Char(' ') + source + QLatin1Char(' ');
    return int(panel.findAll([&](const Accessible& node) {
        return node.role() == QLatin1String("list item") && node.name().contains(label);
    }).size());
}

QStringList E2EHarness::texts(const Accessible& root)
{
    QStringList found;
    root.findAll([&](const Accessible& node) {
        const QString name = node.name();
        const QString text = node.text();
        if (!name.isEmpty())
            found << name;
        if (!text.isEmpty() && text != name)
            found << text;
        return false;
    });
    return found;
}

QString E2EHarness::describe(const Accessible& root)
{
    QString out;
    std::function<void(const Accessible&, int)> walk = [&](const Accessible& node, int depth) {
        out += QString(depth * 2, QLatin1Char(' ')) + QLatin1Char('[') + node.role() + QStringLiteral("] \"")
            + node.name() + QLatin1Char('"');
        const QString text = node.text();
        if (!text.isEmpty() && text != node.name())
            out += QStringLiteral(" text=\"") + text.left(200) + QLatin1Char('"');
        if (!node.showing())
            out += QStringLiteral(" (hidden)");
        out += QLatin1Char('\n');
        for (const Accessible& child : node.children())
            walk(child, depth + 1);
    };
    if (root)
        walk(root, 0);
    return out;
}

QStringList E2EHarness::sessionFolders() const
{
    QStringList folders;
    const QDir base(sessionsFolder());
    for (const QString& name : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << base.filePath(name);
    return folders;
}

bool E2EHarness::startSessionManager()
{
    // xsm starts the programs of its startup file with SESSION_MANAGER set: the one program
    // here writes it down for the test.
    const QString addressFile = m_work.filePath(QStringLiteral("session-manager-address"));
    const QString reporter = m_work.filePath(QStringLiteral("report-session-manager.sh"));
    writeFile(reporter, "#!/bin/sh\nprintf '%s' \"$SESSION_MANAGER\" > \"" + addressFile.toUtf8() + ".new\" && mv \""
                            + addressFile.toUtf8() + ".new\" \"" + addressFile.toUtf8() + "\"\n");
    QFile::setPermissions(reporter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(home() + QStringLiteral("/.xsmstartup"), reporter.toUtf8() + '\n');

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());   // its sessions and ICE authority file
    env.remove(QStringLiteral("SESSION_MANAGER"));
    env.remove(QStringLiteral("ICEAUTHORITY"));
    env.remove(QStringLiteral("SM_SAVE_DIR"));
    auto* xsm = new QProcess;
    xsm->setProgram(QStringLiteral("xsm"));
    xsm->setProcessEnvironment(env);
    xsm->setProcessChannelMode(QProcess::ForwardedChannels);
    xsm->start();
    if (!xsm->waitForStarted(5000)) {
        delete xsm;
        return false;
    }
    m_helpers.push_back(xsm);
    m_sessionManager = xsm;
    if (!waitFor([&] { return !readFile(addressFile).isEmpty(); }))
        return false;
    m_sessionManagerAddress = QString::fromUtf8(readFile(addressFile));
    return true;
}

bool E2EHarness::logout()
{
    if (!m_sessionManager || m_sessionManager->state() != QProcess::Running)
        return false;
    return ::kill(static_cast<pid_t>(m_sessionManager->processId()), SIGTERM) == 0;
}

bool E2EHarness::sessionManagerEnded(int ms)
{
    return m_sessionManager && waitFor([this] { return m_sessionManager->state() == QProcess::NotRunning; }, ms);
}

bool E2EHarness::speak(const QString& sink, const QString& text)
{
    const QString wav = QDir::temp().filePath(QStringLiteral("kestu-e2e-%1.wav").arg(QCoreApplication::applicationPid()));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text});
    if (!waitFor([&] { return espeak.state() == QProcess::NotRunning; }, 30000) || espeak.exitCode() != 0)
        return false;
    // The event loop keeps turning while the speech plays: the program under test may be
    // downloading from this process meanwhile.
    QProcess play;
    play.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, wav});
    const bool played = waitFor([&] { return play.state() == QProcess::NotRunning; }, 120000)
        && play.exitStatus() == QProcess::NormalExit && play.exitCode() == 0;
    QFile::remove(wav);
    return played;
}

Accessible E2EHarness::findShowing(const std::function<bool(const Accessible&)>& match) const
{
    for (const Accessible& window : app().children()) {
        if (!window.showing())
            continue;
        if (Accessible found = window.find(match))
            return found;
    }
    for (const Accessible& popup : m_tree->popups()) {
        if (Accessible found = popup.find(match))
            return found;
    }
    return {};
}

Accessible E2EHarness::waitForShowing(const QString& role, const QString& name, int ms) const
{
    Accessible found;
    waitFor([&] {
        found = findShowing([&](const Accessible& node) { return (role.isEmpty() || node.role() == role) && node.name() == name; });
        return !found.isNull();
    }, ms);
    return found;
}

bool E2EHarness::activateWindow(const QString& title, int ms)
{
    // The accessibility bus may tell of a window before the window manager has mapped it.
    QDeadlineTimer deadline(ms);
    const std::uint32_t window =
        test::testDisplay().waitForWindow([&](const test::ManagedWindow& w) { return w.title == title; }, ms);
    return window && test::testDisplay().activate(window, int(std::max<qint64>(deadline.remainingTime(), 0)));
}

namespace {

// Whether the node or one below it has the keyboard focus.
bool holdsFocus(const Accessible& node)
{
    return node && !node.find([](const Accessible& n) { return n.focused(); }).isNull();
}

} // namespace

bool E2EHarness::key(const QString& keys, const Accessible& focus, int ms)
{
    if (!waitFor([&] { return holdsFocus(focus); }, ms))
        return false;
    return shortcut(keys);
}

bool E2EHarness::shortcut(const QString& keys)
{
    QStringList arguments = {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
    arguments += keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return xdotool(arguments);
}

Accessible E2EHarness::focusedTextField() const
{
    return findShowing([](const Accessible& node) {
        return node.role() == QLatin1String("text") && node.focused();
    });
}

bool E2EHarness::typeInWindowOpenedBy(const QString& keys, const QString& text, int ms) const
{
    return shortcut(keys) && waitFor([&] { return !focusedTextField().isNull(); }, ms)
        && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool E2EHarness::clickProgramAt(QPoint position, qint64 pid, int ms)
{
    // Clicked as soon as the window there is the program's (windowAt moves the pointer there).
    test::TestXClient& display = test::testDisplay();
    return pid > 0 && waitFor([&] {
        if (display.windowPid(display.windowAt(position)) != std::optional<std::uint32_t>(std::uint32_t(pid)))
            return false;
        display.click(position);
        return true;
    }, ms);
}

bool E2EHarness::click(const Accessible& node, int ms) const
{
    const QRect box = node.extents();
    return !box.isEmpty() && clickProgramAt(box.center(), pid(), ms);
}

std::unique_ptr<QProcess> E2EHarness::startSpeaking(const QString& sink, const QString& text)
{
    static int count = 0;
    const QString wav = m_work.filePath(QStringLiteral("speech-%1.wav").arg(++count));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text});
    if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0)
        return nullptr;
    auto play = std::make_unique<QProcess>();
    play->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, wav});
    if (!play->waitForStarted(5000))
        return nullptr;
    return play;
}

bool E2EHarness::clickTrayIcon()
{
    // The tray grows to the icon's size once the program's icon has docked; grown past the
    // screen's edge, it is moved back a moment later. Clicked where it is once all on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QRect tray;
    const bool docked = waitFor([&] {
        for (const test::ManagedWindow& window : test::testDisplay().managedWindows()) {
            if (window.viewable && window.className.compare("trayer", Qt::CaseInsensitive) == 0)
                tray = test::testDisplay().frame(window.id);
        }
        return tray.width() >= 16 && tray.height() >= 16 && screen.contains(tray);
    });
    if (!docked)
        return false;
    // The tray holds only this program's icon.
    return clickProgramAt(tray.center(), pid(), 20000);
}

bool E2EHarness::clickIcon(const QDeadlineTimer& deadline)
{
    if (m_trayHost)
        return clickTrayIcon();
    // X knows where the launcher really is: the window manager may move a tool window from
    // where the program asked.
    std::optional<QPoint> centre;
    if (!waitFor([&] { return (centre = launcherCentre()).has_value(); }, remaining(deadline)))
        return false;
    return clickProgramAt(*centre, pid(), remaining(deadline));
}

bool E2EHarness::clickUntilPopoverShows(const QDeadlineTimer& deadline)
{
    // A user clicks again when a click opened nothing: it may have come while the program was
    // busy, or while the icon holds off the click that follows the one which closed the
    // popover. Each wait is longer than the last, so that a popover the bus tells of late is
    // not closed again by the next click.
    const auto shows = [this] { return !popover().isNull(); };
    int wait = 2000;
    while (!shows()) {
        if (deadline.hasExpired() || !clickIcon(deadline))
            return false;
        waitFor(shows, int(std::min<qint64>(wait, remaining(deadline))));
        wait = std::min(wait * 2, 16000);
    }
    return true;
}

Accessible E2EHarness::popoverButton(const QString& name, bool enabled, const QDeadlineTimer& deadline)
{
    const auto ready = [&](const Accessible& button) { return button && (!enabled || button.enabled()); };
    for (;;) {
        // Clicked open only once the bus tells it is closed: a click on the icon while it shows
        // closes it.
        if (popover().isNull() && !clickUntilPopoverShows(deadline))
            return {};
        // It may close meanwhile (a window of the session takes the focus): it is opened again.
        Accessible button;
        bool closed = false;
        waitFor([&] {
            const Accessible shown = popover();
            closed = shown.isNull();
            button = closed ? Accessible() : shown.findByName(QStringLiteral("push button"), name);
            return closed || ready(button);
        }, remaining(deadline));
        if (!closed || deadline.hasExpired())
            return ready(button) ? button : Accessible();
    }
}

bool E2EHarness::isPopoverOpen() const
{
    return !popover().isNull();
}

bool E2EHarness::openPopover(const QString& buttonName, int ms)
{
    return !popoverButton(buttonName, false, QDeadlineTimer(ms)).isNull();
}

void E2EHarness::closePopover()
{
    // The popover takes the keyboard while it shows (it grabs it, whatever has the focus in it)
    // from the moment the window system maps it, which the bus may tell of a little before: a
    // user presses Escape again when the first press closed nothing.
    const QDeadlineTimer deadline(20000);
    while (isPopoverOpen() && !deadline.hasExpired()) {
        shortcut(QStringLiteral("Escape"));
        waitFor([this] { return !isPopoverOpen(); }, int(std::min<qint64>(2000, remaining(deadline))));
    }
}

bool E2EHarness::pressInPopover(const QString& buttonName, int ms)
{
    const QDeadlineTimer deadline(ms);
    const Accessible button = popoverButton(buttonName, true, deadline);
    if (!button || !button.press())
        return false;
    // The session button closes the popover; the bus tells so a moment after the program, and
    // the next step may depend on it: a click on the icon while it still shows closes it.
    const QStringList& labels = sessionButtonLabels();
    if (std::find(labels.cbegin(), labels.cend(), buttonName) != labels.cend())
        return waitFor([this] { return popover().isNull(); }, remaining(deadline));
    return true;
}

QStringList E2EHarness::transcriptRows() const
{
    QStringList rows;
    const Accessible panel = programWindow(QStringLiteral("Transcript"));
    for (const Accessible& row : panel.findAll([](const Accessible& node) { return node.role() == QLatin1String("list item"); }))
        rows.append(row.name());
    return rows;
}

void E2EHarness::note(const QString& step)
{
    std::fprintf(stderr, "e2e %s: %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))),
                 qPrintable(step));
    std::fflush(stderr);
}

} // namespace kestu::e2e
