// The setup wizard's window and navigation, completion, and a run by keyboard alone.
#include "app/AppDelegate.h"
#include "menubar/AWSSetupStep.h"
#include "menubar/MenubarTestSupport.h"
#include "menubar/SetupWizardController.h"
#include "menubar/SetupWizardView.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "support/AwsTestFiles.h"
#include "support/FakeConverseServer.h"
#include "support/QtPrinters.h"
#include "support/TestInput.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>
#include <QWindow>
#include <gtest/gtest.h>

using namespace kestu;
using nlohmann::json;
using Key = SettingsStore::Key;

namespace {

// Counts the presses of some keys as they reach the application's windows: once each, before
// any widget handles them.
class KeyPresses : public QObject {
public:
    explicit KeyPresses(QList<int> keys)
        : m_keys(std::move(keys))
    {
        qApp->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(receiver)
            && m_keys.contains(static_cast<QKeyEvent*>(event)->key()))
            ++count;
        return false;
    }

private:
    QList<int> m_keys;
};

class SetupWizardTest : public ::testing::Test {
protected:
    UserDefaults& defaults = UserDefaults::standard();
    int completions = 0;
    QPointer<SetupWizardController> controller =
        new SetupWizardController([this] { ++completions; }, defaults);

    void TearDown() override { delete controller; }

    QDialog* window() const { return controller->window(); }
    SetupWizardView* view() const { return window()->findChild<SetupWizardView*>(); }
    QPushButton* button(const char* name) const { return window()->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Keys go to the wizard's focused control once the wizard has the keyboard.
    void press(Qt::Key key)
    {
        ASSERT_TRUE(test::pressKey(key, Qt::NoModifier, window())) << test::keyboardState();
        QApplication::processEvents();
    }
    // Which dot is drawn in the highlight colour, once the step change has played.
    int litDot() const
    {
        test::waitUntil([&] { return !view()->isTransitioning(); });
        QWidget* dots = window()->findChild<QWidget*>(QStringLiteral("stepDots"));
        const QImage image = dots->grab().toImage();
        const QColor highlight = dots->palette().color(QPalette::Highlight);
        int lit = -1;
        for (int i = 0; i < SetupWizardView::totalSteps; ++i) {
            const QColor c = image.pixelColor(i * 14 + 4, 4);
            if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green())
                    + std::abs(c.blue() - highlight.blue()) < 30) {
                if (lit != -1)
                    return -2;   // more than one
                lit = i;
            }
        }
        return lit;
    }
};

TEST_F(SetupWizardTest, ReturnWalksThePagesAndDoneCompletesOnce)
{
    controller->show();
    // Active first: the window's activation hands the focus on, and the keys follow the focus.
    ASSERT_TRUE(test::waitForActive(window()));
    EXPECT_EQ(window()->windowTitle(), "Welcome to Kestu");
    EXPECT_FALSE(window()->isModal());
    test::expectCentred(window(), QSize(520, 480));
    test::expectFixedSizeDialog(window(), QSize(520, 480));

    for (int step = 0; step < SetupWizardView::totalSteps; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(view()->currentStep(), step);
        EXPECT_EQ(litDot(), step);
        EXPECT_EQ(button("back")->isVisible(), step >= 1);
        EXPECT_EQ(button("next")->text(), step < 4 ? "Next" : "Done");
        // Escape neither closes nor moves.
        press(Qt::Key_Escape);
        EXPECT_TRUE(window()->isVisible());
        EXPECT_EQ(view()->currentStep(), step);
        if (step < 4)
            press(Qt::Key_Return);
    }
    QTest::mouseClick(button("back"), Qt::LeftButton);
    EXPECT_EQ(view()->currentStep(), 3);
    EXPECT_EQ(litDot(), 3);
    QTest::mouseClick(button("next"), Qt::LeftButton);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(defaults.object(Key::hasCompletedSetup).has_value());
    press(Qt::Key_Return);
    EXPECT_EQ(completions, 1);
}

