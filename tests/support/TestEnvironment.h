#pragma once
// What the test environment (scripts/test-env) provides, and what a test does when it is missing.
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestu::test {

// True inside scripts/test-env, which names its folder in KESTU_TEST_ENV_DIR.
inline bool insideTestEnvironment() { return qEnvironmentVariableIsSet("KESTU_TEST_ENV_DIR"); }

// Why this program cannot use an X display: none named in DISPLAY, or Qt runs on another
// platform. Nothing when it can.
inline std::optional<std::string> missingXDisplay()
{
    if (qgetenv("DISPLAY").isEmpty())
        return "DISPLAY is not set";
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return "Qt runs on the \"" + QGuiApplication::platformName().toStdString() + "\" platform, not on X";
    return std::nullopt;
}

} // namespace kestu::test

// For a test (or its SetUp) that needs an X display: outside the test environment the test is
// skipped; inside it, which always has one, a missing display is a failure, never a skip.
#define KESTU_REQUIRE_X_DISPLAY()                                                                           \
    do {                                                                                                    \
        if (const std::optional<std::string> missing = ::kestu::test::missingXDisplay()) {                  \
            if (::kestu::test::insideTestEnvironment())                                                     \
                FAIL() << "needs an X display, which the test environment provides, but " << *missing;     \
            GTEST_SKIP() << "needs the test environment's X display (scripts/test-env): " << *missing;     \
        }                                                                                                   \
    } while (false)
