// A small program that shows the overlay on the X display it is started on, for tests that
// need an X server of their own (a process binds to one display) and for screenshots.
//
// It plays the application state's part (FakeCardOwner).
// Commands, one per line on standard input; each answers one line on standard output:
//   state loading|listening|idle     flags, no cards                      -> ok
//   cards N                          N cards of every kind, newest last   -> ok
//   scene looks                      one card in each state               -> ok
//   backdrop COLOUR                  a window of that colour over the screen -> ok
//   show | hide                                                           -> ok
//   window                           the panel's X id and frame           -> <id> <x> <y> <w> <h>
//   cards-on-screen                  the built cards' frames on screen    -> <x> <y> <w> <h>;...
//   compositor                       translucent window?                  -> yes|no
//   material                         the cards' fill colour               -> #rrggbb
//   dismissed                        ids reported so far (count)          -> <n>
//   wait MS                          turn the event loop                  -> ok
//   grab PATH [X Y W H [ZOOM]]       screenshot of the screen as PNG      -> ok
//   quit
#include "panels/CardView.h"
#include "panels/HUDCardList.h"
#include "panels/HUDOverlayView.h"
#include "panels/HUDPanel.h"
#include "panels/HUDPanelController.h"
#include "platform/x11/X11Desktop.h"
#include "FakeCardOwner.h"
#include "support/TestXDisplay.h"

#include <QApplication>
#include <QScreen>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>

#include <unistd.h>

using namespace kestu;

namespace {

class Probe {
public:
    Probe()
        : m_owner(m_controller)
    {
    }

    QString run(const QString& line)
    {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        const QString argument = words.value(1);
        if (command == u"state") {
            m_owner.push({});
            m_controller.updateLoadingState(argument == u"loading");
            m_controller.updateSessionState(argument != u"idle");
        } else if (command == u"cards") {
            QList<InsightCard> cards;
            for (int i = 0; i < argument.toInt(); ++i)
                cards.append(sample(i));
            m_controller.updateSessionState(true);
            m_controller.updateLoadingState(false);
            m_owner.push(cards);
        } else if (command == u"scene" && argument == u"looks") {
            m_controller.updateSessionState(true);
            m_controller.updateLoadingState(false);
            m_owner.push(looks());
        } else if (command == u"backdrop") {
            // A window filling the screen below everything: a solid colour, or stripes.
            m_backdropClient = std::make_unique<test::TestXClient>(qgetenv("DISPLAY"));
            test::TestWindow backdrop;
            backdrop.title = QStringLiteral("Backdrop");
            backdrop.geometry = QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->geometry().size());
            backdrop.colour = QColor(argument);
            backdrop.type = "_NET_WM_WINDOW_TYPE_DESKTOP"; // undecorated, below every window
            m_backdrop = m_backdropClient->create(backdrop);
        } else if (command == u"show") {
            m_controller.show();
        } else if (command == u"hide") {
            m_controller.hide();
        } else if (command == u"window") {
            HUDPanel* panel = m_controller.panel();
            if (!panel)
                return QStringLiteral("none");
            const QPoint at = X11Desktop::rootPosition(panel->winId()).value_or(QPoint(-1, -1));
            return QStringLiteral("%1 %2 %3 %4 %5").arg(panel->winId()).arg(at.x()).arg(at.y()).arg(panel->width()).arg(
                panel->height());
        } else if (command == u"cards-on-screen") {
            HUDPanel* panel = m_controller.panel();
            if (!panel)
                return QStringLiteral("none");
            const QPoint at = X11Desktop::rootPosition(panel->winId()).value_or(QPoint());
            QStringList rects;
            for (CardView* card : panel->overlay()->cardList()->builtRows()) {
                const QRect r = card->cardRect().translated(card->mapTo(panel, QPoint()) + at);
                rects << QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
            }
            return rects.join(QLatin1Char(';'));
        } else if (command == u"compositor") {
            HUDPanel* panel = m_controller.panel();
            return panel && panel->isTranslucent() ? QStringLiteral("yes") : QStringLiteral("no");
        } else if (command == u"material") {
            return QGuiApplication::palette().color(QPalette::Window).name();
        } else if (command == u"dismissed") {
            return QString::number(m_owner.dismissals.size());
        } else if (command == u"wait") {
            QEventLoop loop;
            QTimer::singleShot(argument.toInt(), &loop, &QEventLoop::quit);
            loop.exec();
        } else if (command == u"grab") {
            test::TestXClient client(qgetenv("DISPLAY"));
            const QRect area = words.size() >= 6 ? QRect(words[2].toInt(), words[3].toInt(), words[4].toInt(), words[5].toInt())
                                                 : QRect();
            QImage shot = client.screenshot(area);
            if (words.size() == 7) // magnified, to judge edges
                shot = shot.scaled(shot.size() * words[6].toInt());
            if (!shot.save(argument))
                return QStringLiteral("error");
        } else if (command == u"quit") {
            QCoreApplication::quit();
        } else {
            return QStringLiteral("unknown command");
        }
        return QStringLiteral("ok");
    }

private:
    static InsightCard sample(int i)
    {
        static const InsightCard::Source sources[] = {InsightCard::Source::proactive, InsightCard::Source::adHoc,
                                                      InsightCard::Source::error};
        return InsightCard(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(-(30 - i)),
                           QStringLiteral("Card %1: follow up on the budget review").arg(i + 1),
                           QStringLiteral("Anna will send the revised numbers by **Friday**.\n- Check the Q3 line\n"
                                          "- Ask about *travel* costs"),
                           sources[i % 3], {}, false, false);
    }

