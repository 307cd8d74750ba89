#pragma once
#include <QRect>
#include <QWidget>

namespace kestu {

class HUDCardStore;
class HUDOverlayView;

// The overlay's window: a frameless tool window that floats above other windows on every
// desktop and never takes the keyboard focus, hosting the overlay view.
//
// With a compositing manager (asked once, when the window is made) the window is translucent
// and only the cards and placeholder are drawn. Without one, transparent pixels would show
// black: the window is opaque and an X Shape bounding region cuts it down to the cards' and
// placeholder's rounded rectangles, so the strip between them shows what lies below. Either
// way an X Shape input region (the cards on screen, the placeholder and the scroll bar) lets
// clicks anywhere else through to the windows below. Both shapes follow every layout, scroll
// and animation step.
class HUDPanel : public QWidget {
    Q_OBJECT
public:
    HUDPanel(HUDCardStore& store, const QRect& frame);

    HUDOverlayView* overlay() const { return m_overlay; }
    bool isTranslucent() const { return m_translucent; }

    // Places the window (Qt's global coordinates).
    void setFrame(const QRect& frame);
    // Orders it to the front without activating Kestu; the first time also maps it.
    void present();

private:
    void scheduleShapes();
    void applyShapes();

    HUDOverlayView* m_overlay = nullptr;
    bool m_translucent = false;
    bool m_shapesPending = false;
};

} // namespace kestu
