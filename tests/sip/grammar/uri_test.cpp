/*
 * Exercises URI as a value that is built, changed through its setters and written back with
 * toString and toAor. Most tests compare the whole written text, because it shows order, letter
 * case and escaping at once. The later tests check that a clone shares no state with its original
 * and that control characters come out escaped.
 */
#include "sip/grammar/uri.h"

#include "base/errors.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <functional>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

using calvoro::testing::u8;

// "sip:alice@example:5060;transport=tcp;lr?Replaces=abc"
std::shared_ptr<URI> sampleUri() {
    // A null Value makes lr a bare name without "=". The header name is given in lower case on
    // purpose, so the expected text also shows it being rewritten as "Replaces".
    const URI::ParamArgs params{{u8("transport"), u8("tcp")}, {u8("lr"), Value()}};
    const URI::HeaderArgs headers{{u8("replaces"), u8("abc")}};
    return URI::make(u8("sip"), u8("alice"), u8("example"), 5060, &params, &headers);
}

// Looks for the raw characters, so escaped forms such as %0D%0A pass.
void expectNoLineBreakOrNul(const QString& text) {
    EXPECT_FALSE(text.contains(QLatin1Char('\r'))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0))) << text.toStdString();
}

} // namespace

TEST(URI, WritesTextFormAndAddressOfRecord) {
    const auto uri = sampleUri();
    EXPECT_EQ(uri->toString(), u8("sip:alice@example:5060;transport=tcp;lr?Replaces=abc"));
    // The address of record leaves out parameters and headers, and it carries the port only when
    // asked with true.
    EXPECT_EQ(uri->toAor(), u8("sip:alice@example"));
    EXPECT_EQ(uri->toAor(true), u8("sip:alice@example:5060"));
}

TEST(URI, ConstructorNormalisesHostButNotScheme) {
    const URI upper(u8("SIPS"), std::nullopt, u8("Example.COM"));
    EXPECT_EQ(upper.scheme(), u8("SIPS"));
    EXPECT_EQ(upper.host(), u8("example.com"));
    EXPECT_EQ(upper.toString(), u8("SIPS:example.com"));

    // A missing scheme becomes "sip". Lower-casing the host also reaches the hex digits of a
    // bracketed IPv6 address.
    const URI defaulted(std::nullopt, u8("Bob"), u8("[2001:DB8::1]"));
    EXPECT_EQ(defaulted.scheme(), u8("sip"));
    EXPECT_EQ(defaulted.user(), u8("Bob")); // the user is kept as given
    EXPECT_EQ(defaulted.toString(), u8("sip:Bob@[2001:db8::1]"));
}

TEST(URI, ConstructorWithoutHostThrows) {
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared too; FAIL
    // covers a constructor that returns normally.
    try {
        URI(u8("sip"), u8("alice"), std::nullopt);
        FAIL() << "no exception";
    } catch (const AssertionError& e) {
        EXPECT_EQ(e.message(), u8("missing or invalid \"host\" parameter"));
    }
}

// Zero counts as a port that is present, so a plain truth test on the number would lose ":0". Only
// nullopt removes it, and then toAor(true) has nothing to add.
TEST(URI, PortIsWrittenWhenPresentEvenIfZero) {
    URI uri(u8("sip"), std::nullopt, u8("h"), 0);
    EXPECT_EQ(uri.toString(), u8("sip:h:0"));
    EXPECT_EQ(uri.toAor(), u8("sip:h"));
    uri.setPort(std::nullopt);
    EXPECT_EQ(uri.toString(), u8("sip:h"));
    EXPECT_EQ(uri.toAor(true), u8("sip:h"));
}

TEST(URI, ParametersAreStoredLowerCasedAsText) {
    URI uri(u8("sip"), std::nullopt, u8("h"));
    uri.setParam(u8("Transport"), 5);
    EXPECT_EQ(uri.getParam(u8("TRANSPORT")), u8("5"));
    EXPECT_TRUE(uri.hasParam(u8("transport")));

    uri.setParam(u8("q"), 0.5);
    uri.setParam(u8("ob"), true);
    // A parameter without a value reads as nullopt, just like one that is missing, so hasParam is
    // the only way to tell lr from maddr here.
    uri.setParam(u8("LR"));
    EXPECT_TRUE(uri.hasParam(u8("lr")));
    EXPECT_EQ(uri.getParam(u8("lr")), std::nullopt);
    EXPECT_FALSE(uri.hasParam(u8("maddr")));
    EXPECT_EQ(uri.getParam(u8("maddr")), std::nullopt);

    // A null name stores nothing, even with a value: the text at the end has no trace of
    // "ignored".
    uri.setParam(std::nullopt, u8("ignored"));
    // Resetting an existing parameter keeps its place.
    uri.setParam(u8("TRANSPORT"), u8("tls"));
    EXPECT_EQ(uri.toString(), u8("sip:h;transport=tls;q=0.5;ob=true;lr"));
}

