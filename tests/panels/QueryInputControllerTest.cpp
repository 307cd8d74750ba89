// The question window on the test X server: keys, session flag, toggling, focus.
#include "panels/QueryInputController.h"
#include "panels/SessionMessageWindow.h"

#include "support/TestSupport.h"
#include "support/TestInput.h"
#include "support/TestXDisplay.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace kestu;
using kestu::test::placeOf;
using kestu::test::testDisplay;
using kestu::test::waitForActive;
using kestu::test::waitForExposed;
using kestu::test::waitForPlace;
using kestu::test::xKeysTo;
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

// Where the window opens on the screen under test.
QRect openingFrame(const QueryInputController& controller)
{
    return QueryInputController::frameFor(controller.panel()->screen()->availableGeometry());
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
    ASSERT_TRUE(waitForExposed(controller.panel()));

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

// Assistive tools read the text field by a name of its own (the placeholder goes once text is
// typed) and the two modes as radio buttons, the chosen one checked.
TEST(QueryInputController, AssistiveToolsReadTheNamedFieldAndTheModes)
{
    QueryInputController controller;
    Recorder recorder {controller, {}};
    controller.show(true, recorder.callback());
    ASSERT_TRUE(waitForExposed(controller.panel()));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(editorOf(controller));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), "Message to Kestu");
    editorOf(controller)->insertPlainText(QStringLiteral("why?"));
    EXPECT_EQ(field->text(QAccessible::Name), "Message to Kestu");

    const auto read = [&](Action action) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(radio(controller, action));
        EXPECT_EQ(accessible->role(), QAccessible::RadioButton);
        EXPECT_EQ(accessible->text(QAccessible::Name), SessionMessage::label(action));
        EXPECT_TRUE(accessible->state().checkable);
        return bool(accessible->state().checked);
    };
    EXPECT_TRUE(read(Action::addContext));
    EXPECT_FALSE(read(Action::askQuestion));

    QTest::mouseClick(radio(controller, Action::askQuestion), Qt::LeftButton);
    EXPECT_FALSE(read(Action::addContext));
    EXPECT_TRUE(read(Action::askQuestion));
    // A second click on the chosen mode keeps it chosen.
    QTest::mouseClick(radio(controller, Action::askQuestion), Qt::LeftButton);
    EXPECT_EQ(controller.messageWindow()->selectedAction(), Action::askQuestion);
    EXPECT_TRUE(read(Action::askQuestion));
    QTest::mouseClick(radio(controller, Action::addContext), Qt::LeftButton);
    EXPECT_TRUE(read(Action::addContext));
    EXPECT_FALSE(read(Action::askQuestion));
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
    ASSERT_TRUE(waitForActive(&other));

    QueryInputController controller;
    Recorder recorder {controller, {}};
    controller.show(false, recorder.callback());
    ASSERT_TRUE(waitForActive(controller.panel()));
    ASSERT_TRUE(kestu::test::waitUntil([&] { return editorOf(controller)->hasFocus(); }));
    EXPECT_FALSE(other.isActiveWindow());

    ASSERT_TRUE(xKeysTo(editorOf(controller), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                               QStringLiteral("why?")}));
    ASSERT_TRUE(kestu::test::waitUntil([&] { return editorOf(controller)->toPlainText() == QStringLiteral("why?"); }));
    ASSERT_TRUE(xKeysTo(editorOf(controller), {QStringLiteral("key"), QStringLiteral("alt+Return")}));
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
    // The window manager closes the window it has active.
    ASSERT_TRUE(waitForActive(controller.panel()));
    ASSERT_TRUE(xKeysTo(controller.panel(), {QStringLiteral("key"), QStringLiteral("alt+F4")}));
    ASSERT_TRUE(kestu::test::waitUntil([&] { return !controller.isVisible(); }));
    EXPECT_TRUE(recorder.received.empty());
}

// The same drag with the real pointer through the X server and its window manager.
TEST(QueryInputController, DraggingThePlateWithThePointerMovesTheWindow)
{
    QueryInputController controller;
    controller.show(true, [](const SessionMessage&) {});
    QWidget* panel = controller.panel();
    // The pointer goes where the window manager has put the window, once Qt knows it too.
    const QRect before = openingFrame(controller);
    ASSERT_TRUE(waitForPlace(panel, before)) << placeOf(panel);
    const QPoint grip = before.topLeft() + QPoint(before.width() / 2, 5);
    ASSERT_TRUE(kestu::test::waitUntil([&] { return testDisplay().windowAt(grip) == panel->winId(); }))
        << "the plate is not under the pointer";
    testDisplay().drag(grip, grip + QPoint(-80, 60));
    EXPECT_TRUE(waitForPlace(panel, before.translated(-80, 60))) << placeOf(panel);
    EXPECT_TRUE(controller.isVisible());
}

