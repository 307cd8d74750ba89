#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace kestu {

// The running memory a detection cycle carries to the next. Every field is settable; the
// default value is the empty memory of a new session.
struct SessionMemory {
    // The most window screenshots that wait for (and are sent with) one detection cycle.
    static constexpr int maxScreenshotsPerCycle = 5;

    QString brief;
    QStringList pinnedFacts;
    QStringList newFacts;
    std::int64_t lastEvaluatedLineIndex = 0;
    std::optional<QDateTime> lastCardFiredAt;

    SessionMemory() = default;

    // The stored object of "session_memory.json"; every key is optional when reading, and
    // "lastCardFiredAt" is written only when set. Reading throws DecodeError.
    nlohmann::json toJson() const;
    static SessionMemory fromJson(const nlohmann::json& object);
};

} // namespace kestu
