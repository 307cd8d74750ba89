#pragma once
#include <QColor>

namespace kestu::StandardColors {

// The standard named colours the records use for speakers and card sources.
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor blue() { return QColor(0, 122, 255); }
inline QColor purple() { return QColor(175, 82, 222); }
inline QColor red() { return QColor(255, 59, 48); }

} // namespace kestu::StandardColors
