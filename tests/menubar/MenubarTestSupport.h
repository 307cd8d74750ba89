#pragma once
// Helpers for the menu bar's tests: outside programs (xdotool), the window manager's view of a
// window (support/TestXDisplay.h), and the colour of drawn text. Linked into a program, it also
// starts each of its cases with an empty HOME and the settings read afresh.
#include "support/TestXDisplay.h"

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

class QWidget;

namespace kestu::test {

struct ProgramRun {
    int exitCode = -1;   // -1: it did not start or did not end in time
    QByteArray output;   // standard output and error
};
ProgramRun runProgram(const QString& program, const QStringList& arguments, int ms = 10000);

// The window's content area in root coordinates, as the X server has it.
QRect xGeometry(const QWidget* window);
// How many windows the window manager manages with exactly that title.
int managedWindowsTitled(const QString& title);
// Expects the window manager to place the shown `window`, in its own time, with a content area of
// exactly `size` centred on the screen (its title bar may push it down a little); where it is.
QRect expectCentred(const QWidget* window, QSize size);

// What a top-level window tells the window manager about its kind and size, and what the window
// manager then allows (read from the X properties).
struct WindowManagerHints {
    QStringList types;            // _NET_WM_WINDOW_TYPE, the preferred first
    QSize minimumSize, maximumSize; // WM_NORMAL_HINTS; empty when not given
    std::uint32_t motifFunctions = 0;   // _MOTIF_WM_HINTS, when it gives them; else 0
    std::uint32_t motifDecorations = 0;
    QStringList allowedActions;   // _NET_WM_ALLOWED_ACTIONS, set by the window manager
};
WindowManagerHints windowManagerHints(const QWidget* window);
// Expects a shown window to ask for a dialog of exactly `size` that is neither resized, minimised
// nor maximised, and the window manager to allow neither resizing nor maximising (openbox offers
// minimising whatever a dialog asks).
void expectFixedSizeDialog(const QWidget* window, QSize size);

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
