// The wizard's AWS page: the stored profile and region, and the connection test through the
// real Bedrock runtime client against the fake Converse endpoint.
#include "menubar/AWSSetupStep.h"
#include "menubar/AWSTab.h"
#include "menubar/SetupWizardView.h"
#include "menubar/MenubarTestSupport.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "ui/ElidedLabel.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestu;
using nlohmann::json;
using Key = SettingsStore::Key;
using test::FakeConverseServer;

namespace {

QStringList g_messages;

void collectMessage(QtMsgType, const QMessageLogContext&, const QString& message) { g_messages << message; }

class AWSSetupStepTest : public ::testing::Test {
protected:
    UserDefaults& defaults = UserDefaults::standard();
    FakeConverseServer server;
    std::unique_ptr<test::AwsTestFiles> files;
    std::unique_ptr<AWSSetupStep> step;

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        files = std::make_unique<test::AwsTestFiles>();
        files->useStaticProfile();
        files->pointAt(server);
    }
    void open()
    {
        step = std::make_unique<AWSSetupStep>(defaults);
        step->resize(520, 420);
        step->show();
    }
    template <class T>
    T* child(const char* name) const
    {
        return step->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* testButton() const { return child<QPushButton>("testConnection"); }
    ElidedLabel* status() const { return child<ElidedLabel>("testStatus"); }
    // Presses the button and waits for the test to end.
    void runTest()
    {
        QTest::mouseClick(testButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return step->testState() != AWSSetupStep::TestState::testing; }));
    }
};

TEST_F(AWSSetupStepTest, ProfileAndRegionAreStoredOnlyWhenTheUserChangesThem)
{
    open();
    auto* profile = child<QLineEdit>("awsProfile");
    auto* region = child<QComboBox>("awsRegion");
    EXPECT_EQ(profile->text(), "default");
    EXPECT_EQ(region->currentText(), "us-east-1");
    QStringList entries;
    for (int i = 0; i < region->count(); ++i)
        entries << region->itemText(i);
    EXPECT_EQ(entries, AWSSetupStep::commonRegions());
    EXPECT_EQ(AWSSetupStep::commonRegions(),
              QStringList({"us-east-1", "us-west-2", "eu-west-1", "eu-central-1", "ap-southeast-1", "ap-southeast-2",
                           "ap-northeast-1"}));
    EXPECT_FALSE(defaults.object(Key::awsProfile).has_value());
    EXPECT_FALSE(defaults.object(Key::awsRegion).has_value());

    QTest::keyClicks(profile, QStringLiteral("-x"));
    EXPECT_EQ(defaults.object(Key::awsProfile), json("default-x"));
    // Arrow keys pick a region, as a click in the list does.
    QTest::keyClick(region, Qt::Key_Down);
    EXPECT_EQ(defaults.object(Key::awsRegion), json("us-west-2"));

    // A region set elsewhere shows as an entry of its own and is not written back.
    defaults.set(Key::awsRegion, "sa-east-1");
    EXPECT_EQ(region->currentText(), "sa-east-1");
    EXPECT_EQ(region->count(), 8);
    open();
    EXPECT_EQ(child<QComboBox>("awsRegion")->currentText(), "sa-east-1");
    EXPECT_EQ(defaults.object(Key::awsRegion), json("sa-east-1"));
    QTest::keyClick(child<QComboBox>("awsRegion"), Qt::Key_Home);
    EXPECT_EQ(defaults.object(Key::awsRegion), json("us-east-1"));
    EXPECT_EQ(child<QComboBox>("awsRegion")->count(), 7);
}

TEST_F(AWSSetupStepTest, TestSendsOneMinimalSignedRequestToTheFixedModel)
{
    defaults.set(Key::generationModel, "my-generation-model");
    defaults.set(Key::detectionModel, "my-detection-model");
    server.enqueue(FakeConverseServer::jsonReply(json::object()));   // an empty reply still counts
    open();
    EXPECT_FALSE(status()->isVisible());
    runTest();
    EXPECT_EQ(step->testState(), AWSSetupStep::TestState::success);
    EXPECT_EQ(status()->text(), "Connected successfully");
    EXPECT_TRUE(testButton()->isEnabled());

    ASSERT_EQ(server.requests().size(), 1);
    const FakeConverseServer::Request request = server.requests().at(0);
    EXPECT_EQ(request.modelId, "global.anthropic.claude-haiku-4-5-20251001-v1:0");
    EXPECT_EQ(request.json, json::parse(R"({"messages":[{"role":"user","content":[{"text":"hi"}]}]})"));
    EXPECT_TRUE(request.signatureValid) << request.signatureProblem.toStdString();

    // A changed profile keeps the old result shown until the next test.
    QTest::keyClicks(child<QLineEdit>("awsProfile"), QStringLiteral("2"));
    EXPECT_EQ(step->testState(), AWSSetupStep::TestState::success);
}

