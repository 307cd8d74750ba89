#pragma once
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestu {

// The user-defaults store: one JSON object in a file, one value per key, so that stored values
// keep their JSON types. Reads come from memory; every change is written to the file by atomic
// replacement. Safe to use from several threads.
//
// A file that is missing, empty, not JSON, not a JSON object, nested deeper than
// JsonCoding::maxNestingDepth or not a regular file reads as an empty store. Such a file (other
// than an empty one) is named in one log line when the store is made, and is not overwritten:
// the first write moves it aside next to itself (FileIO::moveAside,
// "settings.json.unreadable-<UTC time>") and logs one line, so the user's hand-edited settings
// can still be mended and put back.
//
// `changed` reports every stored change by key, so windows showing a setting follow writes made
// elsewhere. It is emitted on the writing thread once the value is stored (and the lock is
// released); receivers living on the UI thread get it there (queued when written elsewhere).
class UserDefaults : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(QString filePath);

    // The application's store: "settings.json" in AppPaths::settingsFolder().
    static UserDefaults& standard();
    static QString standardFilePath();

    QString filePath() const { return m_path; }

    // The stored value, or nothing when the key is absent.
    std::optional<nlohmann::json> object(const std::string& key) const;
    // Text reading: a stored text unchanged, a stored number as its text form, else nothing.
    std::optional<QString> string(const std::string& key) const;
    // Integer reading: a number (truncated), a text holding an integer, a Bool as 0 or 1; else 0.
    std::int64_t integer(const std::string& key) const;
    // Boolean reading: a Bool, a number other than 0, or a text such as "true", "yes" or "1"; else false.
    bool boolean(const std::string& key) const;

    // Stores the value (a null value removes the key). Throws FileError when the file cannot be
    // written or an unreadable one cannot be moved aside, DecodeError(tooDeep) for a value nested
    // deeper than JsonCoding::maxNestingDepth; the store then keeps its previous value.
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    // Reads the file again, dropping what is in memory. Reports nothing.
    void reload();

Q_SIGNALS:
    void changed(const QString& key);

private:
    void writeLocked(const nlohmann::json& next);

    QString m_path;
    mutable std::mutex m_mutex;
    nlohmann::json m_values;
    bool m_keepAside = false;   // the file at m_path could not be read: move it aside before writing
};

} // namespace kestu
