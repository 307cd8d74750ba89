#pragma once
#include <QLoggingCategory>

// The logging categories, one per facility, each defined once (LogCategories.cpp). Turn on
// more with QT_LOGGING_RULES, for example "kestu.bedrock.debug=true".
namespace kestu {

Q_DECLARE_LOGGING_CATEGORY(lcApp)      // "kestu.app": the application state and its windows
Q_DECLARE_LOGGING_CATEGORY(lcAudio)    // "kestu.audio": capture and the microphone list
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)  // "kestu.desktop": desktop services (logind, tray, autostart)
Q_DECLARE_LOGGING_CATEGORY(lcSpeech)   // "kestu.speech": whisper.cpp and its model files
Q_DECLARE_LOGGING_CATEGORY(lcBedrock)  // "kestu.bedrock": language-model calls; warnings only by default
Q_DECLARE_LOGGING_CATEGORY(lcSettings) // "kestu.settings": the user-defaults file
Q_DECLARE_LOGGING_CATEGORY(lcSessions) // "kestu.sessions": session folders and their files

} // namespace kestu