TEST_F(AWSSetupStepTest, SlowReplyShowsTheSpinnerAndDisablesTheButton)
{
    FakeConverseServer::Reply slow = FakeConverseServer::textReply({QStringLiteral("hello")});
    slow.delayMs = 2000;
    server.enqueue(slow);
    open();
    QTest::mouseClick(testButton(), Qt::LeftButton);
    EXPECT_EQ(step->testState(), AWSSetupStep::TestState::testing);
    EXPECT_FALSE(testButton()->isEnabled());
    EXPECT_TRUE(step->findChild<QWidget*>(QStringLiteral("spinner"))->isVisible());
    EXPECT_EQ(status()->text(), "Connecting...");
    // A second press does nothing while the test runs.
    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return step->testState() != AWSSetupStep::TestState::testing; }));
    EXPECT_EQ(step->testState(), AWSSetupStep::TestState::success);
    EXPECT_FALSE(step->findChild<QWidget*>(QStringLiteral("spinner"))->isVisible());
    EXPECT_TRUE(testButton()->isEnabled());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AWSSetupStepTest, FailuresShowTheirUserText)
{
    const QString arrow(QChar(0x2192));
    const QString dash(QChar(0x2014));
    const struct {
        std::optional<FakeConverseServer::Reply> reply;
        QString profile;   // typed into the field when set
        QString text;
    } cases[] = {
        {FakeConverseServer::serviceError(403, "AccessDeniedException", "no access"), {},
         "Access denied. Enable model access in AWS Console " + arrow + " Bedrock " + arrow
             + " Model access (region: us-east-1)."},
        {FakeConverseServer::serviceError(429, "ThrottlingException", "slow down"), {},
         "Request throttled " + dash + " too many requests. Wait a moment and try again."},
        {FakeConverseServer::serviceError(400, "ValidationException", "The provided model identifier is invalid."),
         {}, "Model not available in us-east-1. Check the model ID in Settings " + arrow + " AWS, or try us-east-1."},
        {FakeConverseServer::serviceError(400, "ValidationException", "Malformed input request"), {},
         "Invalid request. Check your model ID in Settings " + arrow + " AWS."},
        {FakeConverseServer::serviceError(404, "ResourceNotFoundException", "gone"), {},
         "Model not found. Verify the model ID in Settings " + arrow + " AWS."},
        {FakeConverseServer::serviceError(408, "ModelTimeoutException", "too long"), {},
         "Model timed out. Try again " + dash + " this can happen during high load."},
        {FakeConverseServer::serviceError(500, "InternalServerException", "oops"), {},
         "AWS Bedrock service error. Try again in a moment."},
        {std::nullopt, QStringLiteral("nope"), "Profile 'nope' not found. Check ~/.aws/credentials or ~/.aws/config."},
        {std::nullopt, QStringLiteral("dev; rm -rf ~"),
         "Profile 'dev; rm -rf ~' not found. Check ~/.aws/credentials or ~/.aws/config."},
    };
    open();
    auto* profile = child<QLineEdit>("awsProfile");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        if (c.reply)
            server.enqueue(*c.reply);
        if (!c.profile.isEmpty()) {
            profile->selectAll();
            QTest::keyClicks(profile, c.profile);
        }
        runTest();
        EXPECT_EQ(step->testState(), AWSSetupStep::TestState::failure);
        EXPECT_EQ(step->failureMessage(), c.text);
        EXPECT_EQ(status()->text(), c.text);
        EXPECT_TRUE(testButton()->isEnabled());
    }
    // Neither profile reached the service.
    EXPECT_EQ(server.requests().size(), 7);
}

TEST_F(AWSSetupStepTest, ConfigurationFailuresNameNoSecret)
{
    qInstallMessageHandler(collectMessage);
    // An unusable region is refused before any request; it shows as stored.
    defaults.set(Key::awsRegion, "us east 1");
    open();
    runTest();
    EXPECT_EQ(step->failureMessage(), "The AWS region is not a valid region name.");

    // A malformed credentials file: the text quotes none of its lines.
    const QString secret = test::AwsTestFiles::testCredentials().secretAccessKey;
    files->writeCredentials("[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = " + secret.toUtf8()
                            + "\n[broken\n");
    QTest::keyClick(child<QComboBox>("awsRegion"), Qt::Key_Home);
    runTest();
    EXPECT_EQ(step->testState(), AWSSetupStep::TestState::failure);
    EXPECT_FALSE(step->failureMessage().contains(QLatin1String("broken")));
    EXPECT_EQ(server.requests().size(), 0);

    // A signed request that is refused: the secret never shows on the page or in the log.
    files->useStaticProfile();
    server.enqueue(FakeConverseServer::serviceError(403, "AccessDeniedException", "denied"));
    runTest();
    ASSERT_EQ(step->testState(), AWSSetupStep::TestState::failure);
    for (const QLabel* label : step->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(secret));
    EXPECT_FALSE(status()->text().contains(secret));
    EXPECT_FALSE(g_messages.join(QLatin1Char('\n')).contains(secret));
    qInstallMessageHandler(nullptr);
}