    static QList<InsightCard> looks()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Unpinned cards stay for two minutes after their time.
        auto card = [&](int secondsAgo, const char* title, const char* body, InsightCard::Source source, bool pinned) {
            return InsightCard(QUuid::createUuid(), now.addSecs(-secondsAgo), QString::fromUtf8(title),
                               QString::fromUtf8(body), source, {}, false, pinned);
        };
        using S = InsightCard::Source;
        return {
            card(600, "Could not reach the language model",
                 "The network connection failed. Cards will resume when it is back.", S::error, true),
            card(420, "Pinned: decision on the launch date",
                 "The team agreed to launch on **March 3**.\n- Marketing needs the final copy by Feb 20\n"
                 "- Support training the week before",
                 S::proactive, true),
            card(100, "Microphone capture stopped", "The input device was disconnected. Choose another microphone.",
                 S::error, false),
            card(90, "What is our current churn rate?",
                 "Monthly churn was **2.1 %** in Q3, down from 2.6 %.\n\n```sql\nselect month, churn\n  from metrics;\n```\n"
                 "Source: [dashboard](https://example.com/churn)",
                 S::adHoc, false),
            card(20,
                 "A very long title that goes on and on about the quarterly planning meeting and its many "
                 "follow-up items so that it needs more than two lines",
                 "Unpinned card with a long title; the title stops after two lines with an ellipsis.\n"
                 "* _Owner_: Sam\n* ~~Old deadline~~ new deadline: `2024-05-01`",
                 S::proactive, false),
        };
    }

    HUDPanelController m_controller;
    std::unique_ptr<test::TestXClient> m_backdropClient;
    std::uint32_t m_backdrop = 0;
    test::FakeCardOwner m_owner;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Probe probe;
    // Commands run one after the other, also when one turns the event loop ("wait") while
    // more input arrives; the end of the input quits after the last command.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray pending;
    bool ended = false;
    bool busy = false;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            ended = true;
        } else {
            pending.append(buffer, n);
        }
        if (busy)
            return;
        busy = true;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            std::cout << probe.run(line).toStdString() << std::endl;
        }
        busy = false;
        if (ended)
            QCoreApplication::quit();
    });
    std::cout << "ready" << std::endl;
    return app.exec();
}
