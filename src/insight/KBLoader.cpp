#include "insight/KBLoader.h"

#include "core/FileIO.h"
#include "core/TextDecoding.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace kestu {

namespace {

// Depth first: a folder's contents follow the folder itself, before its next sibling.
void walk(const QString& folder, const QString& relativePrefix, QList<KBDocument>& documents)
{
    // Without QDir::Hidden, names starting with "." are left out (and such folders not entered).
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = relativePrefix + info.fileName();
        if (info.isDir()) {
            // A linked folder is not entered: the walk stays inside the tree and cannot loop.
            if (!info.isSymLink())
                walk(info.filePath(), relative + QLatin1Char('/'), documents);
            continue;
        }
        if (info.suffix() != QLatin1String("md"))
            continue;
        if (std::optional<QString> text = TextDecoding::readUtf8File(info.filePath()))
            documents.append(KBDocument{relative, std::move(*text)});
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
    walk(m_basePath, QString(), documents);
    return documents;
}

} // namespace kestu
