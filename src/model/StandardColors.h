#pragma once
#include <QColor>

namespace kestu::StandardColors {

// The standard named colours the records and the panels use for speakers, card sources, tints
// and gauges.
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor blue() { return QColor(0, 122, 255); }
inline QColor purple() { return QColor(175, 82, 222); }
inline QColor red() { return QColor(255, 59, 48); }
inline QColor teal() { return QColor(48, 176, 199); }
inline QColor green() { return QColor(52, 199, 89); }
inline QColor yellow() { return QColor(255, 204, 0); }
inline QColor cyan() { return QColor(50, 173, 230); }
inline QColor gray() { return QColor(142, 142, 147); }

} // namespace kestu::StandardColors
