// The question window on the test X server: keys, session flag, toggling, focus.
#include "panels/QueryInputController.h"
#include "panels/SessionMessageWindow.h"

#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace kestu;
using Action = SessionMessage::MessageAction;

namespace {

struct Received {
    SessionMessage message;
    bool windowOpenWhenReceived;
    bool panelShownWhenReceived;
};

// Records what the window sends, and whether the window was still there at that moment.
struct Recorder {
    QueryInputController& controller;
    std::vector<Received> received;

    std::function<void(const SessionMessage&)> callback()
    {
        return [this](const SessionMessage& message) {
            QWidget* panel = controller.panel();
            received.push_back({message, controller.isVisible(), panel && panel->isVisible()});
        };
    }
};

QPlainTextEdit* editorOf(const QueryInputController& controller)
{
    return controller.messageWindow() ? controller.messageWindow()->editor() : nullptr;
}

QAbstractButton* radio(const QueryInputController& controller, Action action)
{
    for (auto* button : controller.panel()->findChildren<QAbstractButton*>()) {
        if (button->text() == SessionMessage::label(action))
            return button;
    }
    return nullptr;
}

bool warningShown(const QueryInputController& controller)
{
    auto* warning = controller.panel()->findChild<QLabel*>(QStringLiteral("sessionWarning"));
    return warning && warning->isVisible();
}

void xdotool(const QStringList& args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

} // namespace

TEST(QueryInputController, KeysSendByKeyTextAndSession)
{
    struct Key {
        const char* name;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {{"Return", Qt::NoModifier},
                        {"Alt+Return", Qt::AltModifier},
                        {"Ctrl+Return", Qt::ControlModifier},
                        {"Ctrl+Alt+Return", Qt::ControlModifier | Qt::AltModifier}};
    const QString texts[] = {QString(), QStringLiteral("   "), QStringLiteral("one\ntwo"), QStringLiteral("why?")};

    for (const bool session : {false, true}) {
        for (const Key& key : keys) {
            for (const QString& text : texts) {
                SCOPED_TRACE(::testing::Message() << key.name << " session=" << session << " text=\""
                                                  << text.toStdString() << "\"");
                QueryInputController controller;
                Recorder recorder {controller, {}};
                controller.show(session, recorder.callback());
                QPlainTextEdit* editor = editorOf(controller);
                ASSERT_NE(editor, nullptr);
                editor->insertPlainText(text);

                const QDateTime before = QDateTime::currentDateTime();
                QTest::keyClick(editor, Qt::Key_Return, key.modifiers);
                const QDateTime after = QDateTime::currentDateTime();

                std::optional<Action> expected;
                if (!text.isEmpty() && (key.modifiers & Qt::AltModifier))
                    expected = Action::askQuestion;
                else if (!text.isEmpty() && session && (key.modifiers & Qt::ControlModifier))
                    expected = Action::addContext;

                if (!expected) {
                    EXPECT_TRUE(recorder.received.empty());
                    EXPECT_TRUE(controller.isVisible());
                    EXPECT_EQ(editor->toPlainText(), key.modifiers == Qt::NoModifier ? text + u'\n' : text);
                    continue;
                }
                ASSERT_EQ(recorder.received.size(), 1u);
                const Received& got = recorder.received.front();
                EXPECT_EQ(got.message.content, text);
                EXPECT_EQ(got.message.action, *expected);
                EXPECT_GE(got.message.timestamp, before);
                EXPECT_LE(got.message.timestamp, after);
                EXPECT_FALSE(got.windowOpenWhenReceived);
                EXPECT_FALSE(got.panelShownWhenReceived);
                EXPECT_FALSE(controller.isVisible());
            }
        }
    }
}

TEST(QueryInputController, RadiosChangeOnlyTheFooter)
{
    QueryInputController controller;
    Recorder recorder {controller, {}};
    controller.show(false, recorder.callback());
    SessionMessageWindow* window = controller.messageWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.panel()));

    // Without a session: notes cannot be chosen, the warning shows.
    EXPECT_EQ(window->selectedAction(), Action::addContext);
    EXPECT_FALSE(radio(controller, Action::addContext)->isEnabled());
    EXPECT_TRUE(warningShown(controller));

