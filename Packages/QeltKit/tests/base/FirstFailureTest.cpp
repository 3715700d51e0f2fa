/*
 * Checks that a FirstFailure runs each action given to attempt(), reports whether that action
 * threw, and keeps the earliest message.
 */
#include "base/FirstFailure.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qelt;

TEST(FirstFailureTest, KeepsTheFirstFailureAndGoesOn) {
    FirstFailure failures;
    int ran = 0;
    EXPECT_TRUE(failures.attempt([&] { ++ran; }));
    EXPECT_FALSE(failures);

    EXPECT_FALSE(failures.attempt([&] {
        ++ran;
        throw std::runtime_error("disk full");
    }));
    EXPECT_FALSE(failures.attempt([&] {
        ++ran;
        throw 42;  // not an exception type: still caught, not kept over the first
    }));
    EXPECT_TRUE(failures.attempt([&] { ++ran; }));

    // All four actions ran, so a failure does not stop later attempts.
    EXPECT_EQ(ran, 4);
    ASSERT_TRUE(failures);
    EXPECT_EQ(failures.first(), "disk full");

    // A thrown int has no message of its own, so a fixed text stands in.
    FirstFailure odd;
    EXPECT_FALSE(odd.attempt([] { throw 42; }));
    EXPECT_EQ(odd.first(), "Unknown error.");
}
