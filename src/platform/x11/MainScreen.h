#pragma once
#include <QObject>
#include <QRect>

class QScreen;

namespace kestu {

// The screen Kestu's floating panels place themselves on, and word when the screen set-up
// changes. One helper for every panel.
//
// The main screen is the screen under the pointer, else the primary screen; with no screen at
// all its visible frame is (0, 0, 1920 × 1080).
class MainScreen : public QObject {
    Q_OBJECT
public:
    explicit MainScreen(QObject* parent = nullptr);

    static QScreen* screen();
    // The main screen's area without panels and docks, in Qt's global coordinates.
    static QRect visibleFrame();

Q_SIGNALS:
    // A screen was added or removed, the primary screen changed, or a screen's geometry or
    // available area changed (for instance after a mode switch).
    void changed();

private:
    void watch(QScreen* screen);
};

} // namespace kestu
