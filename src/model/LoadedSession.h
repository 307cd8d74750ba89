#pragma once
#include "model/InsightCard.h"
#include "model/SessionData.h"
#include "model/SessionMemory.h"
#include "model/TranscriptLine.h"

#include <QList>

namespace kestu {

// A session read back from its folder for resuming (made by SessionManager::loadSession).
struct LoadedSession {
    QList<TranscriptLine> transcriptLines; // file order, screenshot bytes given back
    QList<InsightCard> cards;              // file order; empty when the card file is missing or unreadable
    SessionMemory sessionMemory;           // the empty memory when its file is missing or unreadable
    SessionData metadata;
};

} // namespace kestu
