#pragma once
// Waits of a gtest test on the Qt event loop: the event loop runs until the
// condition holds or `ms` pass, and a wait that ends without it fails the
// running test there. QtTest's QTRY_ macros must not be used in these tests:
// they report to QtTest alone, so that under gtest a failed one only returns
// from the test, which then passes with every later check skipped.

#include <QTest>
#include <gtest/gtest.h>

#define KBO_TRY_TRUE(cond, ms)                                                                               \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, ms))                                \
        << "not true within " << (ms) << " ms: " #cond

// Waits until actual == expected, then asserts it so that a failure shows
// both values.
#define KBO_TRY_EQ(actual, expected, ms)                                                                     \
    do {                                                                                                     \
        static_cast<void>(QTest::qWaitFor([&] { return (actual) == (expected); }, ms));                      \
        ASSERT_EQ(actual, expected) << "within " << (ms) << " ms";                                           \
    } while (0)
