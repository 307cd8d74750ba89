/*
 * Works out which widget a key would reach, polls for it while the event loop turns, then sends
 * input either as a Qt test event or through an xdotool process. pressKey and xKeysTo both pass
 * through waitForKeyboard first, whereas xdotool itself waits for no target.
 */
#include "support/TestInput.h"

#include "support/Stutter.h"
#include "support/TestSupport.h"
#include "support/TestXDisplay.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace kestu::test {

QWidget* keyboardTarget()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    QWidget* window = QApplication::activeWindow();
    // windowHandle() is tested before winId(), which would otherwise create a native window for a
    // widget without one.
    if (!window || !window->windowHandle() || !window->windowHandle()->isExposed()
        || !testDisplay().isActive(std::uint32_t(window->winId())))
        return nullptr;
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == window ? focus : nullptr;
}

bool waitForKeyboard(const QWidget* expected, int ms)
{
    return waitUntil([expected] {
        QWidget* target = keyboardTarget();
        return target && (!expected || target == expected || expected->isAncestorOf(target));
    }, ms);
}

bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers, const QWidget* expected, int ms)
{
    if (!waitForKeyboard(expected, ms))
        return false;
    // Goes to the widget holding the focus, which may be a child of `expected`.
    QTest::keyClick(keyboardTarget(), key, modifiers);
    return true;
}

std::string keyboardState()
{
    const auto name = [](const QWidget* w) {
        if (!w)
            return QStringLiteral("nothing");
        const QString label = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();
        // A QLineEdit named search reads QLineEdit "search"; with neither name, just QLineEdit.
        return QString::fromLatin1(w->metaObject()->className()) + (label.isEmpty() ? QString() : " \"" + label + '"');
    };
    const QWidget* window = QApplication::activeWindow();
    return QStringLiteral("popup: %1; active window: %2 (X server: %3); focus: %4")
        .arg(name(QApplication::activePopupWidget()), name(window),
             window && testDisplay().isActive(std::uint32_t(window->winId())) ? QStringLiteral("active")
                                                                              : QStringLiteral("not active"),
             name(QApplication::focusWidget()))
        .toStdString();
}

bool xdotool(const QStringList& arguments, int ms)
{
    stutterNow();
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // Also false when xdotool could not start. After a kill, the second wait lets the process end
    // before `process` is destroyed.
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool xKeysTo(const QWidget* target, const QStringList& arguments, int ms)
{
    // `ms` bounds each step separately: with 20000 the call can take about 40 seconds.
    return waitForKeyboard(target, ms) && xdotool(arguments, ms);
}

} // namespace kestu::test
