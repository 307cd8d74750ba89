// Caption colours, by the pixels drawn: green when saved (also when warned), orange when
// warned, else grey.
#include "menubar/MenubarTestSupport.h"
#include "menubar/SettingsRows.h"

#include <gtest/gtest.h>

using namespace kestu;

// Paints one caption for each of the four warn and saved pairs, then sorts the ink's hue and
// saturation into a colour name to compare with the table.
TEST(SettingsCaption, ColourFollowsSavedThenWarn)
{
    const struct {
        bool warn, saved;
        const char* expected;
    } cases[] = {{false, false, "grey"}, {true, false, "orange"}, {false, true, "green"}, {true, true, "green"}};
    for (const auto& c : cases) {
        SettingsCaption caption(QStringLiteral("Saved. Will load on next session start."), c.warn, c.saved);
        caption.resize(400, 30);
        const QColor ink = test::inkColour(&caption);
        ASSERT_TRUE(ink.isValid());
        const int h = ink.hslHue();
        // Saturation goes first, since a near-grey's hue means little (Qt gives -1 for pure grey).
        // Hue 30 at saturation 200 is orange; hue 60 matches no band, so the failure prints the
        // raw colour.
        const QString seen = ink.hslSaturation() < 40 ? QStringLiteral("grey")
            : h >= 20 && h <= 45                      ? QStringLiteral("orange")
            : h >= 100 && h <= 150                    ? QStringLiteral("green")
                                                      : ink.name();
        EXPECT_EQ(seen.toStdString(), c.expected) << "warn " << c.warn << " saved " << c.saved;
    }
}
