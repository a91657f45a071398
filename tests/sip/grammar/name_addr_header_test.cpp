#include "sip/grammar/name_addr_header.h"

#include "base/errors.h"

#include <gtest/gtest.h>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

std::shared_ptr<URI> bobUri() {
    return URI::make(s("sip"), s("bob"), s("example"));
}

} // namespace

TEST(NameAddrHeader, ConstructorWithoutUriThrows) {
    try {
        NameAddrHeader(nullptr, s("Bob"));
        FAIL() << "no exception";
    } catch (const AssertionError& e) {
        EXPECT_EQ(e.message(), s("missing or invalid \"uri\" = null parameter"));
    }
}

TEST(NameAddrHeader, QuotesTheDisplayName) {
    const struct {
        std::optional<QString> display;
        const char* text;
    } cases[] = {
        {std::nullopt, "<sip:bob@example>"},
        {s(""), "<sip:bob@example>"},
        {s(" "), "\" \" <sip:bob@example>"},
        {s("Bob"), "\"Bob\" <sip:bob@example>"},
        {s("Bob \"the\" Builder"), "\"Bob \\\"the\\\" Builder\" <sip:bob@example>"},
        {s("\\"), "\"\\\\\" <sip:bob@example>"},
        // The backslash added before a quote is not doubled again.
        {s("a\\\"b"), "\"a\\\\\\\"b\" <sip:bob@example>"},
        {s("Zoë"), "\"Zoë\" <sip:bob@example>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NameAddrHeader header(bobUri(), c.display);
        EXPECT_EQ(header.toString(), s(c.text));
        EXPECT_EQ(header.display_name(), c.display); // stored without quoting
    }
}

TEST(NameAddrHeader, WritesParametersAfterTheUri) {
    const URI::ParamArgs uriParams{{s("transport"), s("tcp")}};
    const auto uri = URI::make(s("sip"), s("bob"), s("example"), std::nullopt, &uriParams);
    const NameAddrHeader::ParamArgs params{{s("Tag"), s("abc")}, {s("expires"), 60}};
    NameAddrHeader header(uri, s("Bob"), &params);
    header.setParam(s("Lr"));
    header.setParam(std::nullopt, s("ignored"));
    header.setParam(s("TAG"), s("xyz")); // keeps its place

    EXPECT_EQ(header.toString(), s("\"Bob\" <sip:bob@example;transport=tcp>;tag=xyz;expires=60;lr"));
    EXPECT_TRUE(header.hasParam(s("TAG")));
    EXPECT_EQ(header.getParam(s("tag")), s("xyz"));
    EXPECT_TRUE(header.hasParam(s("lr")));
    EXPECT_EQ(header.getParam(s("lr")), std::nullopt);
    EXPECT_FALSE(header.hasParam(s("q")));
    EXPECT_EQ(header.getParam(s("q")), std::nullopt);
}

TEST(NameAddrHeader, CloneIsIndependent) {
    const NameAddrHeader::ParamArgs params{{s("tag"), s("abc")}};
    const auto original = NameAddrHeader::make(bobUri(), s("Bob"), &params);
    const QString before = original->toString();
    const auto copy = original->clone();
    ASSERT_NE(copy->uri(), original->uri());
    EXPECT_EQ(copy->toString(), before);

    copy->uri()->setParam(s("transport"), s("ws"));
    copy->uri()->setUser(s("eve"));
    copy->setParam(s("tag"), s("changed"));
    copy->setParam(s("q"), 0.5);
    copy->setDisplay_name(s("Eve"));
    EXPECT_EQ(original->toString(), before);
    EXPECT_EQ(copy->toString(), s("\"Eve\" <sip:eve@example;transport=ws>;tag=changed;q=0.5"));
}

TEST(NameAddrHeader, LineBreaksAndNulNeverReachTheTextForm) {
    const QString nul(QChar(0));
    NameAddrHeader header(bobUri(), s("Eve\r\nVia: evil") + nul);
    header.setParam(s("tag\r\n"), s("a") + nul + s("\r\nX: y"));
    // The stored name is unchanged; only its written form is made safe.
    EXPECT_EQ(header.display_name(), s("Eve\r\nVia: evil") + nul);
    const QString text = header.toString();
    EXPECT_EQ(text, s("\"Eve  Via: evil \" <sip:bob@example>;tag%0D%0A=a%00%0D%0AX: y"));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_FALSE(text.contains(QChar(0)));
}
