#include "sip/grammar/uri.h"

#include "base/errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// "sip:alice@example:5060;transport=tcp;lr?Replaces=abc"
std::shared_ptr<URI> sampleUri() {
    const URI::ParamArgs params{{s("transport"), s("tcp")}, {s("lr"), Value()}};
    const URI::HeaderArgs headers{{s("replaces"), s("abc")}};
    return URI::make(s("sip"), s("alice"), s("example"), 5060, &params, &headers);
}

void expectNoLineBreakOrNul(const QString& text) {
    EXPECT_FALSE(text.contains(QLatin1Char('\r'))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0))) << text.toStdString();
}

} // namespace

TEST(URI, WritesTextFormAndAddressOfRecord) {
    const auto uri = sampleUri();
    EXPECT_EQ(uri->toString(), s("sip:alice@example:5060;transport=tcp;lr?Replaces=abc"));
    EXPECT_EQ(uri->toAor(), s("sip:alice@example"));
    EXPECT_EQ(uri->toAor(true), s("sip:alice@example:5060"));
}

TEST(URI, ConstructorNormalisesHostButNotScheme) {
    const URI upper(s("SIPS"), std::nullopt, s("Example.COM"));
    EXPECT_EQ(upper.scheme(), s("SIPS"));
    EXPECT_EQ(upper.host(), s("example.com"));
    EXPECT_EQ(upper.toString(), s("SIPS:example.com"));

    const URI defaulted(std::nullopt, s("Bob"), s("[2001:DB8::1]"));
    EXPECT_EQ(defaulted.scheme(), s("sip"));
    EXPECT_EQ(defaulted.user(), s("Bob")); // the user is kept as given
    EXPECT_EQ(defaulted.toString(), s("sip:Bob@[2001:db8::1]"));
}

TEST(URI, ConstructorWithoutHostThrows) {
    try {
        URI(s("sip"), s("alice"), std::nullopt);
        FAIL() << "no exception";
    } catch (const AssertionError& e) {
        EXPECT_EQ(e.message(), s("missing or invalid \"host\" parameter"));
    }
}

TEST(URI, PortIsWrittenWhenPresentEvenIfZero) {
    URI uri(s("sip"), std::nullopt, s("h"), 0);
    EXPECT_EQ(uri.toString(), s("sip:h:0"));
    EXPECT_EQ(uri.toAor(), s("sip:h"));
    uri.setPort(std::nullopt);
    EXPECT_EQ(uri.toString(), s("sip:h"));
    EXPECT_EQ(uri.toAor(true), s("sip:h"));
}

TEST(URI, ParametersAreStoredLowerCasedAsText) {
    URI uri(s("sip"), std::nullopt, s("h"));
    uri.setParam(s("Transport"), 5);
    EXPECT_EQ(uri.getParam(s("TRANSPORT")), s("5"));
    EXPECT_TRUE(uri.hasParam(s("transport")));

    uri.setParam(s("q"), 0.5);
    uri.setParam(s("ob"), true);
    uri.setParam(s("LR"));
    EXPECT_TRUE(uri.hasParam(s("lr")));
    EXPECT_EQ(uri.getParam(s("lr")), std::nullopt);
    EXPECT_FALSE(uri.hasParam(s("maddr")));
    EXPECT_EQ(uri.getParam(s("maddr")), std::nullopt);

    uri.setParam(std::nullopt, s("ignored"));
    // Resetting an existing parameter keeps its place.
    uri.setParam(s("TRANSPORT"), s("tls"));
    EXPECT_EQ(uri.toString(), s("sip:h;transport=tls;q=0.5;ob=true;lr"));
}