// The state moves at once; on screen the old page fades into the new one and the lit dot moves,
// over a fifth of a second. Each moment of the fade is set by hand here.
TEST_F(SetupWizardTest, AStepChangeCrossFadesThePagesAndTheDots)
{
    controller->show();
    ASSERT_TRUE(test::waitForExposed(window()));
    auto* transition = view()->findChild<QVariantAnimation*>(QStringLiteral("pageTransition"));
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->duration(), 200);
    EXPECT_LT(transition->easingCurve().valueForProgress(0.1), 0.1) << "eases in";
    EXPECT_GT(transition->easingCurve().valueForProgress(0.9), 0.9) << "eases out";

    QWidget* dots = window()->findChild<QWidget*>(QStringLiteral("stepDots"));
    const QColor lit = dots->palette().color(QPalette::Highlight);
    const auto dot = [&](int i) { return dots->grab().toImage().pixelColor(i * 14 + 4, 4); };
    const QColor dim = dot(1);
    const auto pageArea = [&] {
        return view()->grab().toImage().copy(QRect(0, 0, view()->width(), view()->page()->geometry().bottom()));
    };
    const QImage welcome = pageArea();

    view()->goNext();
    EXPECT_EQ(view()->currentStep(), 1);
    ASSERT_TRUE(view()->isTransitioning());
    transition->pause();
    transition->setCurrentTime(0);
    EXPECT_EQ(pageArea(), welcome);
    EXPECT_EQ(dot(0), lit);

    transition->setCurrentTime(100);
    const QImage halfway = pageArea();
    const QColor leaving = dot(0);
    const QColor coming = dot(1);
    transition->setCurrentTime(200);
    EXPECT_FALSE(view()->isTransitioning());
    const QImage awsPage = pageArea();
    EXPECT_NE(awsPage, welcome);
    EXPECT_NE(halfway, welcome);
    EXPECT_NE(halfway, awsPage);
    EXPECT_EQ(dot(1), lit);
    EXPECT_EQ(dot(0), dim);
    // Halfway both dots are between lit and dim.
    for (const QColor& c : {leaving, coming}) {
        EXPECT_NE(c, lit);
        EXPECT_NE(c, dim);
    }
}

TEST_F(SetupWizardTest, DoneStoresClosesAndReportsOnceWhileTheOwnerLetsGo)
{
    // The owner drops the controller from inside the click, as the application does.
    delete controller;
    bool storedAndClosedFirst = false;
    QPointer<QDialog> shown;
    controller = new SetupWizardController(
        [&] {
            ++completions;
            storedAndClosedFirst = SettingsStore(defaults).hasCompletedSetup() && !shown->isVisible();
            controller->deleteLater();
        },
        defaults);
    controller->show();
    shown = window();
    for (int i = 0; i < 4; ++i)
        view()->goNext();
    QPushButton* done = button("next");
    QTest::mouseClick(done, Qt::LeftButton);
    QTest::mouseClick(done, Qt::LeftButton);   // pressed again before it goes: nothing more
    const auto gone = [](const auto& pointer) {
        return test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return pointer.isNull();
        });
    };
    EXPECT_TRUE(gone(controller));
    EXPECT_TRUE(gone(shown));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(storedAndClosedFirst);
    EXPECT_EQ(defaults.object(Key::hasCompletedSetup), json(true));
}

TEST_F(SetupWizardTest, CloseButtonOnlyClosesAndShowRaisesTheSameWindow)
{
    controller->show();
    ASSERT_TRUE(test::waitForActive(window()));
    view()->goNext();
    test::testDisplay().close(std::uint32_t(window()->winId()));
    ASSERT_TRUE(test::waitUntil([&] { return !window()->isVisible(); }));
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(defaults.object(Key::hasCompletedSetup).has_value());

    QDialog* first = window();
    controller->show();
    controller->show();
    ASSERT_TRUE(test::waitForActive(window()));
    EXPECT_EQ(window(), first);
    EXPECT_EQ(test::managedWindowsTitled(QStringLiteral("Welcome to Kestu")), 1);
}

TEST_F(SetupWizardTest, DoneWithUnwritableSettingsStillClosesAndReports)
{
    const QString folder = QFileInfo(UserDefaults::standardFilePath()).absolutePath();
    ASSERT_TRUE(test::writeFile(folder, "in the way"));
    controller->show();
    for (int i = 0; i < 4; ++i)
        view()->goNext();
    QTest::mouseClick(button("next"), Qt::LeftButton);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(SettingsStore(defaults).hasCompletedSetup());
}

