// Transcript panel figures, on an X display:  scripts/test-env build/bench/bench_transcript
// A list in a 400×500 panel fed with spoken-length lines (about 180 characters, wrapped over
// several rows), as a long meeting produces them.
#include "panels/TranscriptListModel.h"
#include "panels/TranscriptListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QDeadlineTimer>
#include <QWindow>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

using namespace kestu;

namespace {

TranscriptLine spokenLine(int i)
{
    static const QString texts[] = {
        QStringLiteral("So the budget review for this quarter moves to Thursday, and we still need to hire two "
                       "engineers before the roadmap deadline, which Dana said is tight but doable."),
        QStringLiteral("Right."),
        QStringLiteral("Can you send the numbers from last week? I think the projections were off by about ten "
                       "percent, mostly because the vendor contract renewed at the higher rate and nobody flagged it "
                       "in time for the forecast."),
    };
    return TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(i * 10),
                          i % 2 ? TranscriptLine::Speaker::remote : TranscriptLine::Speaker::local, texts[i % 3],
                          std::nullopt, std::nullopt);
}

QList<TranscriptLine> spokenLines(int count)
{
    QList<TranscriptLine> lines;
    for (int i = 0; i < count; ++i)
        lines.append(spokenLine(i));
    return lines;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void wait(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool showAndWait(QWidget& widget)
{
    widget.show();
    QDeadlineTimer deadline(5000);
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed())) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double ms(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// CPU time of this thread, which other programs on a busy machine do not inflate.
double cpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    // Appending one line to a 3,000-line transcript: insert, layout, scroll to the end, paint.
    {
        TranscriptListModel model;
        model.resetLines(spokenLines(3000));
        TranscriptListView view(model);
        view.resize(400, 500);
        if (!showAndWait(view))
            return 1;
        wait(300);
        std::vector<double> times, cpu;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = cpuMs();
            model.appendLine(spokenLine(3000 + i));
            QCoreApplication::processEvents(); // the deferred layout and the scroll start
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
            view.viewport()->repaint();
            times.push_back(ms(timer));
            cpu.push_back(cpuMs() - cpuStart);
            wait(250);
        }
        {
            std::vector<double> layouts, paints;
            for (int i = 0; i < 20; ++i) {
                QElapsedTimer t;
                t.start();
                view.doItemsLayout();
                layouts.push_back(ms(t));
                t.restart();
                view.viewport()->repaint();
                paints.push_back(ms(t));
            }
            std::printf("  layout of 3,000 rows: %.2f ms, paint: %.2f ms\n", median(layouts), median(paints));
        }
        std::printf("append to 3,000 lines (insert, layout, scroll, paint): median %.2f ms, worst %.2f ms; "
                    "CPU median %.2f ms (target < 5)\n",
                    median(times), *std::max_element(times.begin(), times.end()), median(cpu));
    }

    // Opening the panel's list on a resumed 10,000-line session, at its end.
    {
        const QList<TranscriptLine> lines = spokenLines(10000);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMs();
        TranscriptListModel model;
        model.resetLines(lines);
        TranscriptListView view(model);
        view.resize(400, 500);
        if (!showAndWait(view))
            return 1;
        QCoreApplication::processEvents();
        view.viewport()->repaint();
        const double open = ms(timer);
        const double openCpu = cpuMs() - cpuStart;
        const bool atEnd = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
        std::printf("open on 10,000 lines, at the end (%s): %.1f ms, CPU %.1f ms (target < 300)\n", atEnd ? "yes" : "NO",
                    open, openCpu);

        wait(1500); // background measuring ends
        std::vector<double> steps;
        for (int i = 0; i < 60; ++i) {
            QElapsedTimer step;
            step.start();
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() - 40);
            view.viewport()->repaint();
            steps.push_back(ms(step));
        }
        std::printf("scroll step at 10,000 lines: median %.2f ms, worst %.2f ms (target < 16)\n", median(steps),
                    *std::max_element(steps.begin(), steps.end()));
    }
    return 0;
}
