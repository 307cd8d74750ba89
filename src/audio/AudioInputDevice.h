#pragma once
#include <QString>

namespace kestu {

// A microphone as the picker shows it.
struct AudioInputDevice {
    QString id;              // the device's unique id (the audio server's source name); stored as the selection
    QString name;            // the name shown to people
    bool isDefault = false;  // the server's current default input

    bool operator==(const AudioInputDevice&) const = default;
};

} // namespace kestu
