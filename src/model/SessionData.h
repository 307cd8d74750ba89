#pragma once
#include "model/SessionSegment.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace kestu {

// The session record stored as "session.json". The counts are 0 or more in every record this
// system saves; a record made up for a folder without "session.json" holds -1 for a count whose
// file is there but was not counted.
struct SessionData {
    QUuid id;
    QDateTime startTime;
    std::optional<QDateTime> endTime;
    std::int64_t transcriptLineCount;
    std::int64_t cardCount;
    std::int64_t screenshotCount;
    std::optional<QString> displayName;
    QList<SessionSegment> segments; // oldest first

    SessionData(QUuid id, QDateTime startTime, std::optional<QDateTime> endTime, std::int64_t transcriptLineCount,
                std::int64_t cardCount, std::int64_t screenshotCount, std::optional<QString> displayName,
                QList<SessionSegment> segments);

    // The object of "session.json": "endTime" and "displayName" only when set. Reading throws
    // DecodeError; only "id" and "startTime" are required.
    nlohmann::json toJson() const;
    static SessionData fromJson(const nlohmann::json& object);
};

} // namespace kestu
