/*
 * Pins down the exception hierarchy on which catch clauses depend. Some tests throw an error and
 * catch it by one of its bases; the static_assert lines fix the relations at compile time, so a
 * changed base class stops the build.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace calvoro {
namespace {

// Every error of the stack is caught as its root, with its message; what() says the
// same in UTF-8, and the standard-library kind stays.
TEST(StackError, EveryErrorIsCaughtAtTheRootWithItsMessage) {
    // The non-ASCII letter would reveal a what() that is not encoded as UTF-8.
    const QString text = QStringLiteral("Invalid value \"zoë\"");
    // Each type is thrown by its own lambda, because throw uses the static type of its operand;
    // throwing through a common base would lose the real type.
    const std::vector<std::pair<const char*, std::function<void()>>> throwers = {
        {"FormatError", [&] { throw FormatError(text); }},
        {"Utf8DecodingError", [&] { throw Utf8DecodingError(text); }},
        {"ArgumentError", [&] { throw ArgumentError(text); }},
        {"AssertionError", [&] { throw AssertionError(text); }},
        {"ErrorImpl", [&] { throw ErrorImpl(text); }},
        {"InvalidStateError", [&] { throw InvalidStateError(text); }},
        {"TypeError", [&] { throw TypeError(text); }},
    };
    for (const auto& [name, thrower] : throwers) {
        SCOPED_TRACE(name);
        try {
            thrower();
            ADD_FAILURE() << "nothing thrown";
        } catch (const StackError& e) {
            EXPECT_EQ(e.message(), text);
            // The pointer cast gives null when the object has no std::exception base or an
            // ambiguous one, so the assertion must stand before what() is called.
            const auto* standard = dynamic_cast<const std::exception*>(&e);
            ASSERT_NE(standard, nullptr);
            EXPECT_EQ(QString::fromUtf8(standard->what()), text);
        }
    }
    EXPECT_THROW(throw NotSupportedError(), StackError);
    EXPECT_THROW(throw NotReadyError(), StackError);
}

TEST(StackError, TheStandardKindsStay) {
    static_assert(std::is_base_of_v<std::runtime_error, FormatError>);
    static_assert(std::is_base_of_v<FormatError, Utf8DecodingError>);
    static_assert(std::is_base_of_v<std::invalid_argument, ArgumentError>);
    static_assert(std::is_base_of_v<std::logic_error, AssertionError>);
    static_assert(std::is_base_of_v<std::runtime_error, ErrorImpl>);
    // ArgumentError is a logic_error through invalid_argument, so a handler for runtime_error does
    // not catch it.
    static_assert(!std::is_base_of_v<std::runtime_error, ArgumentError>);
    SUCCEED();
}

TEST(StackErrors, CarryTheirMessagesAndBases) {
    // An error without this base would leave the block uncaught, which GoogleTest reports as a
    // failure.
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

} // namespace
} // namespace calvoro
