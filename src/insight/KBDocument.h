#pragma once
#include <QString>

namespace kestu {

// One knowledge-base file: its path relative to the knowledge-base folder ("sub/notes.md")
// and its whole text.
struct KBDocument {
    QString filename;
    QString content;
};

} // namespace kestu
