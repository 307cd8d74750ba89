#include "insight/KBLoader.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "core/TextDecoding.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace kestu {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Depth first: a folder's contents follow the folder itself, before its next sibling. Paths are
// the file system's own bytes throughout, so names that are not UTF-8 are walked and read like
// any other; only the document's name is decoded for display (bad bytes show as U+FFFD).
void walk(const QByteArray& folder, const QString& relativePrefix, QList<KBDocument>& documents)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        // Hidden entries (and "." and "..") are left out; hidden folders are not entered.
        if (name.startsWith('.'))
            continue;
        const QByteArray path = folder + '/' + name;
        const QString relative = relativePrefix + QString::fromUtf8(name);
        struct stat target {};
        if (::stat(path.constData(), &target) == 0 && S_ISDIR(target.st_mode)) {
            // A linked folder is not entered: the walk stays inside the tree and cannot loop.
            struct stat self {};
            if (::lstat(path.constData(), &self) == 0 && !S_ISLNK(self.st_mode))
                walk(path, relative + QLatin1Char('/'), documents);
            continue;
        }
        if (!name.endsWith(".md"))
            continue;
        try {
            if (std::optional<QString> text = TextDecoding::strictUtf8(FileIO::readAllNative(path)))
                documents.append(KBDocument{relative, std::move(*text)});
        } catch (const Error& error) {
            // Unreadable (no permission, not a regular file): skipped.
            qCWarning(lcApp).noquote() << "knowledge base file skipped:" << error.what();
        }
    }
}

} // namespace

KBLoader::KBLoader(const QString& basePath)
    : m_basePath(FileIO::expandTilde(basePath))
{
}

QList<KBDocument> KBLoader::loadFiles() const
{
    QList<KBDocument> documents;
    // The folder itself may be a link; only links met during the walk are not followed.
    if (m_basePath.isEmpty() || !QFileInfo(m_basePath).isDir())
        return documents;
    walk(QFile::encodeName(m_basePath), QString(), documents);
    return documents;
}

} // namespace kestu
