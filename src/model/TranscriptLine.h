#pragma once
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>

#include <optional>

namespace kestu {

class LocaleDateFormatter;

// One line of the live transcript. Lines are told apart by `id` alone; only id, timestamp,
// speaker and text are stored.
struct TranscriptLine {
    enum class Speaker { local, remote, userTyped, card };

    QUuid id;
    QDateTime timestamp;
    Speaker speaker;
    QString text;                             // replaceable
    std::optional<QByteArray> screenshotData; // JPEG bytes of a "[Screenshot captured]" line
    std::optional<QUuid> linkedCardId;        // replaceable; the card a `card` line stands for

    TranscriptLine(QUuid id, QDateTime timestamp, Speaker speaker, QString text,
                   std::optional<QByteArray> screenshotData, std::optional<QUuid> linkedCardId);

    // The time as "HH:mm:ss" in the user's time zone and locale, by the shared `timeFormatter()`.
    QString timestampString() const;
    // The one process-wide "HH:mm:ss" formatter, made on first use.
    static const LocaleDateFormatter& timeFormatter();

    // Derived values of a speaker.
    static QString rawValue(Speaker speaker);                            // "local", "remote", "userTyped", "card"
    static std::optional<Speaker> speakerFromRawValue(const QString& raw); // nothing outside the table
    static QString displayLabel(Speaker speaker);                        // "LOCAL", "REMOTE", "OFFLINE", "CARD"
    static QString icon(Speaker speaker);                                // symbol name, e.g. "mic"
    static QColor color(Speaker speaker);

    // The stored JSON object ("id", "speaker", "text", "timestamp"). Reading throws DecodeError;
    // the read line has no screenshot and no card link, whatever the object holds.
    nlohmann::json toJson() const;
    static TranscriptLine fromJson(const nlohmann::json& object);
};

} // namespace kestu