    QTest::mouseClick(radio(controller, Action::askQuestion), Qt::LeftButton);
    EXPECT_EQ(window->selectedAction(), Action::askQuestion);
    EXPECT_FALSE(warningShown(controller));

    // The choice does not change what a key sends: Ctrl+Return still needs a session.
    window->editor()->insertPlainText(QStringLiteral("note"));
    QTest::keyClick(window->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(recorder.received.empty());
    EXPECT_TRUE(controller.isVisible());
}

TEST(QueryInputController, EscapeCancelsAndTheNextOpeningStartsEmpty)
{
    QueryInputController controller;
    Recorder recorder {controller, {}};
    controller.show(true, recorder.callback());
    QTest::mouseClick(radio(controller, Action::askQuestion), Qt::LeftButton);
    QTest::keyClicks(editorOf(controller), QStringLiteral("draft?"));
    QPointer<QWidget> first = controller.panel();

    QTest::keyClick(editorOf(controller), Qt::Key_Escape);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_TRUE(recorder.received.empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    controller.show(true, recorder.callback());
    EXPECT_TRUE(editorOf(controller)->toPlainText().isEmpty());
    EXPECT_EQ(controller.messageWindow()->selectedAction(), Action::addContext);
}

TEST(QueryInputController, ShowOnAnOpenWindowKeepsTextFlagAndCallback)
{
    QueryInputController controller;
    Recorder first {controller, {}};
    Recorder second {controller, {}};
    controller.show(true, first.callback());
    QWidget* panel = controller.panel();
    QTest::keyClicks(editorOf(controller), QStringLiteral("kept"));

    controller.show(false, second.callback());
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_EQ(editorOf(controller)->toPlainText(), QStringLiteral("kept"));

    // Still the session flag of the opening: a note can be sent, to the first callback.
    QTest::keyClick(editorOf(controller), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(first.received.size(), 1u);
    EXPECT_EQ(first.received.front().message.action, Action::addContext);
    EXPECT_TRUE(second.received.empty());
}

TEST(QueryInputController, HideDropsTheCallback)
{
    QueryInputController controller;
    // The callback holds the only reference to this: it lives exactly as long as the callback.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> callbackAlive = held;
    controller.show(true, [held](const SessionMessage&) { ++*held; });
    held.reset();
    ASSERT_FALSE(callbackAlive.expired());
    controller.hide();
    EXPECT_TRUE(callbackAlive.expired()) << "the closed window still holds the callback";
    controller.hide(); // safe when closed
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(controller.panel(), nullptr);
}

// Real keyboard input through the X server: the window takes focus from another application
// window, typed text lands in its editor, and Alt+Return sends.
TEST(QueryInputController, TakesFocusFromAnActiveWindowAndSendsOnRealKeys)
{
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other application"));
    auto* field = new QLineEdit(&other);
    (new QVBoxLayout(&other))->addWidget(field);
    other.resize(300, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    QueryInputController controller;
    Recorder recorder {controller, {}};
    controller.show(false, recorder.callback());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.panel()));
    ASSERT_TRUE(kestu::test::waitUntil([&] { return editorOf(controller)->hasFocus(); }));
    EXPECT_FALSE(other.isActiveWindow());

    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("why?")});
    ASSERT_TRUE(kestu::test::waitUntil([&] { return editorOf(controller)->toPlainText() == QStringLiteral("why?"); }));
    xdotool({QStringLiteral("key"), QStringLiteral("alt+Return")});
    ASSERT_TRUE(kestu::test::waitUntil([&] { return !recorder.received.empty(); }));
    EXPECT_EQ(recorder.received.front().message.content, QStringLiteral("why?"));
    EXPECT_EQ(recorder.received.front().message.action, Action::askQuestion);
    EXPECT_TRUE(field->text().isEmpty());
}

// The window manager's close (Alt+F4) counts as a cancel: the controller does not keep a
// window that is no longer on screen.
TEST(QueryInputController, WindowManagerCloseCancels)
{
    QueryInputController controller;
    Recorder recorder {controller, {}};
    controller.show(true, recorder.callback());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.panel()));
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(kestu::test::waitUntil([&] { return !controller.isVisible(); }));
    EXPECT_TRUE(recorder.received.empty());
}
