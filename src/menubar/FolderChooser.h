#pragma once
// Choosing the knowledge-base folder, shared by the settings window and the setup wizard.
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>

class QFileDialog;
class QWidget;

namespace kestu {

// A folder path as shown to the user: the home folder itself, or a path inside it, with "~" in
// place of the home folder's path. A path that only shares the first letters ("/home/alice"
// with home "/home/al") is shown unchanged. Display only: what is stored stays as it is.
QString displayPath(const QString& path, const QString& home = QDir::homePath());

// A non-modal folder dialog titled "Select the knowledge base directory". It opens at the
// current folder (a leading "~" expanded), or at its nearest existing parent; a second open()
// while it shows raises it. A completed choice is reported as a clean absolute path; a cancelled
// one reports nothing.
class FolderChooser : public QObject {
    Q_OBJECT
public:
    // Belongs to `owner`; the dialog stays above the owner's window and closes when the owner goes.
    explicit FolderChooser(QWidget* owner);
    ~FolderChooser() override;

    void open(const QString& currentPath);
    // The open dialog, if any.
    QFileDialog* dialog() const;

    // The folder the dialog starts in for a stored path.
    static QString startFolder(const QString& currentPath);

Q_SIGNALS:
    void chosen(const QString& absolutePath);

private:
    QWidget* m_owner;
    QPointer<QFileDialog> m_dialog;
};

} // namespace kestu