// "Test Connection" pressed from the keyboard: while the test runs the focus does not move on to
// "Back" (where the next Space would leave the page); afterwards it is back on the button after a
// failure, and on "Next" once the test passed.
TEST_F(SetupWizardTest, TheFocusStaysWithTheConnectionTest)
{
    test::FakeConverseServer server;
    ASSERT_TRUE(server.start());
    test::AwsTestFiles files;
    files.useStaticProfile();
    files.pointAt(server);
    controller->show();
    ASSERT_TRUE(test::waitForActive(window()));
    // Qt too, else its late activation would hand the focus to the page's first field.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == window(); }));
    view()->goNext();
    auto* page = view()->findChild<AWSSetupStep*>();
    ASSERT_NE(page, nullptr);
    QPushButton* testButton = button("testConnection");

    const struct {
        const char* name;
        test::FakeConverseServer::Reply reply;
        AWSSetupStep::TestState outcome;
        const char* focus;
    } cases[] = {
        {"failed", test::FakeConverseServer::serviceError(403, QStringLiteral("AccessDeniedException"),
                                                          QStringLiteral("no access")),
         AWSSetupStep::TestState::failure, "testConnection"},
        {"passed", test::FakeConverseServer::jsonReply(json::object()), AWSSetupStep::TestState::success, "next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        testButton->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(window()->focusWidget(), testButton);
        QTest::keyClick(testButton, Qt::Key_Space);
        ASSERT_EQ(page->testState(), AWSSetupStep::TestState::testing);
        EXPECT_NE(window()->focusWidget(), button("back"));
        ASSERT_TRUE(test::waitUntil([&] { return page->testState() != AWSSetupStep::TestState::testing; }));
        EXPECT_EQ(page->testState(), c.outcome);
        EXPECT_EQ(window()->focusWidget(), button(c.focus))
            << (window()->focusWidget() ? window()->focusWidget()->objectName().toStdString() : "nothing");
    }
}

// The folder is optional: the knowledge-base page opens with the focus on "Next", so the key
// that goes on does not open the folder chooser.
TEST_F(SetupWizardTest, TheKnowledgeBasePageOpensWithTheFocusOnNext)
{
    const auto keys = [](const QStringList& arguments) {
        EXPECT_EQ(test::runProgram(QStringLiteral("xdotool"), arguments).exitCode, 0) << arguments.join(' ').toStdString();
    };
    const auto focusName = [] {
        const QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName().toStdString() : std::string("nothing");
    };
    controller->show();
    ASSERT_TRUE(test::waitForActive(window()));
    keys({"key", "Return"});
    ASSERT_TRUE(test::waitUntil([&] { return view()->currentStep() == 1; })) << focusName();
    keys({"key", "Return"});
    ASSERT_TRUE(test::waitUntil([&] { return view()->currentStep() == 2; })) << focusName();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == button("next"); })) << focusName();

    keys({"key", "space"});
    ASSERT_TRUE(test::waitUntil([&] { return view()->currentStep() == 3; })) << focusName();
    EXPECT_EQ(window()->findChild<QFileDialog*>(), nullptr);
    // Coming back makes the page afresh, again with the focus on "Next".
    QTest::mouseClick(button("back"), Qt::LeftButton);
    ASSERT_EQ(view()->currentStep(), 2);
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == button("next"); })) << focusName();
}

