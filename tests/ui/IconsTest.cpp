// Symbols come from the resource made at build time and are drawn in the colour asked for.
#include "ui/Icons.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

// Pixels that are drawn at all, and whether every drawn pixel has the tint's hue.
struct Ink {
    int drawn = 0;
    // Stays true when nothing is drawn, so it means something only together with a check on drawn.
    bool allTinted = true;
};

// Scans the pixmap as non-premultiplied ARGB32, so a half-transparent edge pixel still reports the
// full tint colour and can be compared channel by channel.
Ink inkOf(const QPixmap& pixmap, QColor tint)
{
    Ink ink;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Faint edge pixels are skipped because 8-bit premultiplied colour loses precision as
            // alpha falls: at alpha 128 a rounding error of 0.5 grows to about 1 (0.5 * 255 /
            // 128), within the tolerance of 2 below.
            if (c.alpha() < 128)
                continue;
            ++ink.drawn;
            if (std::abs(c.red() - tint.red()) > 2 || std::abs(c.green() - tint.green()) > 2 ||
                std::abs(c.blue() - tint.blue()) > 2)
                ink.allTinted = false;
        }
    }
    return ink;
}

} // namespace

TEST(Icons, EveryListedSymbolDrawsInItsTint)
{
    const QStringList files = QDir(QStringLiteral(":/symbols")).entryList();
    // A missing resource directory lists no entries, and the loop below would then pass without
    // checking anything.
    ASSERT_GE(files.size(), 40) << "the symbol resource is missing from the build";
    // Three different channel values, so swapped channels would show up as a wrong tint.
    const QColor tint(0, 122, 255);
    for (const QString& file : files) {
        const QString symbol = file.chopped(4); // ".svg"
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(Icons::has(symbol));
        const Ink ink = inkOf(Icons::pixmap(symbol, tint, 32), tint);
        EXPECT_GT(ink.drawn, 10);
        EXPECT_TRUE(ink.allTinted);
    }
}

TEST(Icons, SlashFormsAreTheBaseWithASlashOverIt)
{
    const QColor tint = Qt::black;
    const QImage pin = Icons::pixmap(QStringLiteral("pin"), tint, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage slashed =
        Icons::pixmap(QStringLiteral("pin.slash"), tint, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_TRUE(Icons::has(QStringLiteral("pin.slash")));
    ASSERT_TRUE(Icons::has(QStringLiteral("text.page.slash")));
    // The diagonal is inked near both corners, where the plain pin has nothing.
    EXPECT_LT(qAlpha(pin.pixel(5, 5)), 60);
    // In a 48-pixel image 42 mirrors 5 (47 - 5), so the two points lie near opposite ends of the
    // falling diagonal.
    EXPECT_GT(qAlpha(slashed.pixel(5, 5)), 128);
    EXPECT_GT(qAlpha(slashed.pixel(42, 42)), 128);
    EXPECT_NE(pin, slashed);
}

TEST(Icons, UnknownNamesDrawNothing)
{
    EXPECT_FALSE(Icons::has(QStringLiteral("no.such.symbol")));
    // The ending alone is not enough: the base must exist too.
    EXPECT_FALSE(Icons::has(QStringLiteral("no.such.slash")));
    EXPECT_TRUE(Icons::pixmap(QStringLiteral("no.such.symbol"), Qt::red, 16).isNull());
    EXPECT_TRUE(Icons::icon(QStringLiteral("no.such.symbol"), Qt::red).isNull());
}

TEST(Icons, DisabledIconsAreFainter)
{
    const QIcon icon = Icons::icon(QStringLiteral("xmark"), QColor(0, 0, 0));
    // Takes the maximum because antialiased edges are faint in either mode; an empty image gives
    // 0.
    auto strongestAlpha = [](const QPixmap& pm) {
        const QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, qAlpha(image.pixel(x, y)));
        return best;
    };
    EXPECT_GT(strongestAlpha(icon.pixmap(24, QIcon::Normal)), 240);
    EXPECT_LT(strongestAlpha(icon.pixmap(24, QIcon::Disabled)), 100);
}

