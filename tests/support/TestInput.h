#pragma once
// Input sent as a user's goes: only once it can reach its target. A key goes where the keyboard
// focus is, so it is sent once one of this program's windows is active and a widget in it has
// the focus; a click goes to what is under the pointer, so it is sent once the target is there.
// Sent earlier, on a busy machine or in a stuttering world (Stutter.h), it would go nowhere or
// to another window. Every helper returns false, having sent nothing, when its target was not
// ready within `ms`: a test asserts on it.
#include <QPoint>
#include <QString>
#include <QStringList>
#include <Qt>

#include <cstdint>
#include <string>

class QWidget;

namespace kestu::test {

// The widget keys go to now: the open popup (a menu grabs the keyboard), else the focus widget of
// the active window once the X server and Qt both have that window active. Null when none.
QWidget* keyboardTarget();
// Waits until the keyboard reaches a widget (`expected` or a widget inside it, such as the field
// of a composite editor, when given) as above; false when not within `ms`.
bool waitForKeyboard(const QWidget* expected = nullptr, int ms = 20000);
// Presses and releases a key at the keyboard's target, `expected` when given.
bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QWidget* expected = nullptr,
              int ms = 20000);
// What has the keyboard, as text for a failure message.
std::string keyboardState();

// Runs xdotool with the arguments: real input through the X server (XTEST), as a keyboard's or a
// mouse's. True when it succeeded.
bool xdotool(const QStringList& arguments, int ms = 20000);
// Real keys through the X server (xdotool's "key", "keydown", "type" ... arguments), which go
// where the X server's keyboard focus is: sent once the keyboard has reached `target` (as
// waitForKeyboard). For a global shortcut, which reaches its program wherever the focus is,
// call xdotool() itself.
bool xKeysTo(const QWidget* target, const QStringList& arguments, int ms = 20000);

} // namespace kestu::test
