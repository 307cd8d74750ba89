// Kestu: a real-time meeting assistant that lives in the system tray.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

QIcon trayIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(250, 184, 18));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(8, 8, 48, 48));
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestu"));
    QApplication::setApplicationVersion(QStringLiteral(KESTU_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    QSystemTrayIcon tray(trayIcon());
    tray.setToolTip(QStringLiteral("Kestu"));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit Kestu"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();

    return app.exec();
}
