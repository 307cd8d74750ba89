// First start of the real program: the setup wizard opens by itself, is gone through with the
// keyboard alone (its connection test reaching the fake language model), and stays closed on
// the next start.
#include "E2EHarness.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <csignal>

namespace kestu::e2e {
namespace {

using nlohmann::json;

// Waits for a text of the wizard (a label or a hand-painted one).
bool showsLabel(E2EHarness& harness, const QString& text, int ms = 30000)
{
    return !harness.waitForShowing({}, text, ms).isNull();
}

TEST(FirstRun, WizardCompletedWithKeyboardAloneAndNotShownAgain)
{
    E2EHarness harness;
    ASSERT_TRUE(harness.startLanguageModel({{"default", {{"text", "OK"}}}}));
    ASSERT_TRUE(harness.startTrayHost());
    ASSERT_TRUE(harness.launch());

    const Accessible wizard = harness.waitForWindow(QStringLiteral("Welcome to Kestu"));
    ASSERT_FALSE(wizard.isNull()) << "the wizard did not open by itself";
    ASSERT_TRUE(E2EHarness::activateWindow(QStringLiteral("Welcome to Kestu")));
    ASSERT_TRUE(showsLabel(harness, QStringLiteral("Welcome to Kestu")));
    E2EHarness::screenshot(QStringLiteral("wizard-1-welcome"));

    // Return presses "Next" wherever the focus is.
    ASSERT_TRUE(E2EHarness::key(QStringLiteral("Return"), wizard));
    ASSERT_TRUE(showsLabel(harness, QStringLiteral("AWS Configuration")));
    E2EHarness::screenshot(QStringLiteral("wizard-2-aws"));
    // The profile field has the focus and reads "default"; the region list follows, then the test.
    const Accessible profile = wizard.find([](const Accessible& node) { return node.role() == QLatin1String("text"); });
    ASSERT_FALSE(profile.isNull());
    EXPECT_TRUE(E2EHarness::waitFor([&] { return profile.focused(); }));
    EXPECT_EQ(profile.text(), QStringLiteral("default"));
    ASSERT_TRUE(E2EHarness::key(QStringLiteral("Tab Tab space"), profile));
    ASSERT_TRUE(showsLabel(harness, QStringLiteral("Connected successfully"), 60000))
        << "the connection test did not pass";
    E2EHarness::screenshot(QStringLiteral("wizard-2-aws-connected"));
    const auto requests = harness.languageModelRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().value("signatureValid", false)) << requests.back().dump();

    ASSERT_TRUE(E2EHarness::key(QStringLiteral("Return"), wizard));
    ASSERT_TRUE(showsLabel(harness, QStringLiteral("Optional - Knowledge Base")));
    E2EHarness::screenshot(QStringLiteral("wizard-3-knowledge-base"));
    // The folder field reads as text under its heading, not as an empty filler.
    const Accessible folder = wizard.find([](const Accessible& node) {
        return node.role() == QLatin1String("label") && node.name() == QLatin1String("Directory Path")
            && node.text() == QLatin1String("~/Documents/Kestu/knowledge-base");
    });
    EXPECT_FALSE(folder.isNull()) << "the folder field is not readable";
    ASSERT_TRUE(E2EHarness::key(QStringLiteral("Return"), wizard));
    ASSERT_TRUE(showsLabel(harness, QStringLiteral("System Permissions")));
    // The rows settle once the desktop services were asked.
    QThread::msleep(300);
    E2EHarness::screenshot(QStringLiteral("wizard-4-permissions"));
    ASSERT_TRUE(E2EHarness::key(QStringLiteral("Return"), wizard));
    ASSERT_TRUE(showsLabel(harness, QStringLiteral("You're All Set")));
    E2EHarness::screenshot(QStringLiteral("wizard-5-ready"));
    ASSERT_TRUE(E2EHarness::key(QStringLiteral("Return"), wizard));
    EXPECT_TRUE(E2EHarness::waitFor([&] { return harness.waitForWindow(QStringLiteral("Welcome to Kestu"), 0).isNull(); }))
        << "Done did not close the wizard";
    ASSERT_TRUE(harness.isRunning());
    QFile settings(harness.configHome() + QStringLiteral("/Kestu/settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(json::parse(settings.readAll().toStdString(), nullptr, false).value("hasCompletedSetup", false), true);

    // Started again: the program comes up without the wizard (it would open at the start, long
    // before the settings window the popover opens).
    ASSERT_EQ(harness.terminate(SIGTERM), 0);
    ASSERT_TRUE(harness.launch());
    ASSERT_TRUE(harness.isRunning());

    // The settings hold what the wizard was given; each tab is looked at.
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Settings")));
    const Accessible settingsWindow = harness.waitForWindow(QStringLiteral("Kestu Settings"));
    ASSERT_FALSE(settingsWindow.isNull());
    EXPECT_TRUE(harness.waitForWindow(QStringLiteral("Welcome to Kestu"), 0).isNull()) << "the wizard opened again";
    const QList<Accessible> tabs =
        settingsWindow.findAll([](const Accessible& node) { return node.role() == QLatin1String("page tab"); });
    ASSERT_GE(tabs.size(), 3);
    for (const Accessible& button : tabs) {
        const QString tab = button.name();
        ASSERT_TRUE(button.press() || harness.click(button)) << tab.toStdString();
        QThread::msleep(400);
        E2EHarness::screenshot(QStringLiteral("settings-") + tab.toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
    }
}

} // namespace
} // namespace kestu::e2e
