#pragma once
#include <QString>

// The product's own folders, named in this one place. Each is computed when asked for (so it
// follows $HOME and the XDG variables of the moment) and nothing is created.
namespace kestu::AppPaths {

// The knowledge-base folder as the settings store it: "~" stands for the home folder.
inline constexpr const char* knowledgeBaseSetting = "~/Documents/Kestu/knowledge-base";

// $HOME/Documents/Kestu: what the user works with. Its subfolders:
QString documentsFolder();
QString sessionsFolder();       // "sessions", one folder per session
QString profilesFolder();       // "profiles", one folder per prompt profile
QString knowledgeBaseFolder();  // "knowledge-base", the default knowledge base

// $XDG_DATA_HOME/Kestu (default ~/.local/share/Kestu): downloaded data, the speech models in
// its "models" folder. Empty when the system names no data folder at all.
QString dataFolder();
QString modelsFolder();

// $XDG_CONFIG_HOME/Kestu (default ~/.config/Kestu): the settings file.
QString settingsFolder();

} // namespace kestu::AppPaths
