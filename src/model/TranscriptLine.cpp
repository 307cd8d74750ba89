/*
 * Turns a transcript line into the texts, symbols and colours shown for it, and into stored JSON
 * and back. The text from rawValue links the speaker enum to the JSON: toJson writes it, and
 * fromJson hands it to speakerFromRawValue, which searches the same table. Reading checks the
 * object and its fields before it builds a line, so bad input ends in a thrown error and not in a
 * half-filled line.
 */
#include "model/TranscriptLine.h"

#include "core/DecodeError.h"
#include "core/JsonCoding.h"
#include "model/StandardColors.h"
#include "core/LocaleDateFormatter.h"

namespace kestu {

using namespace JsonCoding;

TranscriptLine::TranscriptLine(QUuid id, QDateTime timestamp, Speaker speaker, QString text,
                               std::optional<QByteArray> screenshotData, std::optional<QUuid> linkedCardId)
    : id(id)
    , timestamp(std::move(timestamp))
    , speaker(speaker)
    , text(std::move(text))
    , screenshotData(std::move(screenshotData))
    , linkedCardId(linkedCardId)
{
}

const LocaleDateFormatter& TranscriptLine::timeFormatter()
{
    static const LocaleDateFormatter formatter(QStringLiteral("HH:mm:ss"));
    return formatter;
}

QString TranscriptLine::timestampString() const { return timeFormatter().format(timestamp); }

QString TranscriptLine::rawValue(Speaker speaker)
{
    // There is no default case, so a compiler can warn when a new speaker is left out. A value
    // outside the enum falls through to a null string.
    switch (speaker) {
    case Speaker::local: return QStringLiteral("local");
    case Speaker::remote: return QStringLiteral("remote");
    case Speaker::userTyped: return QStringLiteral("userTyped");
    case Speaker::card: return QStringLiteral("card");
    }
    return {};
}

// Looks the text up by comparing it with rawValue of each listed speaker, so the two directions
// cannot disagree. The match is case-sensitive: "remote" is found, "Remote" is not. A new speaker
// must join this list too, or its stored lines fail to load.
std::optional<TranscriptLine::Speaker> TranscriptLine::speakerFromRawValue(const QString& raw)
{
    for (Speaker speaker : {Speaker::local, Speaker::remote, Speaker::userTyped, Speaker::card}) {
        if (raw == rawValue(speaker))
            return speaker;
    }
    return std::nullopt;
}

QString TranscriptLine::displayLabel(Speaker speaker)
{
    switch (speaker) {
    case Speaker::local: return QStringLiteral("LOCAL");
    case Speaker::remote: return QStringLiteral("REMOTE");
    case Speaker::userTyped: return QStringLiteral("OFFLINE");
    case Speaker::card: return QStringLiteral("CARD");
    }
    return {};
}

QString TranscriptLine::icon(Speaker speaker)
{
    switch (speaker) {
    case Speaker::local: return QStringLiteral("mic");
    case Speaker::remote: return QStringLiteral("speaker.wave.2");
    case Speaker::userTyped: return QStringLiteral("keyboard");
    case Speaker::card: return QStringLiteral("lightbulb.fill");
    }
    return {};
}

QColor TranscriptLine::color(Speaker speaker)
{
    switch (speaker) {
    case Speaker::local: return StandardColors::orange();
    case Speaker::remote: return StandardColors::blue();
    case Speaker::userTyped: {
        QColor purple = StandardColors::purple();
        purple.setAlphaF(0.7f);
        return purple;
    }
    // About (250, 184, 18) in 8-bit terms, an amber that is not one of the StandardColors.
    case Speaker::card: return QColor::fromRgbF(0.98f, 0.72f, 0.07f, 1.0f);
    }
    return {};
}

nlohmann::json TranscriptLine::toJson() const
{
    return Json{
        {"id", uuidText(id)},
        {"timestamp", dateText(timestamp)},
        {"speaker", utf8(rawValue(speaker))},
        {"text", utf8(text)},
    };
}

TranscriptLine TranscriptLine::fromJson(const nlohmann::json& object)
{
    requireObject(object, "transcript line");
    const QUuid id = requiredUuid(object, "id");
    QDateTime timestamp = requiredDate(object, "timestamp");
    const QString raw = requiredString(object, "speaker");
    const auto speaker = speakerFromRawValue(raw);
    // An unknown speaker is an error and gets no substitute: "guest" throws with the text
    // "speaker: guest".
    if (!speaker)
        throw DecodeError(DecodeError::Code::unknownValue, QStringLiteral("speaker: ") + raw);
    return TranscriptLine(id, std::move(timestamp), *speaker, requiredString(object, "text"), std::nullopt,
                          std::nullopt);
}

} // namespace kestu