// In the wizard at its size the failure text takes the rest of the test row, on up to three
// lines: access denied for the region of the picker that makes it longest and a missing
// profile's sentence show whole; a longer one is cut at the end of its third line.
TEST_F(AWSSetupStepTest, AFailureTextTakesTheRestOfItsRowOnAtMostThreeLines)
{
    const QString arrow(QChar(0x2192));
    const auto accessDenied = [&](const QString& region) {
        return "Access denied. Enable model access in AWS Console " + arrow + " Bedrock " + arrow
            + " Model access (region: " + region + ").";
    };
    const auto missingProfile = [](const QString& profile) {
        return "Profile '" + profile + "' not found. Check ~/.aws/credentials or ~/.aws/config.";
    };
    SetupWizardView view([] {}, defaults);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(test::waitForActive(&view));
    view.goNext();
    auto* page = qobject_cast<AWSSetupStep*>(view.page());
    ASSERT_NE(page, nullptr);
    auto* text = page->findChild<ElidedLabel*>(QStringLiteral("testStatus"));
    auto* button = page->findChild<QPushButton*>(QStringLiteral("testConnection"));
    auto* profile = page->findChild<QLineEdit*>(QStringLiteral("awsProfile"));
    auto* region = page->findChild<QComboBox*>(QStringLiteral("awsRegion"));
    QWidget* row = text->parentWidget();

    // The region whose text takes the most room, as the status shows it.
    int longest = 0;
    for (int i = 1; i < region->count(); ++i) {
        const auto width = [&](int entry) {
            return text->fontMetrics().horizontalAdvance(accessDenied(region->itemText(entry)));
        };
        if (width(i) > width(longest))
            longest = i;
    }
    const QString longestRegion = region->itemText(longest);
    const QString longProfile =
        QStringLiteral("engineering-sandbox-account-with-a-very-long-profile-name-for-the-quarterly-review");
    const struct {
        QString region;    // picked with the keyboard when set
        QString profile;   // typed over the field's text when set
        std::optional<FakeConverseServer::Reply> reply;
        QString message;
        bool whole;
    } cases[] = {
        {longestRegion, {}, FakeConverseServer::serviceError(403, "AccessDeniedException", "no access"),
         accessDenied(longestRegion), true},
        {{}, QStringLiteral("nosuch"), std::nullopt, missingProfile(QStringLiteral("nosuch")), true},
        {{}, longProfile, std::nullopt, missingProfile(longProfile), false},
    };
    const auto str = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    // Spaces are dropped where lines break: compare the characters shown.
    const auto shown = [&] { return text->visibleLines(text->width()).join(QString()).remove(QLatin1Char(' ')); };
    // Keys go to a widget once it has the focus in the active wizard.
    const auto focus = [&](QWidget* widget) {
        widget->setFocus(Qt::TabFocusReason);
        return test::waitUntil([&] { return view.isActiveWindow() && widget->hasFocus(); });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        if (!c.region.isEmpty()) {
            ASSERT_TRUE(focus(region));
            QTest::keyClick(region, Qt::Key_Home);
            while (region->currentText() != c.region && region->currentIndex() < region->count() - 1)
                QTest::keyClick(region, Qt::Key_Down);
            ASSERT_EQ(defaults.object(Key::awsRegion), json(c.region.toStdString()));
        }
        if (!c.profile.isEmpty()) {
            ASSERT_TRUE(focus(profile));
            QTest::keyClick(profile, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(profile, c.profile);
        }
        if (c.reply) {
            server.setRegion(region->currentText());   // the region the request is signed for
            server.enqueue(*c.reply);
        }
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return page->testState() == AWSSetupStep::TestState::failure; }));
        ASSERT_EQ(text->text(), c.message);
        // Laid out for the new text: as tall as its lines, and as wide as the row leaves it.
        const auto laidOut = [&] {
            return text->isVisible() && text->height() >= text->heightForWidth(text->width())
                && text->geometry().right() == row->contentsRect().right();
        };
        ASSERT_TRUE(test::waitUntil(laidOut)) << str(text->geometry()) << " in " << str(row->contentsRect());
        const QStringList lines = text->visibleLines(text->width());
        EXPECT_LE(lines.size(), 3);
        if (c.whole) {
            EXPECT_EQ(shown(), QString(c.message).remove(QLatin1Char(' '))) << lines.join('|').toStdString();
        } else {
            EXPECT_EQ(lines.size(), 3);
            EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
        }
        // Nothing of it is outside its row, nor the row outside the page.
        EXPECT_GT(text->geometry().left(), button->geometry().right());
        EXPECT_TRUE(row->rect().contains(text->geometry())) << str(text->geometry()) << " in " << str(row->rect());
        EXPECT_TRUE(page->rect().contains(row->geometry())) << str(row->geometry()) << " in " << str(page->rect());
        for (const QString& line : lines)
            EXPECT_LE(text->fontMetrics().horizontalAdvance(line), text->width()) << line.toStdString();
    }
}

