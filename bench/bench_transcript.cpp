// Transcript panel figures, on an X display:  scripts/test-env build/bench/bench_transcript
// The panel at its default 400×500 over an application state fed with spoken-length lines
// (up to about 200 characters, wrapped over several rows), as a long meeting produces them.
// Each figure gives the wall time and, as the machine may be busy, the UI thread's CPU time.
#include "app/AppState.h"
#include "panels/CardHistoryView.h"
#include "panels/HUDPanelController.h"
#include "panels/QueryInputController.h"
#include "panels/TranscriptListModel.h"
#include "panels/TranscriptListView.h"
#include "panels/TranscriptPanelController.h"
#include "panels/TranscriptView.h"

#include <QListView>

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

// The index alone decides text, speaker and time offset: i = 4 gives "Right." (4 % 3 = 1), the
// local speaker (even) and a time 40 s ahead of now. Three texts against two speakers repeat after
// six lines, so both speakers get short and long lines.
TranscriptLine spokenLine(int i)
{
    // Being static, the strings are built on the first call and then reused, so a line made inside
    // a timed section does not pay for building them again.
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

// Indexes run from 0 to count - 1, so a caller that appends further lines continues with
// spokenLine(count) to keep the pattern and the 10-second spacing unbroken.
QList<TranscriptLine> spokenLines(int count)
{
    QList<TranscriptLine> lines;
    for (int i = 0; i < count; ++i)
        lines.append(spokenLine(i));
    return lines;
}

// Gives the settings factory an object to return whose show() does nothing, so no settings window
// can appear among the measured ones.
class NoSettingsWindow final : public SettingsWindowControllerProtocol {
public:
    void show() override {}
};

// The application state with the real panels (no settings window: it takes no part here).
std::unique_ptr<AppState> makeState()
{
    // The factory for the transcript panel must keep making a TranscriptPanelController: main()
    // casts the state's panel to that type with static_cast, which checks nothing at run time.
    AppStateConfig config;
    config.panels.makeOverlay = [] { return std::make_unique<HUDPanelController>(); };
    config.panels.makeQueryInput = [] { return std::make_unique<QueryInputController>(); };
    config.panels.makeTranscriptPanel = [] { return std::make_unique<TranscriptPanelController>(); };
    config.panels.makeSettingsWindow = [](HotkeyManager&) { return std::make_unique<NoSettingsWindow>(); };
    return std::make_unique<AppState>(std::move(config));
}

// Takes a copy because sorting would lose the order of the runs, which main() still needs to name
// the worst pin. The list must not be empty. An even count yields the upper of the two middle
// values: with 30 times it is index 15, the 16th smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Keeps the event loop turning instead of sleeping, so that timers, animations and deferred work
// of the panel go on during the pause. Each pass handles pending events for up to about 5 ms
// before the deadline is checked again.
void wait(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// show() returns before the window is on screen, so this handles events until the window system
// reports it exposed. The window handle is tested first because a widget has none until its native
// window is made. After 5 s it gives up and returns false, and main() ends with status 1.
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

// Reads nanoseconds to keep fractions of a millisecond, which elapsed() would cut off: 2,340,000
// ns gives 2.34.
double ms(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// CPU time of this thread, which other programs on a busy machine do not inflate.
double cpuMs()
{
    // The clock belongs to the calling thread, so both readings of a difference must come from the
    // same thread. Work done in other threads or in the X server does not show in it. A reading of
    // 2 s and 500,000,000 ns becomes 2500 ms.
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

// Each block builds its own state and panel, so the 3,000-line run leaves nothing behind for the
// 10,000-line one. The targets are just printed beside the figures: missing one does not change
// the exit status, while a panel that never gets exposed does.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    // Appending one line to a 3,000-line transcript: the state's row signal, the list's insert,
    // layout, the start of the scroll to the end and the paint.
    {
        std::unique_ptr<AppState> state = makeState();
        state->setTranscriptLines(spokenLines(3000));
        auto& controller = static_cast<TranscriptPanelController&>(state->transcriptPanelController());
        controller.show(*state);
        if (!showAndWait(*controller.panel()))
            return 1;
        TranscriptListView* view = controller.panel()->findChild<TranscriptView*>()->transcriptList();
        // Lets the work left over from opening the panel finish, so that the first append is not
        // charged for it.
        wait(1500);
        std::vector<double> times, cpu;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = cpuMs();
            // Indexes go on from 3000, which makes 20 of the 30 appended lines long and 10 of them
            // "Right.".
            state->appendTranscriptLine(spokenLine(3000 + i));
            QCoreApplication::processEvents(); // the deferred layout and the scroll's start
            // repaint() paints before it returns, whereas update() would just schedule it, so the
            // cost of painting falls inside the timed span.
            view->viewport()->repaint();
            times.push_back(ms(timer));
            cpu.push_back(cpuMs() - cpuStart);
            // Comes after both readings, so the later animation frames are not counted, and the
            // next append starts from a list at rest.
            wait(250); // the scroll animation runs out
        }
        std::printf("append to 3,000 lines (insert, layout, scroll, paint): median %.2f ms, worst %.2f ms; "
                    "CPU median %.2f ms (target < 5)\n",
                    median(times), *std::max_element(times.begin(), times.end()), median(cpu));
        // Nothing changes between these repaints, so they show what painting alone contributes to
        // the append figure above.
        std::vector<double> frames;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer frame;
            frame.start();
            view->viewport()->repaint();
            frames.push_back(ms(frame));
        }
        std::printf("  one frame of the list (paint of the visible rows): median %.2f ms\n", median(frames));
        controller.hide();
    }

    // Opening the panel on a resumed 10,000-line session (with 300 cards), at its end; then
    // scrolling it, and pinning a card from the history.
    {
        std::unique_ptr<AppState> state = makeState();
        QList<InsightCard> cards;
        for (int i = 0; i < 300; ++i)
            cards.append(InsightCard(QUuid::createUuid(), QDateTime::currentDateTime(), QStringLiteral("Card %1").arg(i),
                                     QStringLiteral("Body"), InsightCard::Source::proactive, QString(), i % 3 == 0, false));
        state->setActiveCards(cards);
        state->setTranscriptLines(spokenLines(10000));
        auto& controller = static_cast<TranscriptPanelController&>(state->transcriptPanelController());

        // Starts after the cards and lines are in the state, so filling it is left out, while all
        // that show() does with them is counted, as is the wait until the window is exposed.
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMs();
        controller.show(*state);
        QWidget* panel = controller.panel();
        if (!showAndWait(*panel))
            return 1;
        QCoreApplication::processEvents();
        auto* view = panel->findChild<TranscriptView*>();
        TranscriptListView* list = view->transcriptList();
        list->viewport()->repaint();
        // Both readings are taken before the scroll bar check, which therefore adds nothing to
        // them.
        const double open = ms(timer);
        const double openCpu = cpuMs() - cpuStart;
        // Tells whether the panel really opened at its last line. A "NO" in the output means the
        // time was measured for another position and cannot be compared with other runs.
        const bool atEnd = list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
        std::printf("open the panel on 10,000 lines and 300 cards, at the end (%s): %.1f ms, CPU %.1f ms (target < 300)\n",
                    atEnd ? "yes" : "NO", open, openCpu);

        wait(2000); // background measuring of the rows out of view ends
        std::vector<double> steps, stepsCpu;
        for (int i = 0; i < 60; ++i) {
            QElapsedTimer step;
            step.start();
            const double stepCpu = cpuMs();
            // Moves up from the end, 60 steps of 40 px or 2,400 px in all, so rows that were out
            // of view keep coming in. setValue() stops at the minimum by itself.
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - 40);
            list->viewport()->repaint();
            steps.push_back(ms(step));
            stepsCpu.push_back(cpuMs() - stepCpu);
        }
        std::printf("scroll step (40 px) at 10,000 lines: median %.2f ms, worst %.2f ms; CPU median %.2f ms, worst %.2f ms "
                    "(target < 16)\n",
                    median(steps), *std::max_element(steps.begin(), steps.end()), median(stepsCpu),
                    *std::max_element(stepsCpu.begin(), stepsCpu.end()));

        QListView* history = view->cardHistory()->list();
        std::vector<double> pins, pinsCpu;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer pin;
            pin.start();
            const double pinCpu = cpuMs();
            // The indexes 0, 7, 14 up to 133 stay within the 300 cards and never repeat, so no
            // toggle undoes an earlier one.
            state->togglePinCard(cards[i * 7].id);
            // Runs the updates the toggle has queued, so that they count as part of the pin; both
            // lists are then painted at once for the same reason.
            QCoreApplication::processEvents();
            history->viewport()->repaint();
            list->viewport()->repaint();
            pins.push_back(ms(pin));
            pinsCpu.push_back(cpuMs() - pinCpu);
        }
        // Kept as an iterator because its distance from the start picks the CPU time of the same
        // pin; the two lists are filled in step for this. The printed number counts from 1, so
        // index 0 appears as pin 1, the one the closing note explains. The worst CPU time at the
        // end may belong to a different pin.
        const auto worst = std::max_element(pins.begin(), pins.end());
        std::printf("pin with 300 cards (state, overlay store, history, transcript): median %.2f ms, worst %.2f ms "
                    "(pin %d, CPU %.2f ms); CPU median %.2f ms, worst %.2f ms (target < 16)\n",
                    median(pins), *worst, int(worst - pins.begin()) + 1, pinsCpu[worst - pins.begin()], median(pinsCpu),
                    *std::max_element(pinsCpu.begin(), pinsCpu.end()));
        std::printf("  (pin 1 brings a dismissed card back: the overlay's window is made and shown)\n");
        controller.hide();
    }
    return 0;
}
