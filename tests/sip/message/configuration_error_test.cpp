/*
 * Checks the message that a ConfigurationError builds from a parameter name and an optional value.
 * Without a value the parameter is reported missing; with one, the value is shown as JSON unless
 * its name marks it as secret. Two tables build the error and compare message(), and the closing
 * tests throw it to see which base types catch it.
 */
#include "sip/message/configuration_error.h"

#include "sip/grammar/uri.h"
#include "sip/grammar/value.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace calvoro;
using namespace calvoro::sip;

TEST(ConfigurationError, NamesTheParameterAndShowsTheValueAsJson) {
    const auto uri = URI::make(QStringLiteral("sip"), QStringLiteral("alice"), QStringLiteral("example.com"));
    // The message lists the keys in the order they are inserted here. The quote inside the second
    // value shows that JSON escaping is applied to nested texts.
    ValueMap map;
    map.insert(QStringLiteral("a"), Value(1));
    map.insert(QStringLiteral("b"), Value(QStringLiteral("x\"y")));
    // What counts as missing is a Value that holds nothing, not one that is merely zero or empty:
    // 0, false and [] are reported as invalid. The list comes out as ["a",2], without the blank
    // after the comma that debugString() writes.
    const struct {
        const char* parameter;
        Value value;
        const char* message;
    } cases[] = {
        {"uri", Value(), "Missing parameter: uri"},
        {"transport type", Value(), "Missing parameter: transport type"},
        {"uri", Value("alice"), "Invalid value \"alice\" for parameter \"uri\""},
        {"register_expires", Value(0), "Invalid value 0 for parameter \"register_expires\""},
        {"x", Value(1.5), "Invalid value 1.5 for parameter \"x\""},
        {"x", Value(false), "Invalid value false for parameter \"x\""},
        {"sockets", Value(ValueList{}), "Invalid value [] for parameter \"sockets\""},
        {"sockets", Value(ValueList{Value("a"), Value(2)}),
         "Invalid value [\"a\",2] for parameter \"sockets\""},
        {"m", Value(map), "Invalid value {\"a\":1,\"b\":\"x\\\"y\"} for parameter \"m\""},
        // A URI has no JSON form: its text form, as a JSON string.
        {"uri", Value(uri), "Invalid value \"sip:alice@example.com\" for parameter \"uri\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ConfigurationError(QString::fromLatin1(c.parameter), c.value).message(),
                  QLatin1String(c.message));
    }
    // Leaving the value out gives the same message as passing a Value that holds nothing.
    EXPECT_EQ(ConfigurationError(QStringLiteral("uri")).message(), QStringLiteral("Missing parameter: uri"));
}

// Secrecy goes by name. A secret parameter has its whole value replaced by a bare <redacted>;
// inside a map the value under a secret key is replaced by a JSON string, and its neighbours stay
// readable, so "bob" is still shown.
TEST(ConfigurationError, NeverShowsASecretValue) {
    ValueMap nested;
    nested.insert(QStringLiteral("user"), Value("bob"));
    nested.insert(QStringLiteral("password"), Value("hunter2-nested"));
    const struct {
        const char* parameter;
        Value value;
        const char* secret;
        const char* message;
    } cases[] = {
        {"password", Value("hunter2"), "hunter2", "Invalid value <redacted> for parameter \"password\""},
        {"ha1", Value("0123abcd"), "0123abcd", "Invalid value <redacted> for parameter \"ha1\""},
        {"authorization_jwt", Value("eyJ.x.y"), "eyJ",
         "Invalid value <redacted> for parameter \"authorization_jwt\""},
        {"account", Value(nested), "hunter2-nested",
         "Invalid value {\"user\":\"bob\",\"password\":\"<redacted>\"} for parameter \"account\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        const ConfigurationError error(QString::fromLatin1(c.parameter), c.value);
        EXPECT_EQ(error.message(), QLatin1String(c.message));
        // what() is what a handler for standard exceptions would print, so it is searched apart
        // from message(). The secret column may hold just a piece of the value, so that a
        // shortened secret is noticed too.
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QLatin1String(c.secret)));
    }
}

TEST(ConfigurationError, IsARuntimeError) {
    EXPECT_THROW(throw ConfigurationError(QStringLiteral("uri")), std::runtime_error);
}

// The handler takes the root type by reference, which keeps the thrown object whole, so message()
// still gives the text built by the derived error.
TEST(ConfigurationError, IsCaughtAtTheRoot) {
    try {
        throw ConfigurationError(QStringLiteral("uri"));
    } catch (const StackError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Missing parameter: uri"));
    }
}