TEST_F(SetupWizardTest, KeyboardAloneFinishesTheSetup)
{
    test::FakeConverseServer server;
    ASSERT_TRUE(server.start());
    server.setRegion(QStringLiteral("us-west-2"));
    test::AwsTestFiles files;
    files.useStaticProfile(QStringLiteral("work"));
    files.pointAt(server);
    ASSERT_TRUE(QDir::home().mkpath(QStringLiteral("notes")));
    // The X server hands the keys to the focused window in order, and each moves the focus
    // within it at once: only what comes later (a dialog, its completion list, the activation
    // of a window) is waited for.
    const auto keys = [](const QStringList& arguments) {
        EXPECT_EQ(test::runProgram(QStringLiteral("xdotool"), arguments).exitCode, 0) << arguments.join(' ').toStdString();
    };

    // Where the keys went, for a step that did not come.
    const auto focus = [&] {
        const QWidget* widget = QApplication::focusWidget();
        return "active X window " + std::to_string(test::testDisplay().activeWindow()) + " (the wizard's: " +
               std::to_string(window()->winId()) + "), focus on " +
               (widget ? widget->metaObject()->className() + (" " + widget->objectName().toStdString()) : "nothing");
    };

    controller->show();
    ASSERT_TRUE(test::waitForActive(window()));
    keys({"key", "Return"});
    ASSERT_TRUE(test::waitUntil([&] { return view()->currentStep() == 1; })) << focus();
    // The profile field has the focus: replace its text.
    keys({"key", "ctrl+a"});
    keys({"type", "--delay", "30", "work"});
    keys({"key", "Tab"});
    keys({"key", "Down"});
    keys({"key", "Tab", "space"});
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; })) << focus();
    EXPECT_TRUE(server.requests().at(0).signatureValid) << server.requests().at(0).signatureProblem.toStdString();
    keys({"key", "Return"});
    ASSERT_TRUE(test::waitUntil([&] { return view()->currentStep() == 2; })) << focus();

    // "Next" has the focus; back past "Back" to "Browse...", whose folder dialog takes the keyboard.
    keys({"key", "shift+Tab", "shift+Tab", "space"});
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = window()->findChild<QFileDialog*>()) != nullptr; })) << focus();
    ASSERT_TRUE(test::waitForActive(dialog)) << focus();
    const QString notes = QDir::homePath() + QStringLiteral("/notes");
    keys({"key", "ctrl+a"});
    keys({"type", "--delay", "30", notes});
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return field && field->text() == notes;
    })) << focus();
    // The completion list opens once the folder's listing has been read, which may be after the
    // typing, and takes Escape and Return for itself (without it, Escape would close the dialog).
    // So each key goes once the one before was handled: Escape while the list shows, else
    // Return, until the dialog has taken Return.
    const QPointer<QFileDialog> chooser(dialog);
    KeyPresses handled({Qt::Key_Return, Qt::Key_Escape});
    int sent = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        if (!chooser || !chooser->isVisible())
            return true;
        if (handled.count < sent)
            return false;
        keys({"key", QApplication::activePopupWidget() ? "Escape" : "Return"});
        ++sent;
        return false;
    })) << focus();
    ASSERT_TRUE(test::waitForActive(window())) << focus();
    keys({"key", "Return"});
    keys({"key", "Return"});
    keys({"key", "Return"});

    EXPECT_TRUE(test::waitUntil([&] { return completions == 1; }));
    EXPECT_EQ(defaults.object(Key::awsProfile), json("work"));
    EXPECT_EQ(defaults.object(Key::awsRegion), json("us-west-2"));
    EXPECT_EQ(defaults.object(Key::kbPath), json((QDir::homePath() + QStringLiteral("/notes")).toStdString()));
    EXPECT_EQ(defaults.object(Key::hasCompletedSetup), json(true));
}

} // namespace

namespace {

TEST(SetupWizardAtLaunch, OpensOnAFreshStartAndNoMoreAfterDone)
{
    UserDefaults& defaults = UserDefaults::standard();
    QPointer<SetupWizardController> made;
    int makes = 0;
    PanelFactories panels;
    panels.makeSetupWizard = [&](std::function<void()> onComplete) {
        ++makes;
        auto controller = std::make_unique<SetupWizardController>(std::move(onComplete), defaults);
        made = controller.get();
        return controller;
    };
    {
        AppDelegate delegate(panels, defaults);
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(made);
        ASSERT_TRUE(test::waitForExposed(made->window()));
        auto* view = made->window()->findChild<SetupWizardView*>();
        for (int i = 0; i < 4; ++i)
            view->goNext();
        QTest::mouseClick(view->nextButton(), Qt::LeftButton);
        // The delegate lets the wizard go once the click has returned.
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !delegate.isWizardOpen() && made.isNull();
        }));
    }
    AppDelegate nextLaunch(panels, defaults);
    nextLaunch.applicationDidFinishLaunching();
    EXPECT_FALSE(nextLaunch.isWizardOpen());
    EXPECT_EQ(makes, 1);
}

} // namespace
