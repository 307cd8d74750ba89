#pragma once
// How the settings views write what the user picks: each control fills itself from the store
// with its signals blocked, writes only on a user action, and follows changes made elsewhere
// through UserDefaults::changed.
#include <nlohmann/json.hpp>

class QObject;

namespace kestu {

class UserDefaults;

// Stores the value under `key`. When the settings file cannot be written the store keeps its
// previous value, the failure goes to the log, and the result is false: the caller then shows
// what is stored.
bool storeSetting(UserDefaults& defaults, const char* key, nlohmann::json value);

} // namespace kestu
