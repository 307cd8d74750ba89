// A desktop without a tray host and without a compositor: the launcher button stands in for
// the tray icon, and the overlay draws opaque cards that stay readable.
#include "SessionScenario.h"

#include <QImage>

#include <gtest/gtest.h>

namespace kestu::e2e {
namespace {

using nlohmann::json;

const QString kCardTitle = QStringLiteral("Budget owner named");
const QString kCardBody = QStringLiteral("Dana approves the third-quarter budget; send her the draft by Friday.");

TEST(NoTrayScenario, LauncherReachesThePopoverAndTheOverlayStaysReadable)
{
    // One detection with a strong signal, then quiet ones; the card's own request has no tool.
    json signal = quietDetection();
    signal["toolUse"]["input"]["signals"] = json::array({{{"confidence", 9}, {"description", "The budget owner was named."}}});
    const json script = {{"rules",
                          {{{"when", "report_detection"}, {"times", 1}, {"reply", signal}},
                           {{"when", "report_detection"}, {"reply", quietDetection()}}}},
                         {"default", {{"text", {("TITLE: " + kCardTitle + "\nBODY: " + kCardBody).toStdString()}}}}};
    E2EHarness harness;
    ASSERT_TRUE(launchSetUpUser(harness, script));

    // No tray host: the launcher appears at the top right and a click opens the popover.
    ASSERT_TRUE(harness.clickLauncher()) << harness.describeAll().toStdString();
    E2EHarness::screenshot(QStringLiteral("no-tray-popover"));

    ASSERT_TRUE(startSessionFromLauncher(harness)) << harness.describeAll().toStdString();
    ASSERT_TRUE(speakAndWaitForRows(harness, QStringLiteral("kestu_speaker"), QStringLiteral("REMOTE"), 0));
    ASSERT_TRUE(E2EHarness::waitFor([&] { return showsText(harness, kCardTitle) && showsText(harness, kCardBody); }, 30000))
        << harness.describeAll().toStdString();
    // The popover closes on a click elsewhere; the overlay stays.
    harness.closePopover();
    E2EHarness::screenshot(QStringLiteral("no-compositor-overlay"));
    EXPECT_TRUE(harness.isRunning());
}

} // namespace
} // namespace kestu::e2e
