#include "base/errors.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace calvoro;

TEST(StackErrors, CarryTheirMessagesAndBases) {
    try {
        throw InvalidStateError(QStringLiteral("Invalid status: 8"));
    } catch (const ErrorImpl& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid status: 8"));
    }
    try {
        throw TypeError(QStringLiteral("Invalid target: x"));
    } catch (const AssertionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid target: x"));
    }
    EXPECT_THROW(throw NotSupportedError(), ErrorImpl);
    EXPECT_THROW(throw NotReadyError(), ErrorImpl);
    // A TypeError is a caller's mistake, not a state error.
    static_assert(!std::is_base_of_v<ErrorImpl, TypeError>);
    static_assert(std::is_base_of_v<AssertionError, TypeError>);
}
