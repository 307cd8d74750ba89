/*
 * Reads the AWS config and credentials files into maps of sections and answers lookups across
 * both. load() finds each path, reads the file and hands its text to parse(), which walks the
 * lines once and keeps track of the open section and the last key. The files stay separate in the
 * result; profile() merges them on each lookup, and ssoSession() looks at the config file alone.
 * Problems with reading or parsing surface as AwsConfigError, except that a missing file gives
 * empty maps.
 */
#include "platform/aws/AwsSharedConfig.h"

#include "core/FileError.h"
#include "core/FileIO.h"
#include "platform/aws/AwsConfigError.h"

#include <QDir>
#include <QRegularExpression>

namespace kestu {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Drops a comment that starts with "#" or ";" at the line start or after a blank.
QString stripComment(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The blank in front matters because values may contain these characters: "abc#1" stays
        // whole, while "abc #1" becomes "abc ", whose last blank the callers trim.
        if ((c == QLatin1Char('#') || c == QLatin1Char(';')) && (i == 0 || isBlank(text.at(i - 1))))
            return text.left(i);
    }
    return text;
}

// Takes a fixed reason instead of the offending line, because that line may hold a secret key and
// error texts tend to end up in logs.
[[noreturn]] void fail(const QString& path, int line, const char* why)
{
    throw AwsConfigError(AwsConfigError::Code::cannotReadConfig,
                         QStringLiteral("%1, line %2: %3").arg(path).arg(line).arg(QLatin1String(why)));
}

QString fileFromEnv(const char* variable, const QString& fallback)
{
    const QByteArray value = qgetenv(variable);
    // A variable that is set but empty counts as unset. A leading tilde is expanded in both cases,
    // since no shell has done so for a value read from the environment here.
    return value.isEmpty() ? FileIO::expandTilde(fallback) : FileIO::expandTilde(QString::fromLocal8Bit(value));
}

AwsSharedConfig::File loadFile(const QString& path, AwsSharedConfig::FileKind kind)
{
    QByteArray text;
    try {
        text = FileIO::readAll(path);
    } catch (const FileError& error) {
        // Only a missing file is harmless. One that exists but cannot be read must be reported, or
        // its profiles would seem not to exist.
        if (error.code() == FileError::Code::notFound)
            return {};
        throw AwsConfigError(AwsConfigError::Code::cannotReadConfig, error.detail());
    }
    return AwsSharedConfig::parse(text, kind, path);
}

// Where a property line's key ends: at its first "=" or ":", whichever comes first (a key never
// holds either, while a value may hold both, as in "sso_start_url = https://..."); -1 for none.
qsizetype separatorIndex(const QString& line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('=') || line.at(i) == QLatin1Char(':'))
            return i;
    }
    return -1;
}

} // namespace

