/*
 * Writes one setting to the store and turns a FileError into a logged warning and a false result;
 * other exceptions pass on to the caller.
 */
#include "menubar/SettingsBinding.h"

#include "core/FileError.h"
#include "core/LogCategories.h"
#include "platform/UserDefaults.h"

namespace kestu {

bool storeSetting(UserDefaults& defaults, const char* key, nlohmann::json value)
{
    try {
        defaults.set(key, std::move(value));
        return true;
    } catch (const FileError& error) {
        qCWarning(lcApp).noquote() << "setting" << key << "not stored:" << error.what();
        return false;
    }
}

} // namespace kestu
