#pragma once
#include "model/InsightCard.h"
#include "model/LoadedSession.h"
#include "model/SessionData.h"
#include "model/SessionMemory.h"
#include "model/SessionSummary.h"
#include "model/TranscriptLine.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestu {

// Owns the sessions root (AppPaths::sessionsFolder() in the application) and is the only code
// that knows the layout of a session folder:
//
//   <start time, e.g. 2025-03-03T09-05-07>/
//     session.json  transcript.json  cards.json  session_memory.json  report.md
//     screenshots/screenshot-<capture time>.jpg   pending-screenshots/
//
// JSON files are pretty printed with sorted keys and written by atomic replacement, so a failed
// write leaves the previous file intact and throws. Failures are FileError; a file whose content
// cannot be read throws FileError(cannotDecode). All operations are synchronous and belong to
// one thread (the UI thread).
class SessionManager {
public:
    // `baseDir` is the root path; a leading "~" stands for the home folder. Nothing is created.
    explicit SessionManager(const QString& baseDir);

    QUrl baseDirURL() const { return QUrl::fromLocalFile(m_baseDir); }

    // The session that runs: its folder gets its "session.json" only at its first stop, and its
    // record lives in memory until then.
    struct RunningSession {
        QUrl folder;
        SessionData record;
    };

    // The stored sessions, newest first. Never fails: problems only shorten the list.
    // The running session's folder, while it holds no readable record, is listed with the
    // running record's id, start and name (its counts as its files give them), and without the
    // warning a folder listed from its name gets.
    QList<SessionSummary> listSessions(const std::optional<RunningSession>& running = std::nullopt) const;

    // Creates the folder of a session starting now, with its "screenshots" subfolder, and returns
    // it. The folder is made exclusively: when a session of the same second already has the name,
    // the next free second is taken, so no session overwrites another.
    QUrl createSession() const;
    QUrl createSession(const QDateTime& now) const;

    // Reads a session back for resuming. A missing or unreadable "transcript.json" or
    // "session.json" throws; unreadable cards or memory fall back to empty ones. Screenshot lines
    // get the image saved next to them at capture time.
    //
    // A "cards.json" or "session_memory.json" that exists but cannot be read (malformed, a value
    // this version does not know, cut short, not a regular file) is remembered: the first
    // saveCards() / saveSessionMemory() over it moves it aside in the same folder
    // (FileIO::moveAside, "cards.json.unreadable-<UTC time>") before writing, and reports it
    // through takeSetAsideFiles(). When it cannot be moved, the save throws and the file stays.
    LoadedSession loadSession(const QUrl& folder);

    void saveTranscriptJSON(const QList<TranscriptLine>& lines, const QUrl& folder) const;
    void saveCards(const QList<InsightCard>& cards, const QUrl& folder);
    void saveSessionMemory(const SessionMemory& memory, const QUrl& folder);
    void saveMetadata(const SessionData& data, const QUrl& folder) const;

    // A session file that was moved aside instead of being overwritten: `path` is where it was,
    // `keptAt` where it is now (in the same folder).
    struct SetAsideFile {
        QString path;
        QString keptAt;
    };
    // The files moved aside since the last call, in the order they were moved, and forgets them.
    // The session stop asks after saving: a non-empty list means its status must say that
    // unreadable files were kept aside in the session folder.
    QList<SetAsideFile> takeSetAsideFiles();

    // Writes the Markdown report "report.md", replacing an earlier one. Each fact stays one list
    // item and each transcript line one table row: their line breaks are written as "<br>".
    void saveReport(const QList<TranscriptLine>& lines, const QList<InsightCard>& cards, const SessionMemory& memory,
                    const QUrl& folder) const;
    static QString reportText(const QList<TranscriptLine>& lines, const QList<InsightCard>& cards,
                              const SessionMemory& memory);

    // Sets (or, for an absent or empty name, removes) the display name stored in "session.json".
    void renameSession(const QUrl& folder, const std::optional<QString>& name) const;

    // Removes the session folder and everything in it.
    void deleteSession(const QUrl& folder) const;

    // The folder name of a start time: UTC "yyyy-MM-ddTHH-mm-ss".
    static QString sessionDirName(const QDateTime& startTime);
    // The start time a folder name encodes, or nothing.
    static std::optional<QDateTime> parseSessionDirDate(const QString& name);

private:
    void keepAsideIfUnread(const QString& path);

    QString m_baseDir;
    QSet<QString> m_unread;             // files loadSession() could not read, not yet moved aside
    QList<SetAsideFile> m_setAside;     // moved aside, not yet taken
};

} // namespace kestu
