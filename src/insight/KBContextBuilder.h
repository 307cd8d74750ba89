#pragma once
#include "insight/KBDocument.h"

#include <QList>
#include <QString>

namespace kestu {

// Picks the knowledge-base documents that share words with a text and joins them, whole, into
// the one context block of a prompt. Purely lexical: lower-cased words of at least two
// characters, without stop words; a document scores the number of distinct words it shares
// with the query, and every document scoring at least 1 is returned, best first (equal scores
// keep the given order). Holds no state; safe from any thread.
class KBContextBuilder {
public:
    // "--- <filename> ---\n<content>" for each selected document, joined by "\n\n";
    // "" when nothing matches.
    QString selectContext(const QList<KBDocument>& documents, const QString& transcript) const;
};

} // namespace kestu
