/*
 * Keeps the login registration entirely in one desktop entry file, with no state cached in the
 * object: isEnabled reads and parses the file on each call, enable rewrites it whole from
 * entryText, and disable deletes it. entryText relies on execValue to encode the program's path so
 * that it survives both the file format and the command-line parsing.
 */
#include "platform/LaunchAtLogin.h"

#include "core/FileError.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

namespace kestu {

LaunchAtLogin::LaunchAtLogin(QString entryPath, QString program)
    : m_entryPath(std::move(entryPath))
    , m_program(std::move(program))
{
}

LaunchAtLogin::LaunchAtLogin()
    : LaunchAtLogin(standardEntryPath(), QCoreApplication::applicationFilePath())
{
}

QString LaunchAtLogin::standardEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/kestu.desktop");
}

bool LaunchAtLogin::isEnabled() const
{
    QByteArray bytes;
    try {
        bytes = FileIO::readAll(m_entryPath);
    } catch (const FileError& error) {
        // A missing file is the ordinary "off" state and isn't logged; other read errors are
        // logged and also count as off.
        if (error.code() != FileError::Code::notFound)
            qCWarning(lcDesktop).noquote() << "launch at login entry not read:" << error.what();
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Naming the type QString makes the decoding happen here; hasError below would have nothing to
    // report before that.
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return false;

    // The first group must be the desktop entry; only its own keys count.
    bool inEntry = false;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!inEntry && line != QLatin1String("[Desktop Entry]"))
                return false;
            // A second group ends the search, so a "Hidden=true" under an action group has no
            // effect.
            if (inEntry)
                break;
            inEntry = true;
            continue;
        }
        if (!inEntry)
            return false;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    // Still false for a file that is empty or holds only comments.
    return inEntry;
}

QByteArray LaunchAtLogin::entryText() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kestu\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(m_program))
        .toUtf8();
}

void LaunchAtLogin::enable()
{
    // The folder may not exist yet on a fresh account. Writing the whole text also drops an
    // earlier "Hidden=true", so the entry is on again.
    FileIO::makeFolders(QFileInfo(m_entryPath).absolutePath());
    FileIO::writeAtomically(m_entryPath, entryText());
}

void LaunchAtLogin::disable()
{
    QFile file(m_entryPath);
    // exists() follows links and reports a dangling one as absent; the isSymLink test makes sure
    // such a link is removed too.
    if (!QFileInfo(m_entryPath).exists() && !QFileInfo(m_entryPath).isSymLink())
        return;
    if (!file.remove())
        throw FileError(FileError::Code::cannotRemove, m_entryPath, file.errorString());
}

QString LaunchAtLogin::execValue(const QString& program)
{
    QString argument = program;
    // A single "%" would start a field code in an Exec value.
    argument.replace(QLatin1Char('%'), QLatin1String("%%"));

    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = argument.isEmpty()
        || std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return reserved.contains(c); });
    if (needsQuotes) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        argument = quoted;
    }

    // The escapes of a string value apply on top of the quoting.
    QString value;
    // Quoting comes first because a reader undoes these escapes before it splits the command:
    // /opt/a$b becomes "/opt/a\$b" with its quotes, and is then written as "/opt/a\\$b".
    value.reserve(argument.size());
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '\\': value += QLatin1String("\\\\"); break;
        case '\n': value += QLatin1String("\\n"); break;
        case '\t': value += QLatin1String("\\t"); break;
        case '\r': value += QLatin1String("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

} // namespace kestu