// Centred across the screen's usable area with the bottom edge 100 pixels above its middle;
// without a screen, on a 1920×1080 area at the origin.
TEST(QueryInputController, OpensCentredAboveTheMiddleOfTheScreen)
{
    const struct {
        const char* name;
        QRect available;
        QRect frame;
    } cases[] = {
        {"no screen", QRect(0, 0, 1920, 1080), QRect(720, 200, 480, 240)},
        {"second screen below a top bar", QRect(1920, 24, 1280, 776), QRect(2320, 72, 480, 240)},
        {"odd size", QRect(0, 0, 1367, 769), QRect(443, 44, 480, 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect frame = QueryInputController::frameFor(c.available);
        EXPECT_EQ(frame, c.frame);
        EXPECT_NEAR(frame.center().x(), c.available.center().x(), 1);
        EXPECT_NEAR(frame.y() + frame.height(), c.available.y() + c.available.height() / 2.0 - 100, 1);
    }

    // The opened window takes that place on the screen under test.
    QueryInputController controller;
    controller.show(false, [](const SessionMessage&) {});
    EXPECT_TRUE(waitForPlace(controller.panel(), openingFrame(controller))) << placeOf(controller.panel());
}

// The window is moved by dragging its plate; the editor and the buttons keep their own mouse
// handling.
TEST(QueryInputController, DraggingThePlateMovesTheWindow)
{
    enum class Where { margin, footer, editor, radio };
    const struct {
        const char* name;
        Where where;
        bool moves;
    } cases[] = {
        {"margin above the editor", Where::margin, true},
        {"key-hint footer", Where::footer, true},
        {"editor", Where::editor, false},
        {"disabled action radio", Where::radio, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryInputController controller;
        Recorder recorder {controller, {}};
        controller.show(c.where != Where::radio, recorder.callback());
        QWidget* panel = controller.panel();
        // Dragged from where the window manager has put it, once Qt knows it too.
        ASSERT_TRUE(waitForPlace(panel, openingFrame(controller))) << placeOf(panel);
        QPlainTextEdit* editor = editorOf(controller);
        editor->setPlainText(QStringLiteral("a few words to select"));
        editor->moveCursor(QTextCursor::Start);

        QWidget* target = nullptr;
        QPoint at;
        switch (c.where) {
        case Where::margin:
            target = controller.messageWindow();
            at = QPoint(panel->width() / 2, 5);
            break;
        case Where::footer:
            at = QPoint(14, panel->height() - 3);  // left of the centred hints
            target = panel->childAt(at);
            at = target->mapFrom(panel, at);
            break;
        case Where::editor:
            target = editor->viewport();
            at = QPoint(4, 8);
            break;
        case Where::radio:  // without a session: a button that takes no click is still no plate
            target = radio(controller, Action::addContext);
            EXPECT_FALSE(target->isEnabled());
            at = target->rect().center();
            break;
        }
        ASSERT_NE(target, nullptr);
        const QPoint before = panel->pos();
        const QPoint delta(-60, 45);
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        QTest::mouseMove(target, at + delta);
        QTest::mouseRelease(target, Qt::LeftButton, {}, at + delta);
        // Qt has the place the program asked for at once; the window manager has its say.
        const QPoint expected = c.moves ? before + delta : before;
        EXPECT_EQ(panel->pos(), expected);
        EXPECT_TRUE(waitForPlace(panel, QRect(expected, panel->size()))) << placeOf(panel);
        EXPECT_TRUE(controller.isVisible());
        EXPECT_TRUE(recorder.received.empty());
        if (c.where == Where::editor) {
            EXPECT_TRUE(editor->textCursor().hasSelection()) << "the editor selects as the pointer moves";
        }
        if (c.moves) {
            // The pointer is where it was on the moved window: a further drag carries on from there.
            QTest::mousePress(target, Qt::LeftButton, {}, at);
            QTest::mouseMove(target, at + QPoint(10, -5));
            QTest::mouseRelease(target, Qt::LeftButton, {}, at + QPoint(10, -5));
            EXPECT_TRUE(waitForPlace(panel, QRect(before + delta + QPoint(10, -5), panel->size()))) << placeOf(panel);
            EXPECT_EQ(editor->toPlainText(), QStringLiteral("a few words to select"));
        }
    }
}
