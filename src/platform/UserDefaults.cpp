/*
 * Keeps settings as one JSON object in memory and mirrors each change to a file. Construction and
 * reload both fill the memory copy through readObject, which also tells whether the file holds
 * something that must be kept. The typed readers go through object, which copies a value out under
 * the mutex, and then convert it leniently. A change goes through set, which writes the file with
 * writeLocked before it replaces the memory copy, and emits the signal last, outside the lock.
 */
#include "platform/UserDefaults.h"

#include "core/AppPaths.h"
#include "core/DecodeError.h"
#include "core/FileError.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "core/JsonCoding.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace kestu {

namespace {

struct StoredValues {
    nlohmann::json values = nlohmann::json::object();
    bool unreadable = false;   // something is at the path that must not be overwritten unseen
    QString why;               // for the log, when unreadable
};

StoredValues readObject(const QString& path)
{
    StoredValues stored;
    QByteArray bytes;
    try {
        bytes = FileIO::readAll(path);
    } catch (const FileError& error) {
        // Nothing there, or a folder: no settings file to lose (a write onto a folder fails).
        stored.unreadable = error.code() != FileError::Code::notFound && !QFileInfo(path).isDir();
        stored.why = QStringLiteral("not a readable file");
        return stored;
    }
    // An empty file counts as an empty store, not as an unreadable one, so the first write
    // replaces it without moving it aside.
    if (bytes.isEmpty())
        return stored;
    nlohmann::json parsed;
    try {
        parsed = JsonCoding::parse(bytes);
    } catch (const DecodeError& error) {
        stored.unreadable = true;
        stored.why = error.code() == DecodeError::Code::notJson
            ? QStringLiteral("not valid JSON, parsing stopped at ") + error.detail()
            : QStringLiteral("nested too deeply");
        return stored;
    }
    if (parsed.is_object()) {
        stored.values = std::move(parsed);
    } else {
        stored.unreadable = true;
        stored.why = QStringLiteral("not a JSON object");
    }
    return stored;
}

} // namespace

UserDefaults::UserDefaults(QString filePath)
    : m_path(std::move(filePath))
{
    StoredValues stored = readObject(m_path);
    m_values = std::move(stored.values);
    m_keepAside = stored.unreadable;
    // Said once at start: otherwise the program just looks freshly installed until the first
    // change moves the file aside.
    if (m_keepAside)
        qCWarning(lcSettings).noquote().nospace()
            << "The settings file " << m_path << " could not be read (" << stored.why
            << "); every setting reads as its default until the first change keeps the file aside";
}

QString UserDefaults::standardFilePath()
{
    return AppPaths::settingsFolder() + QStringLiteral("/settings.json");
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults store(standardFilePath());
    return store;
}

// Returns a copy, because the lock ends with this call. A null found in the file reads as absent,
// which matches set, where null removes the key.
std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(key);
    if (it == m_values.end() || it->is_null())
        return std::nullopt;
    return *it;
}

std::optional<QString> UserDefaults::string(const std::string& key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    // Tested before is_number_integer, which is also true for unsigned values:
    // 18446744073709551615 read as signed would come out as -1.
    if (value->is_number_unsigned())
        return QString::number(value->get<std::uint64_t>());
    if (value->is_number_integer())
        return QString::number(value->get<std::int64_t>());
    if (value->is_number_float())
        return QString::number(value->get<double>(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

std::int64_t UserDefaults::integer(const std::string& key) const
{
    const auto value = object(key);
    if (!value)
        return 0;
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // The cast drops the fraction, so 3.9 gives 3 and -2.7 gives -2. The bound lies just under
        // 2^63 (about 9.223e18), so 1e19 gives 0.
        const double d = value->get<double>();
        // Out of range (or not finite) the conversion would be undefined.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

bool UserDefaults::boolean(const std::string& key) const
{
    const auto value = object(key);
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    // Compared without truncation: 0.5 is true here, although integer() reads it as 0.
    if (value->is_number())
        return value->get<double>() != 0.0;
    // Texts are matched by word, not by numeric value: " YES " is true, but the text "2" is false
    // while the number 2 is true.
    if (value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>()).trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
    }
    return false;
}

void UserDefaults::set(const std::string& key, nlohmann::json value)
{
    {
        std::lock_guard lock(m_mutex);
        // The change is made on a copy, so when writeLocked throws, m_values still holds the old
        // settings.
        nlohmann::json next = m_values;
        if (value.is_null())
            next.erase(key);
        else
            next[key] = std::move(value);
        writeLocked(next);
        m_values = std::move(next);
    }
    // The mutex is not recursive, so a directly connected receiver that reads the store would
    // deadlock if this ran inside the block above.
    Q_EMIT changed(QString::fromStdString(key));
}

void UserDefaults::remove(const std::string& key)
{
    set(key, nullptr);
}

void UserDefaults::reload()
{
    StoredValues stored = readObject(m_path);
    std::lock_guard lock(m_mutex);
    m_values = std::move(stored.values);
    // Judged anew on each reload: a file mended since the start is no longer moved aside, and one
    // damaged since then will be.
    m_keepAside = stored.unreadable;
}

// The caller must hold m_mutex. Serializing comes first, so a value nested too deeply throws
// before anything on disk is touched.
void UserDefaults::writeLocked(const nlohmann::json& next)
{
    const QByteArray text = JsonCoding::serialize(next);
    FileIO::makeFolders(QFileInfo(m_path).absolutePath());
    if (m_keepAside) {
        try {
            const QString kept = FileIO::moveAside(m_path);
            qCWarning(lcSettings).noquote() << "The settings file could not be read; it is kept as" << kept;
        } catch (const FileError& error) {
            if (error.code() != FileError::Code::notFound)
                throw;  // never overwrite it
        }
        // Reached when the move succeeded or the file was already gone. Later writes then replace
        // the store's own file instead of moving it aside too.
        m_keepAside = false;
    }
    FileIO::writeAtomically(m_path, text);
}

} // namespace kestu
