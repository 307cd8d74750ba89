// The autostart entry: what it says, that desktop tools accept it, that its Exec line gives the
// program's path back whatever characters the path holds, and how hand-edited entries read.
#include "core/FileError.h"
#include "platform/LaunchAtLogin.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

// The Exec value read back as a desktop environment does: the value's escapes, then the
// command line's quoting, then "%%".
QStringList execArguments(const QString& value)
{
    // Undoes the layers in the reverse of the order they were written in, which matters because
    // backslashes count in two of them: four in the file become two here and one after the quoting
    // is undone.
    QString line;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            line += value[i];
            continue;
        }
        switch (value[++i].unicode()) {
        case 's': line += QLatin1Char(' '); break;
        case 'n': line += QLatin1Char('\n'); break;
        case 't': line += QLatin1Char('\t'); break;
        case 'r': line += QLatin1Char('\r'); break;
        case '\\': line += QLatin1Char('\\'); break;
        // An unknown escape keeps its backslash as well as the character after it.
        default: line += QLatin1Char('\\'); line += value[i];
        }
    }
    QStringList arguments;
    QString current;
    // Tells an empty argument from no argument: a pair of quotes with nothing inside sets this and
    // gives an empty string, while a run of spaces leaves it unset and gives nothing.
    bool inArgument = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('"')) {
            inArgument = true;
            // Runs to the closing quote, where the outer loop's own step moves past it. An
            // unclosed quote takes the rest of the line.
            for (++i; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
                // Inside quotes a backslash escapes just these four characters; before any other
                // it stands for itself.
                if (line[i] == QLatin1Char('\\') && i + 1 < line.size()
                    && QStringLiteral("\"`$\\").contains(line[i + 1]))
                    ++i;
                current += line[i];
            }
        } else if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no space after it to close it.
    if (inArgument)
        arguments << current;
    // Comes after the splitting, so it cannot affect where arguments end. Other percent codes are
    // left as they are.
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

// Takes the first line that starts with the key, whatever group it is in, and drops the key's 5
// characters. No such line gives an empty string.
QString execValueIn(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

// desktop-file-validate's verdict: empty when it accepts the file.
QString validatorComplaints(const QString& path)
{
    QProcess validator;
    // Puts both output streams into one, so a complaint is found whichever of them it was written
    // to.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    // Also false when the program cannot be started, so a missing validator fails the tests
    // instead of passing as no complaint.
    if (!validator.waitForFinished(10000))
        return QStringLiteral("desktop-file-validate did not run");
    const QString output = QString::fromUtf8(validator.readAll()).trimmed();
    // The word "error" counts even with exit code 0, while output without it, such as a hint, is
    // accepted. A failure that printed nothing still gives a text, because an empty result means
    // success.
    if (validator.exitStatus() != QProcess::NormalExit || validator.exitCode() != 0 || output.contains(QLatin1String("error")))
        return output.isEmpty() ? QStringLiteral("exit code %1").arg(validator.exitCode()) : output;
    return {};
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The autostart folder does not exist when a test begins, so enabling has to create it as well
    // as the file.
    QString entry() const { return dir.path() + QStringLiteral("/autostart/kestu.desktop"); }
};

TEST_F(LaunchAtLoginTest, EnableWritesAValidEntryAndDisableRemovesIt)
{
    LaunchAtLogin login(entry(), QStringLiteral("/usr/bin/kestu"));
    EXPECT_FALSE(login.isEnabled());
    login.enable();
    EXPECT_TRUE(login.isEnabled());
    // Compared byte for byte. A path without special characters is written without quotes.
    EXPECT_EQ(test::readFile(entry()), QByteArray("[Desktop Entry]\n"
                                                  "Type=Application\n"
                                                  "Name=Kestu\n"
                                                  "Exec=/usr/bin/kestu\n"
                                                  "Terminal=false\n"
                                                  "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_EQ(validatorComplaints(entry()), QString());

    login.disable();
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_FALSE(login.isEnabled());
    EXPECT_NO_THROW(login.disable());   // absent counts as removed
}

// Writes each path, reads it back with execArguments and expects a single argument equal to the
// original. A path split at a space or changed by an escape would show up as a different list. All
// rounds use the same file, so each enable also has to replace the entry before it.
TEST_F(LaunchAtLoginTest, ExecLineGivesBackThePathWhateverItHolds)
{
    const QStringList programs = {
        QStringLiteral("/opt/kestu/bin/kestu"),
        QStringLiteral("/opt/My Apps/kestu"),
        QStringLiteral("/opt/it's/kestu"),
        QStringLiteral("/opt/say \"hi\"/kestu"),
        QStringLiteral("/opt/$HOME/kestu"),
        QStringLiteral("/opt/`id`/kestu"),
        QStringLiteral("/opt/back\\slash/kestu"),
        QStringLiteral("/opt/100%/kestu"),
        QStringLiteral("/opt/a;b&c|d>e<f*?#()~/kestu"),
        QStringLiteral("/opt/Ünïcødé 日本/kestu"),
    };
    for (const QString& program : programs) {
        SCOPED_TRACE(program.toStdString());
        LaunchAtLogin login(entry(), program);
        login.enable();
        const QString exec = execValueIn(test::readFile(entry()));
        EXPECT_EQ(execArguments(exec), QStringList{program}) << exec.toStdString();
        EXPECT_EQ(validatorComplaints(entry()), QString());
    }
    // One backslash in the path is four in the file.
    EXPECT_EQ(LaunchAtLogin::execValue(QStringLiteral("/a\\b")), QStringLiteral("\"/a\\\\\\\\b\""));
}

TEST_F(LaunchAtLoginTest, HandEditedEntriesReadAsTheySay)
{
    // An entry counts as enabled when it has a [Desktop Entry] group and neither of the two
    // switches in that group turns it off. Keys in another group do not count in either direction.
    // The last text is given its length because it holds zero bytes, where a plain string would
    // end.
    const struct {
        QByteArray text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=kestu\n", true},
        {"# mine\n\n[Desktop Entry]\nExec=kestu\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=kestu\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=kestu\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=kestu\n[Desktop Action x]\nHidden=true\n", true},
        {"[Other]\nExec=kestu\n", false},
        {"Exec=kestu\n", false},
        {"", false},
        {QByteArray("\x7f" "ELF\x02\x01\x01\x00\xff\xfe\x00", 11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_TRUE(test::writeFile(entry(), c.text));
        // The entries say "kestu" while the object is made for /usr/bin/kestu, so reading the
        // state does not depend on the two paths being equal.
        EXPECT_EQ(LaunchAtLogin(entry(), QStringLiteral("/usr/bin/kestu")).isEnabled(), c.enabled);
    }
}

// With a file in the folder's place the entry cannot be written. Enabling reports that by
// throwing, whereas asking for the state and disabling treat it as an entry that is absent.
TEST_F(LaunchAtLoginTest, AutostartFolderThatIsAFileFailsToEnable)
{
    ASSERT_TRUE(test::writeFile(dir.path() + QStringLiteral("/autostart"), "not a folder"));
    LaunchAtLogin login(entry(), QStringLiteral("/usr/bin/kestu"));
    EXPECT_THROW(login.enable(), FileError);
    EXPECT_FALSE(login.isEnabled());
    EXPECT_NO_THROW(login.disable());
}

} // namespace
