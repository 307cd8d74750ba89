#include "menubar/SettingsBinding.h"

#include "core/FileError.h"
#include "platform/UserDefaults.h"

#include <QDebug>

namespace kestu {

bool storeSetting(UserDefaults& defaults, const char* key, nlohmann::json value)
{
    try {
        defaults.set(key, std::move(value));
        return true;
    } catch (const FileError& error) {
        qWarning().noquote() << "Setting" << key << "not stored:" << error.what();
        return false;
    }
}

} // namespace kestu
