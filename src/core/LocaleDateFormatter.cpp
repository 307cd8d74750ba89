/*
 * Turns a date into text through one ICU formatter, which a constructor builds and `format` reuses
 * under a lock. When ICU cannot build it `m_format` stays null, and `format` answers that, like an
 * invalid date, with an empty string.
 */
#include "core/LocaleDateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

namespace kestu {

namespace {

icu::DateFormat::EStyle icuStyle(LocaleDateFormatter::Style style)
{
    switch (style) {
    case LocaleDateFormatter::Style::none: return icu::DateFormat::kNone;
    case LocaleDateFormatter::Style::shortStyle: return icu::DateFormat::kShort;
    case LocaleDateFormatter::Style::mediumStyle: return icu::DateFormat::kMedium;
    case LocaleDateFormatter::Style::longStyle: return icu::DateFormat::kLong;
    case LocaleDateFormatter::Style::fullStyle: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

} // namespace

LocaleDateFormatter::LocaleDateFormatter(Style dateStyle, Style timeStyle)
    : m_format(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle)))
{
}

LocaleDateFormatter::LocaleDateFormatter(const QString& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString icuPattern(reinterpret_cast<const char16_t*>(pattern.utf16()), int32_t(pattern.size()));
    auto format = std::make_unique<icu::SimpleDateFormat>(icuPattern, status);
    if (U_SUCCESS(status))
        m_format = std::move(format);
}

// Defined here because the header only forward-declares `icu::DateFormat`, and the unique pointer
// needs the complete type to delete it.
LocaleDateFormatter::~LocaleDateFormatter() = default;

QString LocaleDateFormatter::format(const QDateTime& date) const
{
    if (!m_format || !date.isValid())
        return {};
    icu::UnicodeString text;
    {
        // The lock covers only the shared formatter; `text` is local, so the QString is built
        // outside it.
        std::lock_guard lock(m_mutex);
        m_format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    }
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace kestu
