#pragma once
// What a test does when its world (TestWorld.h) lacks the X display it needs.
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestu::test {

// Why this program cannot use an X display: none named in DISPLAY (a HEADLESS program), or Qt
// runs on another platform. Nothing when it can.
inline std::optional<std::string> missingXDisplay()
{
    if (qgetenv("DISPLAY").isEmpty())
        return "DISPLAY is not set (is the program declared HEADLESS?)";
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return "Qt runs on the \"" + QGuiApplication::platformName().toStdString() + "\" platform, not on X";
    return std::nullopt;
}

} // namespace kestu::test

// For a test (or its SetUp) that needs an X display: every program that is not HEADLESS has one
// of its own, so a missing display is a failure, never a skip.
#define KESTU_REQUIRE_X_DISPLAY()                                                                           \
    do {                                                                                                    \
        if (const std::optional<std::string> missing = ::kestu::test::missingXDisplay())                    \
            FAIL() << "needs an X display, which the test main gives every program that is not HEADLESS, " \
                      "but "                                                                                \
                   << *missing;                                                                             \
    } while (false)
