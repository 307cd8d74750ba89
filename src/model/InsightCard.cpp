/*
 * Maps a card's source to its stored text, symbol name and colour, and converts whole cards to and
 * from JSON. Reading is strict about the first five keys and uses defaults for the last three. The
 * stored text of a source goes through rawValue() in both directions, so writing and reading
 * cannot drift apart.
 */
#include "model/InsightCard.h"

#include "core/DecodeError.h"
#include "core/JsonCoding.h"
#include "model/StandardColors.h"

namespace kestu {

using namespace JsonCoding;

InsightCard::InsightCard(QUuid id, QDateTime timestamp, QString title, QString body, Source source,
                         QString signalDescription, bool isDismissed, bool isPinned)
    : id(id)
    , timestamp(std::move(timestamp))
    , title(std::move(title))
    , body(std::move(body))
    , source(source)
    , signalDescription(std::move(signalDescription))
    , isDismissed(isDismissed)
    , isPinned(isPinned)
{
}

// These texts end up in stored card files. Changing one makes cards saved with the old text fail
// in fromJson().
QString InsightCard::rawValue(Source source)
{
    switch (source) {
    case Source::proactive: return QStringLiteral("proactive");
    case Source::adHoc: return QStringLiteral("adHoc");
    case Source::error: return QStringLiteral("error");
    }
    // Reached just for a value outside the enumeration. The switch has no default case, so a
    // compiler can warn when a new source is not handled.
    return {};
}

std::optional<InsightCard::Source> InsightCard::sourceFromRawValue(const QString& raw)
{
    // A new source must be added to this list too, or toJson() would write a text that fromJson()
    // refuses. The comparison is case-sensitive: "adhoc" matches nothing.
    for (Source source : {Source::proactive, Source::adHoc, Source::error}) {
        if (raw == rawValue(source))
            return source;
    }
    return std::nullopt;
}

QString InsightCard::iconName(Source source)
{
    switch (source) {
    case Source::proactive: return QStringLiteral("sparkles");
    case Source::adHoc: return QStringLiteral("questionmark.circle");
    case Source::error: return QStringLiteral("exclamationmark.triangle");
    }
    return {};
}

QColor InsightCard::displayColor(Source source)
{
    switch (source) {
    case Source::proactive: return StandardColors::blue();
    case Source::adHoc: return StandardColors::orange();
    case Source::error: return StandardColors::red();
    }
    return {};
}

nlohmann::json InsightCard::toJson() const
{
    return Json{
        {"id", uuidText(id)},
        {"timestamp", dateText(timestamp)},
        {"title", utf8(title)},
        {"body", utf8(body)},
        {"source", utf8(rawValue(source))},
        {"signalDescription", utf8(signalDescription)},
        {"isDismissed", isDismissed},
        {"isPinned", isPinned},
    };
}

InsightCard InsightCard::fromJson(const nlohmann::json& object)
{
    requireObject(object, "card");
    const QUuid id = requiredUuid(object, "id");
    QDateTime timestamp = requiredDate(object, "timestamp");
    QString title = requiredString(object, "title");
    QString body = requiredString(object, "body");
    const QString raw = requiredString(object, "source");
    const auto source = sourceFromRawValue(raw);
    // An unknown source is refused, not replaced by a default. When a list of cards is decoded,
    // this exception ends the whole list.
    if (!source)
        throw DecodeError(DecodeError::Code::unknownValue, QStringLiteral("source: ") + raw);
    // A card without the last three keys still loads, with an empty description and neither
    // dismissed nor pinned.
    QString signalDescription = optionalString(object, "signalDescription").value_or(QString());
    const bool isDismissed = optionalBool(object, "isDismissed", false);
    const bool isPinned = optionalBool(object, "isPinned", false);
    return InsightCard(id, std::move(timestamp), std::move(title), std::move(body), *source,
                       std::move(signalDescription), isDismissed, isPinned);
}

} // namespace kestu