TEST_F(AWSSetupStepTest, LeavingDuringATestAndComingBackShowsIdle)
{
    FakeConverseServer::Reply slow = FakeConverseServer::textReply({QStringLiteral("late")});
    slow.delayMs = 1000;
    server.enqueue(slow);
    SetupWizardView view([] {}, defaults);
    view.show();
    view.goNext();
    auto* page = qobject_cast<AWSSetupStep*>(view.page());
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("testConnection")), Qt::LeftButton);
    view.goNext();
    view.goBack();
    page = qobject_cast<AWSSetupStep*>(view.page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->testState(), AWSSetupStep::TestState::idle);
    // The late reply arrives and harms nothing.
    ASSERT_TRUE(server.waitForRequests(1));
    QTest::qWait(1500);
    EXPECT_EQ(page->testState(), AWSSetupStep::TestState::idle);
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("testConnection"))->isEnabled());
}

} // namespace

// Kept apart from the fixture: no test server is needed.
namespace {

// Assistive tools read the wizard's profile field by the same name as the one in Settings.
TEST(AWSSettingsTogether, BothProfileFieldsAreNamedAlike)
{
    UserDefaults& defaults = UserDefaults::standard();
    AWSSetupStep wizardPage(defaults);
    AWSTab settingsTab(defaults);
    for (QWidget* field : {wizardPage.findChild<QWidget*>(QStringLiteral("awsProfile")),
                           settingsTab.findChild<QWidget*>(QStringLiteral("awsProfile"))}) {
        const test::AccessibleReading reading = test::readAccessible(field);
        EXPECT_EQ(reading.role, int(QAccessible::EditableText));
        EXPECT_EQ(reading.name, "AWS Profile");
    }
}

// The wizard's region picker is tied to its label: assistive tools read a picker's value as its
// name, and its label through that tie.
TEST(AWSSettingsTogether, TheWizardsRegionPickerIsLabelled)
{
    AWSSetupStep wizardPage(UserDefaults::standard());
    auto* picker = wizardPage.findChild<QComboBox*>(QStringLiteral("awsRegion"));
    QStringList labels;
    const auto relations = QAccessible::queryAccessibleInterface(picker)->relations(QAccessible::Label);
    for (const auto& [interface, relation] : relations)
        labels << interface->text(QAccessible::Name);
    EXPECT_EQ(labels, QStringList{"Region"});
}

TEST(AWSSettingsTogether, TypingInTheWizardOrTheSettingsShowsInTheOther)
{
    UserDefaults& defaults = UserDefaults::standard();
    AWSSetupStep wizardPage(defaults);
    AWSTab settingsTab(defaults);
    wizardPage.show();
    settingsTab.show();
    auto* wizardProfile = wizardPage.findChild<QLineEdit*>(QStringLiteral("awsProfile"));
    auto* settingsProfile = settingsTab.findChild<QLineEdit*>(QStringLiteral("awsProfile"));
    QTest::keyClicks(wizardProfile, QStringLiteral("-team"));
    EXPECT_EQ(settingsProfile->text(), "default-team");

    auto* settingsRegion = settingsTab.findChild<QLineEdit*>(QStringLiteral("awsRegion"));
    settingsRegion->selectAll();
    QTest::keyClicks(settingsRegion, QStringLiteral("eu-west-1"));
    auto* wizardRegion = wizardPage.findChild<QComboBox*>(QStringLiteral("awsRegion"));
    EXPECT_EQ(wizardRegion->currentText(), "eu-west-1");
    EXPECT_EQ(wizardRegion->count(), 7);
    // Halfway through typing, the wizard shows the unfinished text as an entry of its own.
    QTest::keyClick(settingsRegion, Qt::Key_Backspace);
    EXPECT_EQ(wizardRegion->currentText(), "eu-west-");
    EXPECT_EQ(defaults.object(SettingsStore::Key::awsRegion), json("eu-west-"));
}

} // namespace
