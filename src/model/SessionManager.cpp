/*
 * Keeps each session as a folder under one base folder, holding JSON files, a Markdown report and
 * a folder of screenshots. Loading insists on the transcript and the session record, while an
 * unreadable card or memory file falls back to an empty value and its path is remembered in
 * m_unread. The next save of that file first moves the unread one aside, so loading and saving
 * must go through the same manager object. The moved files collect in a list until
 * takeSetAsideFiles() hands them over.
 */
#include "model/SessionManager.h"

#include "core/DecodeError.h"
#include "core/FileError.h"
#include "core/JsonCoding.h"
#include "core/FileIO.h"
#include "core/LogCategories.h"
#include "core/LocaleDateFormatter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace kestu {

using namespace JsonCoding;

namespace {

// Saving, loading and listing share these names, so a changed name cuts off the files of sessions
// already stored.
const QString kSessionFile = QStringLiteral("session.json");
const QString kTranscriptFile = QStringLiteral("transcript.json");
const QString kCardsFile = QStringLiteral("cards.json");
const QString kMemoryFile = QStringLiteral("session_memory.json");
const QString kReportFile = QStringLiteral("report.md");
const QString kScreenshotsFolder = QStringLiteral("screenshots");
const QString kScreenshotPrefix = QStringLiteral("screenshot-");
// attachScreenshots() looks for exactly this text; a line with other wording gets no image.
const QString kScreenshotLineText = QStringLiteral("[Screenshot captured]");

// The most seconds createSession() moves on from a taken name before it gives up.
constexpr int kMaxNameAttempts = 3600;

// The folder must be a local file URL, because toLocalFile() returns an empty string for other
// schemes.
QString pathOf(const QUrl& folder) { return folder.toLocalFile(); }
QString fileIn(const QUrl& folder, const QString& name) { return pathOf(folder) + QLatin1Char('/') + name; }

// Reads and decodes one stored file; every failure is a FileError naming the file.
template<typename T, typename Decode>
T readStored(const QString& path, Decode decode)
{
    // Reading stays outside the try block, so its own error passes unchanged and callers can still
    // tell a missing file from a broken one.
    const QByteArray bytes = FileIO::readAll(path);
    try {
        return decode(JsonCoding::parse(bytes));
    } catch (const DecodeError& error) {
        throw FileError(FileError::Code::cannotDecode, path, error.description() + QLatin1Char(' ') + error.detail());
    }
}

// One bad element throws and the whole list is lost; there is no partial result.
template<typename T>
QList<T> decodeArray(const Json& value, const char* what)
{
    requireArray(value, what);
    QList<T> list;
    list.reserve(qsizetype(value.size()));
    for (const Json& element : value)
        list.append(T::fromJson(element));
    return list;
}

template<typename T>
QByteArray arrayText(const QList<T>& values)
{
    // An explicit array makes an empty list come out as an empty array and not as null.
    Json array = Json::array();
    for (const T& value : values)
        array.push_back(value.toJson());
    return serialize(array);
}

// Reads a file whose failure has a fallback: the decoded value, else T(). A file that holds
// something but cannot be read is noted in `unread`.
template<typename T, typename Decode>
T readLeniently(const QString& path, Decode decode, QSet<QString>& unread)
{
    // Drops the mark of an earlier load first, so a file that reads well this time is not moved
    // aside by the next save.
    unread.remove(path);
    try {
        return readStored<T>(path, decode);
    } catch (const FileError& error) {
        // Nothing there, or an empty file: nothing that a save could destroy.
        const QFileInfo info(path);
        // A missing or zero-byte file is not marked. A file of 10 bytes with broken JSON is, and
        // so is one whose reading failed for another reason.
        if (error.code() != FileError::Code::notFound && !(info.isFile() && info.size() == 0))
            unread.insert(path);
    }
    return T();
}

// Throws on failure. listSessions() catches that and falls back to the folder name, while
// loadSession() and renameSession() let it pass.
SessionData readMetadata(const QString& path)
{
    return readStored<SessionData>(path, [](const Json& json) { return SessionData::fromJson(json); });
}

// Entries of a folder in name order, hidden ones left out.
QStringList visibleEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<QDateTime> parseUtcDateTime(const QString& text)
{
    // Exactly "yyyy-MM-ddTHH:mm:ss": no fraction, no zone.
    if (text.size() != 19)
        return std::nullopt;
    // The added "Z" marks the text as UTC.
    return parseDate((text + QLatin1Char('Z')).toStdString());
}

// The capture time a screenshot file name carries, or nothing.
std::optional<QDateTime> screenshotTime(const QString& fileName)
{
    QString base = QFileInfo(fileName).completeBaseName();
    if (!base.startsWith(kScreenshotPrefix))
        return std::nullopt;
    // The rest of the name has the form yyyy-MM-ddTHH-mm-ss. All its hyphens become colons, then
    // the part before the "T" gets its hyphens back, which gives yyyy-MM-ddTHH:mm:ss.
    QString rest = base.mid(kScreenshotPrefix.size());
    rest.replace(QLatin1Char('-'), QLatin1Char(':'));
    const QStringList pieces = rest.split(QLatin1Char('T'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    QString day = pieces[0];
    day.replace(QLatin1Char(':'), QLatin1Char('-'));
    return parseUtcDateTime(day + QLatin1Char('T') + pieces[1]);
}

struct ScreenshotFile {
    QString path;
    QDateTime captured;
};

QList<ScreenshotFile> screenshotFiles(const QString& folder)
{
    QList<ScreenshotFile> files;
    for (const QString& name : visibleEntries(folder)) {
        // The suffix is compared in lower case, so "JPG" counts too, but "jpeg" does not.
        if (QFileInfo(name).suffix().toLower() != QLatin1String("jpg"))
            continue;
        if (auto captured = screenshotTime(name))
            files.append({folder + QLatin1Char('/') + name, *captured});
    }
    return files;
}

// Gives each placeholder line the image captured nearest to it in time. A file is not used up by a
// match, so two lines close together can get the same image.
QList<TranscriptLine> attachScreenshots(QList<TranscriptLine> lines, const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return lines;
    const QList<ScreenshotFile> files = screenshotFiles(folder);
    if (files.isEmpty())
        return lines;
    for (TranscriptLine& line : lines) {
        if (line.text != kScreenshotLineText || line.screenshotData)
            continue;
        const ScreenshotFile* best = nullptr;
        qint64 bestDistance = 0;
        for (const ScreenshotFile& file : files) {
            const qint64 distance = std::llabs(file.captured.msecsTo(line.timestamp));
            // The strict comparison keeps the first file in name order when two are equally near.
            if (!best || distance < bestDistance) {
                best = &file;
                bestDistance = distance;
            }
        }
        // A distance of 4999 ms still matches and 5000 ms does not. File names carry whole
        // seconds, so a line stamped 0.7 s after the second in the name is already 700 ms away.
        if (!best || bestDistance >= 5000)
            continue;
        try {
            // The read comes before both assignments take effect: if it throws, the line keeps its
            // card link as well.
            line.screenshotData = FileIO::readAll(best->path);
            line.linkedCardId = std::nullopt;
        } catch (const FileError& error) {
            // The line stays without its image.
            qCWarning(lcSessions).noquote() << "screenshot not read:" << error.what();
        }
    }
    return lines;
}

// A text kept on one line of the report, so that it stays one table row or one list item: every
// line break (line feed, carriage return and line feed, or a carriage return alone) becomes "<br>".
QString onReportLine(QString text)
{
    // The pair must go first; otherwise its two characters would be replaced one by one and give
    // two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text;
}

const LocaleDateFormatter& transcriptDateFormatter()
{
    // Built on first use and then shared by the report's heading date and its card dates.
    static const LocaleDateFormatter formatter(LocaleDateFormatter::Style::longStyle,
                                               LocaleDateFormatter::Style::shortStyle);
    return formatter;
}

} // namespace

// Does not create the folder; createSession() does that when it is needed.
SessionManager::SessionManager(const QString& baseDir)
    : m_baseDir(FileIO::expandTilde(baseDir))
{
}

// A start at 09:05:07 UTC gives a name ending in "T09-05-07". parseSessionDirDate() reverses this.
QString SessionManager::sessionDirName(const QDateTime& startTime)
{
    QString name = QString::fromStdString(dateText(startTime));
    name.chop(1); // the "Z"
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return name;
}

std::optional<QDateTime> SessionManager::parseSessionDirDate(const QString& name)
{
    const QStringList pieces = name.split(QLatin1Char('T'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    QString time = pieces[1];
    // Just the time part is converted, since the date part keeps its hyphens.
    time.replace(QLatin1Char('-'), QLatin1Char(':'));
    return parseUtcDateTime(pieces[0] + QLatin1Char('T') + time);
}

QList<SessionSummary> SessionManager::listSessions(const std::optional<RunningSession>& running) const
{
    QList<SessionSummary> summaries;
    // A base folder that does not exist yet means no sessions, not an error.
    if (!QFileInfo(m_baseDir).isDir())
        return summaries;
    for (const QString& name : visibleEntries(m_baseDir)) {
        const QString entry = m_baseDir + QLatin1Char('/') + name;
        const QUrl url = QUrl::fromLocalFile(entry);
        const bool hasTranscript = QFileInfo::exists(entry + QLatin1Char('/') + kTranscriptFile);
        // Null unless this entry is the running session, whose record then supplies the id, start
        // time and display name in the fallback below.
        const RunningSession* live =
            running && FileIO::isSamePath(entry, running->folder.toLocalFile()) ? &*running : nullptr;
        try {
            // A readable record on disk is used as it is, even for the running session; the
            // fallback is then skipped.
            summaries.append(SessionSummary(readMetadata(entry + QLatin1Char('/') + kSessionFile), url, hasTranscript));
            continue;
        } catch (const Error& error) {
            // Fall back to what the folder's name and files say. A running session without its
            // record yet is the normal case, not worth a warning.
            const auto* fileError = dynamic_cast<const FileError*>(&error);
            // For the running session just a missing record stays silent. A damaged one is still
            // logged.
            if (!live || !fileError || fileError->code() != FileError::Code::notFound)
                qCWarning(lcSessions).noquote() << "session listed from its folder name:" << error.what();
        }
        const auto startTime = live ? std::optional<QDateTime>(live->record.startTime) : parseSessionDirDate(name);
        // Stray entries whose names are not session times drop out of the list here.
        if (!startTime)
            continue;
        const QString screenshots = entry + QLatin1Char('/') + kScreenshotsFolder;
        // Counts the entries without opening them, hidden ones included. A missing folder counts
        // as 0.
        const qsizetype screenshotCount =
            QDir(screenshots).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::NoSort).size();
        const bool hasCards = QFileInfo::exists(entry + QLatin1Char('/') + kCardsFile);
        // A count of -1 says that the file exists but was not read. Without a running record the
        // id is random and differs at each listing, so the folder's URL is the lasting way to
        // identify such a session.
        SessionData data(live ? live->record.id : QUuid::createUuid(), *startTime, std::nullopt, hasTranscript ? -1 : 0,
                         hasCards ? -1 : 0, screenshotCount, live ? live->record.displayName : std::nullopt, {});
        summaries.append(SessionSummary(std::move(data), url, hasTranscript));
    }
    // Newest first. The stable sort leaves sessions with the same start time in name order.
    std::stable_sort(summaries.begin(), summaries.end(), [](const SessionSummary& a, const SessionSummary& b) {
        return a.data.startTime > b.data.startTime;
    });
    return summaries;
}

QUrl SessionManager::createSession() const { return createSession(QDateTime::currentDateTimeUtc()); }

QUrl SessionManager::createSession(const QDateTime& now) const
{
    // mkdir() below creates a single level, so the base folder must exist before it.
    FileIO::makeFolders(m_baseDir);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        // Each attempt moves the name on by one second: if the name ending in 07 is taken, the
        // next try ends in 08. The folder name can therefore be later than the given time. Because
        // mkdir() checks and creates in one step, two callers cannot both get the same folder.
        const QString folder = m_baseDir + QLatin1Char('/') + sessionDirName(now.addSecs(attempt));
        // mkdir fails with EEXIST when the name is taken: by an earlier session of the same
        // second or by anything else. That name is never reused.
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue;
            throw FileError(FileError::Code::cannotCreateFolder, folder, QString::fromLocal8Bit(std::strerror(errno)));
        }
        FileIO::makeFolders(folder + QLatin1Char('/') + kScreenshotsFolder);
        return QUrl::fromLocalFile(folder);
    }
    throw FileError(FileError::Code::cannotCreateFolder, m_baseDir, QStringLiteral("no free folder name"));
}

LoadedSession SessionManager::loadSession(const QUrl& folder)
{
    // The transcript has no fallback. A failure here throws before the unread marks are touched.
    QList<TranscriptLine> lines = readStored<QList<TranscriptLine>>(
        fileIn(folder, kTranscriptFile), [](const Json& json) { return decodeArray<TranscriptLine>(json, "transcript"); });

    // A card file that cannot be read gives no cards, a memory file the empty memory; either is
    // remembered so that the next save does not destroy it.
    QList<InsightCard> cards = readLeniently<QList<InsightCard>>(
        fileIn(folder, kCardsFile), [](const Json& json) { return decodeArray<InsightCard>(json, "cards"); }, m_unread);
    SessionMemory memory = readLeniently<SessionMemory>(
        fileIn(folder, kMemoryFile), [](const Json& json) { return SessionMemory::fromJson(json); }, m_unread);

    // The record is required as well, so a session that listSessions() shows from its folder name
    // alone cannot be loaded.
    SessionData metadata = readMetadata(fileIn(folder, kSessionFile));
    lines = attachScreenshots(std::move(lines), fileIn(folder, kScreenshotsFolder));
    return LoadedSession{std::move(lines), std::move(cards), std::move(memory), std::move(metadata)};
}

// loadSession() has no fallback for the transcript, so there is no unread mark to check before
// writing.
void SessionManager::saveTranscriptJSON(const QList<TranscriptLine>& lines, const QUrl& folder) const
{
    FileIO::writeAtomically(fileIn(folder, kTranscriptFile), arrayText(lines));
}

void SessionManager::saveCards(const QList<InsightCard>& cards, const QUrl& folder)
{
    const QString path = fileIn(folder, kCardsFile);
    // The text is made before the old file is touched, so a failure while encoding leaves that
    // file in its place.
    const QByteArray text = arrayText(cards);
    // Must come before the write, which would otherwise replace the file that could not be read.
    keepAsideIfUnread(path);
    FileIO::writeAtomically(path, text);
}

void SessionManager::saveSessionMemory(const SessionMemory& memory, const QUrl& folder)
{
    const QString path = fileIn(folder, kMemoryFile);
    const QByteArray text = serialize(memory.toJson());
    keepAsideIfUnread(path);
    FileIO::writeAtomically(path, text);
}

// Does nothing for a path without a mark. Otherwise it moves the file away and clears the mark, so
// later saves of that path write directly.
void SessionManager::keepAsideIfUnread(const QString& path)
{
    if (!m_unread.contains(path))
        return;
    try {
        const QString keptAt = FileIO::moveAside(path);
        qCWarning(lcSessions).noquote() << "A session file could not be read; it is kept as" << keptAt;
        m_setAside.append(SetAsideFile{path, keptAt});
    } catch (const FileError& error) {
        // A file that has vanished needs no keeping, and the save goes on. After another error the
        // exception stops the caller's write and the mark stays, so the next save tries again.
        if (error.code() != FileError::Code::notFound)
            throw;  // never overwrite it
    }
    m_unread.remove(path);
}

QList<SessionManager::SetAsideFile> SessionManager::takeSetAsideFiles()
{
    // Returns the list and empties it in one step, so each moved file is reported once.
    return std::exchange(m_setAside, {});
}

void SessionManager::saveMetadata(const SessionData& data, const QUrl& folder) const
{
    FileIO::writeAtomically(fileIn(folder, kSessionFile), serialize(data.toJson()));
}

// Builds the Markdown text from its arguments alone, without touching files; saveReport() writes
// it.
QString SessionManager::reportText(const QList<TranscriptLine>& lines, const QList<InsightCard>& cards,
                                   const SessionMemory& memory)
{
    const LocaleDateFormatter& dates = transcriptDateFormatter();
    QString text;
    text.reserve(256 + lines.size() * 64);
    text += QStringLiteral("# Session Report\n\n");
    // The date under the heading is that of the first transcript line, so an empty transcript has
    // none.
    if (!lines.isEmpty())
        text += QLatin1Char('*') + dates.format(lines.first().timestamp) + QStringLiteral("*\n\n");

    text += QStringLiteral("## Session Brief\n\n");
    // The brief is inserted unchanged and may span several lines, unlike the facts below, which
    // are list items.
    text += memory.brief.isEmpty() ? QStringLiteral("*No brief generated.*\n") : memory.brief + QLatin1Char('\n');

    text += QStringLiteral("\n## Pinned Facts\n\n");
    for (const QString& fact : memory.pinnedFacts)
        text += QStringLiteral("- ") + onReportLine(fact) + QLatin1Char('\n');
    if (memory.pinnedFacts.isEmpty())
        text += QStringLiteral("*No facts captured.*\n");

    // This section is left out when empty, whereas the pinned facts keep their heading and get a
    // placeholder line.
    if (!memory.newFacts.isEmpty()) {
        text += QStringLiteral("\n## Uncurated Facts\n\n");
        for (const QString& fact : memory.newFacts)
            text += QStringLiteral("- ") + onReportLine(fact) + QLatin1Char('\n');
    }

    text += QStringLiteral("\n## Transcript\n\n| Time | Speaker | Text |\n|------|---------|------|\n");
    for (const TranscriptLine& line : lines) {
        QString cell = line.text;
        // A bare "|" would start a new table column, so "a|b" is written as "a\|b".
        cell.replace(QLatin1Char('|'), QStringLiteral("\\|"));
        text += QStringLiteral("| ") + line.timestampString() + QStringLiteral(" | ")
            + TranscriptLine::displayLabel(line.speaker) + QStringLiteral(" | ") + onReportLine(cell)
            + QStringLiteral(" |\n");
    }
    text += QStringLiteral("\n*") + QString::number(lines.size()) + QStringLiteral(" lines recorded*\n");

    text += QStringLiteral("\n## Insight Cards\n\n");
    // Checking whether the list is empty would not do: a list holding nothing but error cards must
    // also give the placeholder.
    bool anyCard = false;
    for (const InsightCard& card : cards) {
        if (card.source == InsightCard::Source::error)
            continue;
        anyCard = true;
        text += QStringLiteral("### ") + card.title + QStringLiteral("\n\n*") + dates.format(card.timestamp)
            + QStringLiteral(" \u2014 ")
            + (card.source == InsightCard::Source::adHoc ? QStringLiteral("Ad-hoc") : QStringLiteral("Proactive"))
            + QStringLiteral("*\n\n") + card.body + QStringLiteral("\n\n");
    }
    if (!anyCard)
        text += QStringLiteral("*No cards generated.*\n");
    return text;
}

void SessionManager::saveReport(const QList<TranscriptLine>& lines, const QList<InsightCard>& cards,
                                const SessionMemory& memory, const QUrl& folder) const
{
    FileIO::writeAtomically(fileIn(folder, kReportFile), reportText(lines, cards, memory).toUtf8());
}

void SessionManager::renameSession(const QUrl& folder, const std::optional<QString>& name) const
{
    // Reads the stored record and writes it back whole, so the other fields keep their values. An
    // unreadable record throws and nothing is written.
    SessionData data = readMetadata(fileIn(folder, kSessionFile));
    // An empty name counts as none, and toJson() then leaves the key out.
    data.displayName = name && !name->isEmpty() ? name : std::nullopt;
    saveMetadata(data, folder);
}

void SessionManager::deleteSession(const QUrl& folder) const
{
    const QString path = pathOf(folder);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the second test lets such a link
    // be deleted too.
    if (!info.exists() && !info.isSymLink())
        throw FileError(FileError::Code::notFound, path);
    // A link or a stray file is removed itself; only a real folder is emptied and removed, so a
    // link in the sessions root never takes the files it points to with it.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    // removeRecursively() carries on past entries it cannot delete, so after this error the folder
    // may already be partly emptied.
    if (!removed)
        throw FileError(FileError::Code::cannotRemove, path);
}

} // namespace kestu
