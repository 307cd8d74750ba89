#pragma once
// Helpers for the settings window and setup wizard tests: outside programs (xdotool, wmctrl),
// where X puts a window, and the colour of drawn text.
#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace kestu::test {

struct ProgramRun {
    int exitCode = -1;   // -1: it did not start or did not end in time
    QByteArray output;   // standard output and error
};
ProgramRun runProgram(const QString& program, const QStringList& arguments, int ms = 10000);

// The window's content area in root coordinates, as the X server has it.
QRect xGeometry(const QWidget* window);
// The titles of the windows the window manager manages (_NET_CLIENT_LIST), read without failing
// when a window of another program goes away meanwhile (wmctrl -l then fails).
QStringList managedWindowTitles();
// Asks the window manager to close the window, as its close button would (_NET_CLOSE_WINDOW).
void closeAsTheWindowManager(const QWidget* window);
// The window the window manager has made active, if any.
std::optional<unsigned long> activeXWindow();
// Waits until `window` (a top-level) is the active X window.
bool waitUntilActive(const QWidget* window, int ms = 5000);

// What assistive technology reads of a widget: its role, its name and its text (the text
// interface's whole content; empty without one).
struct AccessibleReading {
    int role = -1;   // QAccessible::Role
    QString name;
    QString text;
};
AccessibleReading readAccessible(QWidget* widget);

// The mean colour of the pixels in the widget's picture that differ clearly from its
// background (the top-left pixel): the colour its text or symbol is drawn in.
QColor inkColour(QWidget* widget);

} // namespace kestu::test