// Lines are handled in a fixed order: blank or comment, section header, continuation, property.
// Each test relies on the earlier ones having failed, so moving one changes what the file means.
AwsSharedConfig::File AwsSharedConfig::parse(const QByteArray& text, FileKind kind, const QString& pathForErrors)
{
    File out;
    QString data = QString::fromUtf8(text);
    if (data.startsWith(QChar(0xFEFF)))
        data.remove(0, 1);

    Section* current = nullptr;       // the section being filled; null inside an ignored one
    bool inSection = false;           // a section header has been seen
    QString lastKey;                  // for continuation lines
    qsizetype lastKeyIndent = 0;      // indentation of the line that set lastKey
    const QStringList lines = data.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        QString line = lines.at(index);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The trimmed text decides what kind of line this is; the untrimmed line is kept to
        // measure its indentation further down.
        const QString trimmed = line.trimmed();
        // Skipped without touching lastKey, so a blank or comment line in the middle of a
        // continued value does not end it.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';')))
            continue;

        if (trimmed.startsWith(QLatin1Char('['))) {
            // What follows the first "]" is ignored, which allows a comment after the header.
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            if (close < 0)
                fail(pathForErrors, lineNumber, "a section header without \"]\"");
            const QString name = trimmed.mid(1, close - 1).trimmed();
            inSection = true;
            // Without this, an indented first property of the new section would be taken for a
            // continuation of the previous section's last key.
            lastKey.clear();
            current = nullptr;
            if (kind == FileKind::credentials) {
                // Indexing creates the section at once, so a header with no keys still makes the
                // profile exist. A repeated header returns to the same section and adds to it.
                current = &out.profiles[name];
                continue;
            }
            // Splitting on runs of blanks makes "[profile   dev]" and "[profile dev]" the same
            // profile.
            const QStringList words = name.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts);
            if (name == QLatin1String("default")) {
                // Held apart under a name no "[profile ...]" header can give ("]" ends a
                // header), because "[profile default]" wins over "[default]".
                current = &out.profiles[QStringLiteral("[default]")];
            } else if (words.size() == 2 && words.at(0) == QLatin1String("profile")) {
                current = &out.profiles[words.at(1)];
            } else if (words.size() == 2 && words.at(0) == QLatin1String("sso-session")) {
                current = &out.ssoSessions[words.at(1)];
            }
            // Any other section (services, an unprefixed profile name) is ignored.
            continue;
        }

        qsizetype indent = 0;
        while (indent < line.size() && isBlank(line.at(indent)))
            ++indent;
        // Compared with the indentation of the property and not with zero, so a file that indents
        // all its properties alike still works: two lines indented by 2 are two properties, and a
        // line indented by 4 after them continues the second.
        if (!lastKey.isEmpty() && indent > lastKeyIndent) {
            // Indented deeper than its property: a continuation (or a sub-property).
            if (current) {
                QString& value = (*current)[lastKey];
                // Nested settings are kept as text: "s3 =" followed by two indented lines "a = 1"
                // and "b = 2" gives "s3" the value "a = 1\nb = 2". The parts do not become keys of
                // the section.
                value += (value.isEmpty() ? QString() : QStringLiteral("\n")) + stripComment(trimmed).trimmed();
            }
            continue;
        }

        // inSection is needed beside current, which is null both before the first header and
        // inside an ignored section; only the former is an error.
        if (!inSection)
            fail(pathForErrors, lineNumber, "a property before any section header");
        const qsizetype separator = separatorIndex(trimmed);
        // Refuses two cases: -1 when the line has no separator, and 0 when nothing stands in front
        // of it.
        if (separator <= 0)
            fail(pathForErrors, lineNumber, "a line that is not \"key = value\" or \"key: value\"");
        // Remembered in ignored sections too, so that their continuation lines are skipped and not
        // reported as malformed.
        lastKey = trimmed.left(separator).trimmed().toLower();
        lastKeyIndent = indent;
        // A key given twice in a section keeps its last value.
        if (current)
            current->insert(lastKey, stripComment(trimmed.mid(separator + 1)).trimmed());
    }

    // Fold "[default]" under "[profile default]".
    if (kind == FileKind::config) {
        const QString plainDefault = QStringLiteral("[default]");
        if (out.profiles.contains(plainDefault)) {
            // take() also removes the placeholder, so it never shows up as a profile. Explicit
            // keys then overwrite: "[default]" with region a and output json, plus "[profile
            // default]" with region b, gives region b and output json.
            Section merged = out.profiles.take(plainDefault);
            if (out.profiles.contains(QStringLiteral("default"))) {
                const Section& explicitDefault = out.profiles[QStringLiteral("default")];
                for (auto it = explicitDefault.begin(); it != explicitDefault.end(); ++it)
                    merged.insert(it.key(), it.value());
            }
            out.profiles.insert(QStringLiteral("default"), merged);
        }
    }
    return out;
}

QString AwsSharedConfig::configFilePath()
{
    return fileFromEnv("AWS_CONFIG_FILE", QStringLiteral("~/.aws/config"));
}

QString AwsSharedConfig::credentialsFilePath()
{
    return fileFromEnv("AWS_SHARED_CREDENTIALS_FILE", QStringLiteral("~/.aws/credentials"));
}

AwsSharedConfig AwsSharedConfig::load()
{
    AwsSharedConfig out;
    out.config = loadFile(configFilePath(), FileKind::config);
    out.credentials = loadFile(credentialsFilePath(), FileKind::credentials);
    return out;
}

std::optional<AwsSharedConfig::Section> AwsSharedConfig::profile(const QString& name) const
{
    const auto fromConfig = config.profiles.constFind(name);
    const auto fromCredentials = credentials.profiles.constFind(name);
    // A profile counts as found when either file has its section, even one without keys; only the
    // lack of both gives nullopt.
    if (fromConfig == config.profiles.cend() && fromCredentials == credentials.profiles.cend())
        return std::nullopt;
    Section merged = fromConfig != config.profiles.cend() ? *fromConfig : Section();
    if (fromCredentials != credentials.profiles.cend()) {
        // The merge goes key by key, so a region from the config file and keys from the
        // credentials file end up in one section.
        for (auto it = fromCredentials->begin(); it != fromCredentials->end(); ++it)
            merged.insert(it.key(), it.value());
    }
    return merged;
}

// The credentials file needs no lookup: parse() fills ssoSessions only for the config kind.
std::optional<AwsSharedConfig::Section> AwsSharedConfig::ssoSession(const QString& name) const
{
    const auto it = config.ssoSessions.constFind(name);
    if (it == config.ssoSessions.cend())
        return std::nullopt;
    return *it;
}

} // namespace kestu
