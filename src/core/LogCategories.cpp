/*
 * Defines the categories; the third argument is the lowest severity on by default, and without it
 * debug messages are on too.
 */
#include "core/LogCategories.h"

namespace kestu {

Q_LOGGING_CATEGORY(lcApp, "kestu.app")
Q_LOGGING_CATEGORY(lcAudio, "kestu.audio")
Q_LOGGING_CATEGORY(lcDesktop, "kestu.desktop")
Q_LOGGING_CATEGORY(lcSpeech, "kestu.speech", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBedrock, "kestu.bedrock", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "kestu.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSessions, "kestu.sessions", QtInfoMsg)

} // namespace kestu
