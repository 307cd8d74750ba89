#pragma once
// Collects the log lines written while it lives, from any thread: for tests of what the program
// logs. A category's debug lines come only while its debug level is on.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace kestu::test {

class LogLines {
public:
    LogLines()
        : m_previous(qInstallMessageHandler(collect))
    {
        const std::lock_guard lock(s_mutex);
        s_lines.clear();
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const
    {
        const std::lock_guard lock(s_mutex);
        return s_lines;
    }
    // The lines that begin with `start`.
    QStringList startingWith(const QString& start) const
    {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(start))
                found << line;
        }
        return found;
    }

private:
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        const std::lock_guard lock(s_mutex);
        s_lines << message;
    }

    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace kestu::test
