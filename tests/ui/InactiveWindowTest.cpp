// Test programs that show widgets on the shared X display without its lock rely on this: a window
// shown with showInactive never becomes active, neither when it is mapped nor when a real click
// lands on it, so the focus stays with a test that types there at the same time.
#include "support/InactiveWindow.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QGuiApplication>
#include <QList>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

using namespace kestu::test;

TEST(InactiveWindow, NeverTakesTheFocusWhenMappedOrClicked)
{
    KESTU_REQUIRE_X_DISPLAY();
    TestXClient client(qgetenv("DISPLAY"));
    ASSERT_TRUE(client.isConnected());
    QList<QWindow*> focusHistory;
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp,
                     [&](QWindow* window) { focusHistory << window; });
    QSet<std::uint32_t> activeHistory;  // _NET_ACTIVE_WINDOW, as often as the event loop turns
    const auto waitWatching = [&](const std::function<bool()>& done) {
        return waitUntil([&] {
            activeHistory << client.activeWindow();
            return done();
        });
    };

    QWidget typing;  // where a test types
    typing.setWindowTitle(QStringLiteral("Typing here"));
    typing.setGeometry(100, 100, 300, 200);
    typing.show();
    ASSERT_TRUE(waitWatching([&] { return typing.isActiveWindow() && client.activeWindow() == typing.winId(); }));

    QWidget beside;
    beside.setWindowTitle(QStringLiteral("Shown beside"));
    beside.setGeometry(200, 150, 300, 200);
    showInactive(&beside);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beside));
    client.click(beside.mapToGlobal(beside.rect().center()));
    // A plain window shown next is activated; the window manager has handled the map and the
    // click before it.
    QWidget next;
    next.setWindowTitle(QStringLiteral("Next"));
    next.setGeometry(400, 400, 200, 100);
    next.show();
    ASSERT_TRUE(waitWatching([&] { return next.isActiveWindow() && client.activeWindow() == next.winId(); }));

    EXPECT_FALSE(focusHistory.contains(beside.windowHandle()));
    EXPECT_FALSE(activeHistory.contains(std::uint32_t(beside.winId())));
}
