#pragma once
#include <QString>

namespace kestu {

// Starting the application when the user logs in, through an XDG autostart entry: a desktop
// entry file in "$XDG_CONFIG_HOME/autostart" (default ~/.config/autostart) that the desktop
// session runs at login. Present means registered; removing it unregisters.
class LaunchAtLogin {
public:
    // The entry at `entryPath` starts `program`.
    LaunchAtLogin(QString entryPath, QString program);
    // The standard entry, starting this executable.
    LaunchAtLogin();

    static QString standardEntryPath();

    // True when the entry exists, reads as a desktop entry, and is neither hidden ("Hidden=true")
    // nor turned off ("X-GNOME-Autostart-enabled=false").
    bool isEnabled() const;

    // Writes the entry (creating its folder); throws FileError.
    void enable();
    // Removes the entry; an absent entry counts as removed. Throws FileError.
    void disable();

    // The entry's text.
    QByteArray entryText() const;

    // `program` as the value of an "Exec" key: "%" doubled; a path holding a space, a quote or a
    // shell character put in double quotes with `"`, "`", "$" and "\" escaped by a backslash;
    // then the value's own escapes ("\\", "\n", "\t", "\r"). Left unquoted, a path holding a
    // space or "$" would run another command at login.
    static QString execValue(const QString& program);

private:
    QString m_entryPath;
    QString m_program;
};

} // namespace kestu
