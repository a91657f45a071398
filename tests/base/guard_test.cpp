/*
 * Checks that guard runs an entry, returns whether it ended without an exception, and turns a
 * thrown one into a single critical log line. The cases are a normal return, a standard exception
 * and a thrown int.
 */
#include "base/guard.h"

#include "base/log.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace calvoro {
namespace {

const QLoggingCategory& category() {
    return logcat::transport();
}

TEST(Guard, WhatAFailedEntryThrowsIsLoggedAndStopsThere) {
    struct Case {
        const char* name;
        std::function<void()> entry;
        const char* logged; // empty: nothing
    };
    for (const Case& c : {
             Case{"Returns", [] {}, ""},
             Case{"StandardException", [] { throw std::runtime_error("socket gone"); },
                  "onData failed: socket gone"},
             Case{"OtherException", [] { throw 42; }, "onData failed with an unknown error"},
         }) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        int described = 0;
        // The description is passed as a function that counts its calls, which shows when guard
        // asks for the text.
        const bool returned = guard(
            category(),
            [&] {
                ++described;
                return QStringLiteral("onData");
            },
            c.entry);
        // An empty expected text begins with its terminating zero, which marks the case that must
        // succeed.
        const bool failed = *c.logged != 0;
        EXPECT_EQ(returned, !failed);
        // The text of the entry is made only for a failure.
        EXPECT_EQ(described, failed ? 1 : 0);
        const auto lines = capture.lines();
        // This has to stop the test on a mismatch, since the checks below read lines[0].
        ASSERT_EQ(lines.size(), failed ? 1u : 0u);
        if (failed) {
            EXPECT_EQ(lines[0].type, QtCriticalMsg);
            EXPECT_EQ(lines[0].category, QStringLiteral("calvoro.sip.transport"));
            EXPECT_EQ(lines[0].message, QString::fromLatin1(c.logged));
            // The line names the caller's place, not the helper's.
            EXPECT_TRUE(lines[0].file.endsWith(QLatin1String("guard_test.cpp")))
                << lines[0].file.toStdString();
        }
    }
}

} // namespace
} // namespace calvoro
