// Shows one panel scene on the current X display over a busy backdrop and saves a picture of
// the screen around it, for people to look at:  panels_screenshots <scene> <file.png>
#include "panels/QueryInputController.h"
#include "panels/SessionMessageWindow.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>

using namespace kestu;

namespace {

// A stand-in for a meeting application behind the panels: stripes, colours and text, so that
// translucency and contrast show.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(40, 90, 160));
        gradient.setColorAt(1, QColor(230, 230, 235));
        p.fillRect(rect(), gradient);
        p.setPen(QColor(20, 20, 20));
        QFont font;
        font.setPixelSize(22);
        p.setFont(font);
        for (int y = 40; y < height(); y += 60)
            p.drawText(20, y, QStringLiteral("Quarterly planning call: budget, hiring, roadmap, risks and next steps"));
    }
};

QRect shoot(const QString& path, QRect area)
{
    QTest::qWait(400);
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.adjusted(-40, -40, 40, 40).intersected(screen->geometry());
    screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    return area;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: panels_screenshots <scene> <file.png>\n");
        return 2;
    }
    const QString scene = QString::fromUtf8(argv[1]);
    const QString path = QString::fromUtf8(argv[2]);

    Backdrop backdrop;
    backdrop.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    backdrop.show();
    (void)QTest::qWaitForWindowExposed(&backdrop);

    QueryInputController query;
    const std::map<QString, std::function<QRect()>> scenes = {
        {QStringLiteral("question-idle"),
         [&] {
             query.show(false, [](const SessionMessage&) {});
             (void)QTest::qWaitForWindowExposed(query.panel());
             return query.panel()->frameGeometry();
         }},
        {QStringLiteral("question-session"),
         [&] {
             query.show(true, [](const SessionMessage&) {});
             (void)QTest::qWaitForWindowExposed(query.panel());
             QTest::qWait(200);
             query.messageWindow()->editor()->insertPlainText(
                 QStringLiteral("Remember: the budget review moves to Thursday.\nAsk Dana about hiring."));
             return query.panel()->frameGeometry();
         }},
    };
    const auto found = scenes.find(scene);
    if (found == scenes.end()) {
        std::fprintf(stderr, "unknown scene\n");
        return 2;
    }
    shoot(path, found->second());
    return 0;
}
