#pragma once
#include <QByteArray>
#include <QIcon>

namespace kestu {

// The application's own owl: the tray icon and the small application icon of the popover and
// the setup wizard, drawn from one SVG.
struct OwlIcon {
    // The SVG source.
    static QByteArray svg();
    // The owl rendered at the usual icon sizes; the theme's "audio-input-microphone" icon when
    // it cannot be rendered.
    static QIcon icon();
};

} // namespace kestu
