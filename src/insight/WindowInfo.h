#pragma once
#include <QHashFunctions>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestu {

// A window of another application that can be captured.
struct WindowInfo {
    std::uint32_t id = 0;              // the display server's window number; the record's identity
    QString title;                     // the window's title, or the application's name when it has none
    QString appName;                   // the owning application's name, "Unknown" when it has none
    std::optional<QImage> appIcon;     // the owning application's icon
    std::optional<QImage> thumbnail;   // a small capture of the window; absent in plain listings

    // A copy carrying `image` as its thumbnail.
    WindowInfo withThumbnail(std::optional<QImage> image) const
    {
        WindowInfo copy = *this;
        copy.thumbnail = std::move(image);
        return copy;
    }

    // Icon and thumbnail take no part in equality.
    friend bool operator==(const WindowInfo& a, const WindowInfo& b)
    {
        return a.id == b.id && a.title == b.title && a.appName == b.appName;
    }
};

// Hashes the fields equality compares, in the same order.
inline size_t qHash(const WindowInfo& window, size_t seed = 0)
{
    return qHashMulti(seed, window.id, window.title, window.appName);
}

} // namespace kestu
