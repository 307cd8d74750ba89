#pragma once
// X11 and picture helpers shared by the panel tests.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <QtGui/qwindowdefs.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace kestu::test {


// Whether the window's _NET_WM_STATE holds `state` (e.g. "_NET_WM_STATE_ABOVE").
inline bool hasNetWmState(WId window, const char* state)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const auto intern = [c](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    const xcb_atom_t wanted = intern(state);
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window), intern("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (reply) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            found = found || atoms[i] == wanted;
        std::free(reply);
    }
    return found;
}

// The number of pixels in `area` of `image` whose colour is within `tolerance` of `colour`.
inline int countPixels(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 24)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// The smallest rectangle holding the pixels of the widget's picture that differ clearly from its
// top-left pixel (its background): where its symbol or text is drawn.
inline QRect inkBounds(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor background = image.pixelColor(0, 0);
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue()) + std::abs(c.alpha() - background.alpha())
                > 90)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// The number of pixels in `area` of the hue of `colour` (within 12°, clearly coloured): finds
// thin tinted symbols whose edges blend with the background.
inline int countHue(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y).toHsv();
            const int distance = std::abs(c.hsvHue() - colour.toHsv().hsvHue());
            if (c.hsvHue() >= 0 && c.hsvSaturation() > 90 && std::min(distance, 360 - distance) <= 12)
                ++count;
        }
    }
    return count;
}

} // namespace kestu::test

#include "model/InsightCard.h"
#include "model/TranscriptLine.h"

#include <QBuffer>
#include <QDateTime>
#include <QPainter>
#include <QUuid>

#include <optional>

namespace kestu::test {

inline TranscriptLine makeLine(TranscriptLine::Speaker speaker, const QString& text,
                               std::optional<QByteArray> picture = std::nullopt,
                               std::optional<QUuid> card = std::nullopt,
                               QDateTime time = QDateTime::currentDateTime())
{
    return TranscriptLine(QUuid::createUuid(), std::move(time), speaker, text, std::move(picture), card);
}

inline InsightCard makeCard(const QString& title, InsightCard::Source source = InsightCard::Source::proactive,
                            bool dismissed = false, bool pinned = false)
{
    return InsightCard(QUuid::createUuid(), QDateTime::currentDateTime(), title, QStringLiteral("Body"), source, QString(),
                       dismissed, pinned);
}

// A JPEG of one colour (grey levels only when `grey`, which is much faster for huge ones).
inline QByteArray solidJpeg(const QSize& size, const QColor& colour, bool grey = false)
{
    QImage image(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace kestu::test