TEST(URI, HeadersAreKeyedByCanonicalName) {
    URI uri(s("sip"), std::nullopt, s("h"));
    uri.setHeader(s("call_id"), s("x"));
    EXPECT_EQ(uri.getHeader(s("Call-ID")), QStringList{s("x")});
    ASSERT_EQ(uri.headers().size(), 1u);
    EXPECT_EQ(uri.headers().begin()->first, s("Call-ID"));

    uri.setHeader(s("replaces"), ValueList{s("a"), 7});
    EXPECT_TRUE(uri.hasHeader(s("REPLACES")));
    EXPECT_EQ(uri.getHeader(s("replaces")), (QStringList{s("a"), s("7")}));
    EXPECT_FALSE(uri.hasHeader(s("subject")));
    EXPECT_EQ(uri.getHeader(s("subject")), std::nullopt);

    // A name with empty parts is accepted as headerize writes it.
    uri.setHeader(s("x--y"), s("z"));
    // Replacing keeps the place and drops the old values.
    uri.setHeader(s("CALL-ID"), ValueList{s("x"), s("y")});
    EXPECT_EQ(uri.toString(), s("sip:h?Call-ID=x&Call-ID=y&Replaces=a&Replaces=7&X--Y=z"));
}

TEST(URI, ConstructorArgumentsKeepTheirOrder) {
    const URI::ParamArgs params{{s("Z"), 1}, {s("a"), Value()}, {s("m"), s("v")}};
    const URI::HeaderArgs headers{{s("subject"), ValueList{s("one"), s("two")}}, {s("to"), s("t")}};
    const URI uri(s("sip"), s("u"), s("h"), std::nullopt, &params, &headers);
    EXPECT_EQ(uri.toString(), s("sip:u@h;z=1;a;m=v?Subject=one&Subject=two&To=t"));
}

TEST(URI, UserIsEscapedOnWriting) {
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
        const URI uri(s("sip"), s(c.user), s("h"), 5060);
        EXPECT_EQ(uri.toAor(), s(c.text));
        EXPECT_EQ(uri.toString(), s(c.text).replace(s("@h"), s("@h:5060")));
    }
}

TEST(URI, ClearingLeavesSchemeUserHostAndPort) {
    const auto uri = sampleUri();
    uri->clearParams();
    uri->clearHeaders();
    EXPECT_EQ(uri->toString(), s("sip:alice@example:5060"));
    EXPECT_TRUE(uri->params().empty());
    EXPECT_TRUE(uri->headers().empty());
}

TEST(URI, CloneIsIndependent) {
    const auto original = sampleUri();
    const QString before = original->toString();
    const auto copy = original->clone();
    ASSERT_NE(copy, original);
    EXPECT_EQ(copy->toString(), before);

    copy->setParam(s("transport"), s("udp"));
    copy->setParam(s("new"), s("1"));
    copy->setHeader(s("replaces"), s("changed"));
    copy->setHeader(s("subject"), s("s"));
    copy->setUser(std::nullopt);
    copy->setPort(1);
    EXPECT_EQ(original->toString(), before);
    EXPECT_EQ(copy->toString(), s("sip:example:1;transport=udp;lr;new=1?Replaces=changed&Subject=s"));

    copy->clearParams();
    copy->clearHeaders();
    EXPECT_EQ(original->toString(), before);
}

TEST(URI, LineBreaksAndNulNeverReachTheTextForm) {
    const QString crlf = s("\r\n");
    const QString nul(QChar(0));
    const struct {
        const char* where;
        std::function<void(URI&)> inject;
        const char* text;
    } cases[] = {
        {"host", [&](URI& u) { u = URI(s("sip"), s("u"), s("h") + crlf + s("Via: x")); },
         "sip:u@h%0D%0Avia: x"},
        {"user", [&](URI& u) { u.setUser(s("u") + crlf + nul); }, "sip:u%0D%0A%00@h"},
        {"param name", [&](URI& u) { u.setParam(s("p") + crlf); }, "sip:u@h;p%0D%0A"},
        {"param value", [&](URI& u) { u.setParam(s("p"), s("v") + nul + crlf); }, "sip:u@h;p=v%00%0D%0A"},
        {"header name", [&](URI& u) { u.setHeader(s("x") + crlf + s("b"), s("v")); }, "sip:u@h?X%0D%0Ab=v"},
        {"header value",
         [&](URI& u) {
             u.setHeader(s("x"), ValueList{crlf, s("ok")});
         },
         "sip:u@h?X=%0D%0A&X=ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        URI uri(s("sip"), s("u"), s("h"));
        c.inject(uri);
        EXPECT_EQ(uri.toString(), s(c.text));
        expectNoLineBreakOrNul(uri.toString());
        expectNoLineBreakOrNul(uri.toAor());
    }
}