TEST(URI, HeadersAreKeyedByCanonicalName) {
    URI uri(u8("sip"), std::nullopt, u8("h"));
    // The underscore is turned into a hyphen as well, so call_id, Call-ID and CALL-ID all reach
    // one entry.
    uri.setHeader(u8("call_id"), u8("x"));
    EXPECT_EQ(uri.getHeader(u8("Call-ID")), QStringList{u8("x")});
    ASSERT_EQ(uri.headers().size(), 1u);
    EXPECT_EQ(uri.headers().begin()->first, u8("Call-ID"));

    // Each list element becomes one text value, the number 7 becoming "7", and is later written as
    // its own name=value pair.
    uri.setHeader(u8("replaces"), ValueList{u8("a"), 7});
    EXPECT_TRUE(uri.hasHeader(u8("REPLACES")));
    EXPECT_EQ(uri.getHeader(u8("replaces")), (QStringList{u8("a"), u8("7")}));
    EXPECT_FALSE(uri.hasHeader(u8("subject")));
    EXPECT_EQ(uri.getHeader(u8("subject")), std::nullopt);

    // A name with empty parts is accepted as headerize writes it.
    uri.setHeader(u8("x--y"), u8("z"));
    // Replacing keeps the place and drops the old values.
    uri.setHeader(u8("CALL-ID"), ValueList{u8("x"), u8("y")});
    EXPECT_EQ(uri.toString(), u8("sip:h?Call-ID=x&Call-ID=y&Replaces=a&Replaces=7&X--Y=z"));
}

TEST(URI, ConstructorArgumentsKeepTheirOrder) {
    // The names are out of alphabetical order so that a sorting container would fail: Z, a, m must
    // come out as z, a, m.
    const URI::ParamArgs params{{u8("Z"), 1}, {u8("a"), Value()}, {u8("m"), u8("v")}};
    const URI::HeaderArgs headers{{u8("subject"), ValueList{u8("one"), u8("two")}}, {u8("to"), u8("t")}};
    const URI uri(u8("sip"), u8("u"), u8("h"), std::nullopt, &params, &headers);
    EXPECT_EQ(uri.toString(), u8("sip:u@h;z=1;a;m=v?Subject=one&Subject=two&To=t"));
}

TEST(URI, UserIsEscapedOnWriting) {
    // Space, ";" and "=" are escaped, while "+", ":", "?" and "/" stay. An existing %20 is not
    // escaped again to %2520. An empty user still writes its "@", unlike a null one.
    const struct {
        const char* user;
        const char* text;
    } cases[] = {
        {"a b", "sip:a%20b@h"},
        {"a;b=c", "sip:a%3Bb%3Dc@h"},
        {"+1:2?3/4", "sip:+1:2?3/4@h"},
        {"a%20b", "sip:a%20b@h"},
        {"", "sip:@h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const URI uri(u8("sip"), u8(c.user), u8("h"), 5060);
        EXPECT_EQ(uri.toAor(), u8(c.text));
        // The full form is derived from the short one by adding the port after the host:
        // "sip:a%20b@h" becomes "sip:a%20b@h:5060".
        EXPECT_EQ(uri.toString(), u8(c.text).replace(u8("@h"), u8("@h:5060")));
    }
}

TEST(URI, ClearingLeavesSchemeUserHostAndPort) {
    const auto uri = sampleUri();
    uri->clearParams();
    uri->clearHeaders();
    EXPECT_EQ(uri->toString(), u8("sip:alice@example:5060"));
    EXPECT_TRUE(uri->params().empty());
    EXPECT_TRUE(uri->headers().empty());
}

TEST(URI, CloneIsIndependent) {
    const auto original = sampleUri();
    const QString before = original->toString();
    const auto copy = original->clone();
    // Compares the pointers, so clone must return a new object and not another handle to the same
    // one.
    ASSERT_NE(copy, original);
    EXPECT_EQ(copy->toString(), before);

    // Both maps get one replaced and one added entry, so a map shared between the two objects
    // would change the original's text either way.
    copy->setParam(u8("transport"), u8("udp"));
    copy->setParam(u8("new"), u8("1"));
    copy->setHeader(u8("replaces"), u8("changed"));
    copy->setHeader(u8("subject"), u8("s"));
    copy->setUser(std::nullopt);
    copy->setPort(1);
    EXPECT_EQ(original->toString(), before);
    EXPECT_EQ(copy->toString(), u8("sip:example:1;transport=udp;lr;new=1?Replaces=changed&Subject=s"));

    copy->clearParams();
    copy->clearHeaders();
    EXPECT_EQ(original->toString(), before);
}

TEST(URI, LineBreaksAndNulNeverReachTheTextForm) {
    const QString crlf = u8("\r\n");
    const QString nul(QChar(0));
    // Each case puts the characters into one part of a fresh "sip:u@h". The host case assigns a
    // whole new URI, and its "Via" comes out as "via" because hosts are lower-cased.
    const struct {
        const char* where;
        std::function<void(URI&)> inject;
        const char* text;
    } cases[] = {
        {"host", [&](URI& u) { u = URI(u8("sip"), u8("u"), u8("h") + crlf + u8("Via: x")); },
         "sip:u@h%0D%0Avia: x"},
        {"user", [&](URI& u) { u.setUser(u8("u") + crlf + nul); }, "sip:u%0D%0A%00@h"},
        {"param name", [&](URI& u) { u.setParam(u8("p") + crlf); }, "sip:u@h;p%0D%0A"},
        {"param value", [&](URI& u) { u.setParam(u8("p"), u8("v") + nul + crlf); }, "sip:u@h;p=v%00%0D%0A"},
        {"header name", [&](URI& u) { u.setHeader(u8("x") + crlf + u8("b"), u8("v")); },
         "sip:u@h?X%0D%0Ab=v"},
        {"header value",
         [&](URI& u) {
             // A value made only of a line break is still written as a header of its own, ahead of
             // the "ok" one.
             u.setHeader(u8("x"), ValueList{crlf, u8("ok")});
         },
         "sip:u@h?X=%0D%0A&X=ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        URI uri(u8("sip"), u8("u"), u8("h"));
        c.inject(uri);
        EXPECT_EQ(uri.toString(), u8(c.text));
        expectNoLineBreakOrNul(uri.toString());
        // toAor is checked separately because the exact comparison covers only toString.
        expectNoLineBreakOrNul(uri.toAor());
    }
}
