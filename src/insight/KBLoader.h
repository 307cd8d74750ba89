#pragma once
#include "core/AppPaths.h"
#include "insight/KBDocument.h"

#include <QList>
#include <QString>

namespace kestu {

// Reads every ".md" file below a knowledge-base folder into memory. Nothing is cached: each
// loadFiles() walks the folder anew. Runs on the caller's thread.
class KBLoader {
public:
    static constexpr const char* defaultPath = AppPaths::knowledgeBaseSetting;

    // A leading "~" is expanded; nothing is read or created.
    explicit KBLoader(const QString& basePath);

    QString basePath() const { return m_basePath; }

    // Every file below the folder whose extension is exactly "md", depth first (within a folder
    // in the order the file system lists it). Hidden entries are left out and hidden folders not
    // entered; folders reached through a symbolic link are not entered either, so a link loop
    // cannot trap the walk (a linked file is read). Names need not be UTF-8: such a file is
    // read all the same and its name shows U+FFFD for the bytes that are not. A file that is
    // not a regular file or cannot be read as UTF-8 is skipped. A missing folder gives no
    // documents. Reports no error.
    QList<KBDocument> loadFiles() const;

private:
    QString m_basePath;
};

} // namespace kestu
