/*
 * Shortens folder paths for display and runs a folder dialog that answers by signal. open()
 * receives the stored path, lets startFolder find an existing folder to begin in, and keeps the
 * dialog in m_dialog so that only one exists at a time.
 */
#include "menubar/FolderChooser.h"

#include "core/FileIO.h"

#include <QFileDialog>
#include <QFileInfo>

namespace kestu {

QString displayPath(const QString& path, const QString& home)
{
    QString prefix = home;
    // Trailing slashes go first, so that a home of "/home/al/" still matches: "/home/al/kb" is
    // then shown as "~/kb".
    while (prefix.size() > 1 && prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    // A home of "/" (or none) would turn every path into "~...".
    if (prefix.isEmpty() || prefix == QLatin1String("/"))
        return path;
    if (path == prefix)
        return QStringLiteral("~");
    if (path.startsWith(prefix + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(prefix.size());
    return path;
}

FolderChooser::FolderChooser(QWidget* owner)
    : QObject(owner)
    , m_owner(owner)
{
}

FolderChooser::~FolderChooser()
{
    // The dialog's parent is the owner's window, not this object, so it could otherwise stay open
    // after the chooser is gone.
    if (m_dialog) {
        m_dialog->hide();
        m_dialog->deleteLater();
    }
}

QFileDialog* FolderChooser::dialog() const
{
    return m_dialog;
}

QString FolderChooser::startFolder(const QString& currentPath)
{
    // A relative path is taken from the home folder, not from the process's working directory.
    QFileInfo folder(QDir::home(), FileIO::expandTilde(currentPath));
    QString candidate = QDir::cleanPath(folder.absoluteFilePath());
    // Climbs one level at a time: with only "/data" present, "/data/a/b" ends at "/data". A path
    // that is its own parent cannot be climbed further, and the home folder is used instead.
    while (!QFileInfo(candidate).isDir()) {
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            return QDir::homePath();
        candidate = parent;
    }
    return candidate;
}

void FolderChooser::open(const QString& currentPath)
{
    if (m_dialog) {
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(m_owner->window(), QStringLiteral("Select the knowledge base directory"),
                                   startFolder(currentPath));
    dialog->setObjectName(QStringLiteral("folderChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowModality(Qt::NonModal);
    // Closed, it deletes itself later: the next open() makes a new one.
    connect(dialog, &QDialog::finished, this, [this] { m_dialog = nullptr; });
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty())
            Q_EMIT chosen(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    });
    m_dialog = dialog;
    // Shown, never run: the window behind it stays usable.
    dialog->show();
}

} // namespace kestu
