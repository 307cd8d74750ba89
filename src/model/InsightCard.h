#pragma once
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>

#include <optional>

namespace kestu {

// One card of the overlay and of the card history. Cards are told apart by `id` alone.
struct InsightCard {
    enum class Source { proactive, adHoc, error };

    QUuid id;
    QDateTime timestamp;
    QString title;
    QString body;
    Source source;
    QString signalDescription; // empty for answers and error cards
    bool isDismissed;
    bool isPinned;

    InsightCard(QUuid id, QDateTime timestamp, QString title, QString body, Source source, QString signalDescription,
                bool isDismissed, bool isPinned);

    // Derived values of a source.
    static QString rawValue(Source source);                             // "proactive", "adHoc", "error"
    static std::optional<Source> sourceFromRawValue(const QString& raw); // nothing outside the table
    static QString iconName(Source source);                             // symbol name, e.g. "sparkles"
    static QColor displayColor(Source source);

    // The stored JSON object with all eight keys. Reading throws DecodeError.
    nlohmann::json toJson() const;
    static InsightCard fromJson(const nlohmann::json& object);
};

} // namespace kestu
