#include "menubar/MenubarTestSupport.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QImage>
#include <QProcess>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kestu::test {

AccessibleReading readAccessible(QWidget* widget)
{
    AccessibleReading reading;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible)
        return reading;
    reading.role = int(accessible->role());
    reading.name = accessible->text(QAccessible::Name);
    if (QAccessibleTextInterface* text = accessible->textInterface())
        reading.text = text->text(0, text->characterCount());
    return reading;
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, int ms)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(ms))
        return run;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, ms)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.output = process.readAll();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QRect xGeometry(const QWidget* window)
{
    return testDisplay().frame(std::uint32_t(window->winId()));
}

int managedWindowsTitled(const QString& title)
{
    const QList<ManagedWindow> windows = testDisplay().managedWindows();
    return int(std::count_if(windows.cbegin(), windows.cend(),
                             [&](const ManagedWindow& w) { return w.title == title; }));
}

bool waitUntilActive(const QWidget* window, int ms)
{
    // Qt learns it from an event of its own, a moment after the X server has it.
    return waitUntil([window] {
        return testDisplay().isActive(std::uint32_t(window->winId())) && window->isActiveWindow();
    }, ms);
}

QColor inkColour(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background = image.pixelColor(0, 0);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                + std::abs(c.blue() - background.blue());
            if (distance < 90)
                continue;
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

} // namespace kestu::test
