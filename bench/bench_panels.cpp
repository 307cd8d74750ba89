// Heads-up overlay figures, on an X display with a window manager:
//   scripts/test-env build/bench/bench_panels
// 1. With 50 cards shown, one more card with a 2 000-character Markdown body is pushed and
//    shown: parse, layout and first paint (the window repainted, the new card drawn in full).
// 2. Parsing hostile card bodies (blocks and inline styling of every line), at sizes that show
//    the time grows linearly.
// 3. A resumed session's 300 cards, all older than two minutes, pushed at once: each is
//    reported as it comes on screen and dismissed (the whole list pushed again each time, as
//    the application does), until none is left. The longest single step of the UI thread.
#include "panels/CardMarkdown.h"
#include "panels/CardView.h"
#include "panels/HUDCardList.h"
#include "panels/HUDOverlayView.h"
#include "panels/HUDPanel.h"
#include "panels/HUDPanelController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kestu;

namespace {

void turn(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

InsightCard card(const QString& title, const QString& body, int secondsAgo)
{
    return InsightCard(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(-secondsAgo), title, body,
                       InsightCard::Source::proactive, {}, false, false);
}

QString markdownBody(int size)
{
    const QString pieces[] = {
        QStringLiteral("The **budget** for Q3 was *revised* after the `finance` review; see [the sheet](https://example.com/q3).\n"),
        QStringLiteral("- Anna sends the ~~old~~ new numbers by Friday\n"),
        QStringLiteral("* Check the travel line and the _hosting_ costs\n"),
        QStringLiteral("```\nselect month, total from costs;\n```\n"),
        QStringLiteral("\n"),
    };
    QString body;
    for (int i = 0; body.size() < size; ++i)
        body += pieces[i % 5];
    return body.left(size);
}

// CPU time of this thread in milliseconds (the machine may be busy with other work).
double cpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The application state's part: dismissed cards are marked and the list pushed again.
struct Owner {
    HUDPanelController& controller;
    QList<InsightCard> cards;
    int reports = 0;

    void wire()
    {
        controller.setOnDismiss([this](const QUuid& id) {
            ++reports;
            for (InsightCard& c : cards)
                if (c.id == id)
                    c.isDismissed = true;
            controller.updateCards(cards);
        });
    }
};

void pushAndShow()
{
    HUDPanelController controller;
    Owner owner {controller};
    owner.wire();
    for (int i = 0; i < 50; ++i)
        owner.cards.append(card(QStringLiteral("Card %1 about the quarterly plan").arg(i), markdownBody(300), 30));
    controller.updateSessionState(true);
    controller.updateCards(owner.cards);
    controller.show();
    turn(1500);

    std::vector<double> times, cpu;
    for (int round = 0; round < 21; ++round) {
        owner.cards.append(card(QStringLiteral("New card %1 with a long body").arg(round), markdownBody(2000), 1));
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = cpuMs();
        controller.updateCards(owner.cards);
        // Layout, then the window's paint (its update request is a posted event). The new card
        // enters fully transparent, so it is drawn once more on its own, as its entrance does.
        QCoreApplication::sendPostedEvents();
        CardView* top = controller.panel()->overlay()->cardList()->builtRows().first();
        const QPixmap drawn = top->grab();
        times.push_back(clock.nsecsElapsed() / 1e6);
        cpu.push_back(cpuMs() - cpu0);
        if (drawn.isNull() || top->card().title != owner.cards.last().title)
            std::printf("  (the new card was not drawn)\n");
        turn(300);
    }
    std::printf("Push one more card (2 000-character body) onto 50 and show it: median %.2f ms (cpu %.2f), "
                "max %.2f ms (target under 16 ms)\n",
                median(times), median(cpu), *std::max_element(times.begin(), times.end()));
}

void parseHostile()
{
    struct Body {
        const char* name;
        std::function<QString(int)> make;
    };
    const Body bodies[] = {
        {"nested emphasis", [](int n) { return QString(n / 2, u'*') + QString(n / 2, u'_'); }},
        {"unclosed brackets and parentheses", [](int n) { return QStringLiteral("[a](").repeated(n / 4); }},
        {"nested links", [](int n) {
             return QString(n / 20, u'[') + QStringLiteral("x](https://a.b)").repeated(n / 20);
         }},
        {"backquote runs", [](int n) {
             QString s;
             for (int i = 1; s.size() < n; ++i)
                 s += QString(i % 50 + 1, u'`') + u'a';
             return s;
         }},
        {"alternating markers", [](int n) { return QStringLiteral("*_~~`[").repeated(n / 6); }},
        {"one long word", [](int n) { return QString(n, u'w'); }},
        {"Markdown lines", [](int n) { return markdownBody(n); }},
    };
    double worst100 = 0;
    for (const Body& body : bodies) {
        std::printf("  %-34s", body.name);
        for (int size : {25000, 50000, 100000, 200000}) {
            const QString text = body.make(size);
            std::vector<double> times, cpu;
            for (int round = 0; round < 5; ++round) {
                QElapsedTimer clock;
                clock.start();
                const double cpu0 = cpuMs();
                int runs = 0;
                for (const CardMarkdown::Block& block : CardMarkdown::blocks(text))
                    runs += int(CardMarkdown::parsedText(block.text).size());
                times.push_back(clock.nsecsElapsed() / 1e6);
                cpu.push_back(cpuMs() - cpu0);
                if (runs < 0)
                    std::printf("?");
            }
            const double t = median(times);
            if (size == 100000)
                worst100 = std::max(worst100, t);
            std::printf("  %3d KB %7.2f ms (cpu %6.2f)", size / 1000, t, median(cpu));
        }
        std::printf("\n");
    }
    std::printf("Parse a 100 KB hostile body: worst %.2f ms (target under 20 ms)\n", worst100);
}

void resumedPush()
{
    HUDPanelController controller;
    Owner owner {controller};
    owner.wire();
    controller.updateSessionState(true);
    controller.show();
    turn(500);
    for (int i = 0; i < 300; ++i)
        owner.cards.append(card(QStringLiteral("Resumed card %1").arg(i), markdownBody(400), 600 - i));

    // A timer that fires on every turn of the event loop: the gap between two firings is the
    // longest step the UI thread took.
    double longest = 0, longestCpu = 0, cpuAtBeat = cpuMs();
    int reportsAtBeat = 0, longestReports = 0;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double step = beat.nsecsElapsed() / 1e6;
        if (step > longest) {
            longest = step;
            longestCpu = cpuMs() - cpuAtBeat;
            longestReports = owner.reports - reportsAtBeat;
        }
        beat.restart();
        cpuAtBeat = cpuMs();
        reportsAtBeat = owner.reports;
    });
    QElapsedTimer total;
    total.start();
    QElapsedTimer push;
    push.start();
    controller.updateCards(owner.cards);
    const double first = push.nsecsElapsed() / 1e6;
    beat.start();
    heartbeat.start();
    QDeadlineTimer deadline(60000);
    while (!controller.cardStore().cards().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    heartbeat.stop();
    std::printf("Resumed push of 300 cards older than 120 s: the push %.2f ms, longest later UI-thread step %.2f ms "
                "(cpu %.2f, %d reports in it) (target under 100 ms); all %d reported and gone in %.2f s\n",
                first, longest, longestCpu, longestReports, owner.reports, total.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(); // push, parse or resume
    if (only.isEmpty() || only == u"push")
        pushAndShow();
    if (only.isEmpty() || only == u"parse")
        parseHostile();
    if (only.isEmpty() || only == u"resume")
        resumedPush();
    return 0;
}
