#pragma once
#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace kestu {

// A date formatter of the user's locale and time zone (ICU's defaults, taken from the
// environment when the formatter is made). Build one per style once and share it: formatting
// is serialised by a lock, so one instance may be used from any thread.
class LocaleDateFormatter {
public:
    enum class Style { none, shortStyle, mediumStyle, longStyle, fullStyle };

    // The locale's own date and time styles.
    LocaleDateFormatter(Style dateStyle, Style timeStyle);
    // A fixed pattern in ICU's pattern syntax, such as "HH:mm:ss".
    explicit LocaleDateFormatter(const QString& pattern);
    ~LocaleDateFormatter();

    LocaleDateFormatter(const LocaleDateFormatter&) = delete;
    LocaleDateFormatter& operator=(const LocaleDateFormatter&) = delete;

    QString format(const QDateTime& date) const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<icu::DateFormat> m_format;
};

} // namespace kestu
