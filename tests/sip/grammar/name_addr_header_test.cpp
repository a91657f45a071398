/*
 * Checks what NameAddrHeader stores and what toString writes from it. Quoting and escaping happen
 * only on output, so some tests compare the stored display name as well as the text. Parameter
 * names are matched without regard to case and written in lower case, in the order they were first
 * set.
 */
#include "sip/grammar/name_addr_header.h"

#include "base/errors.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

using calvoro::testing::u8;

std::shared_ptr<URI> bobUri() {
    return URI::make(u8("sip"), u8("bob"), u8("example"));
}

} // namespace

TEST(NameAddrHeader, ConstructorWithoutUriThrows) {
    try {
        NameAddrHeader(nullptr, u8("Bob"));
        FAIL() << "no exception";
    } catch (const AssertionError& e) {
        EXPECT_EQ(e.message(), u8("missing or invalid \"uri\" = null parameter"));
    }
}

TEST(NameAddrHeader, QuotesTheDisplayName) {
    const struct {
        // No name and an empty name are written alike, without quotes, but display_name() still
        // tells them apart. A single blank counts as a name.
        std::optional<QString> display;
        const char* text;
    } cases[] = {
        {std::nullopt, "<sip:bob@example>"},
        {u8(""), "<sip:bob@example>"},
        {u8(" "), "\" \" <sip:bob@example>"},
        {u8("Bob"), "\"Bob\" <sip:bob@example>"},
        {u8("Bob \"the\" Builder"), "\"Bob \\\"the\\\" Builder\" <sip:bob@example>"},
        {u8("\\"), "\"\\\\\" <sip:bob@example>"},
        // The backslash added before a quote is not doubled again.
        {u8("a\\\"b"), "\"a\\\\\\\"b\" <sip:bob@example>"},
        {u8("Zoë"), "\"Zoë\" <sip:bob@example>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NameAddrHeader header(bobUri(), c.display);
        // For a\"b the backslash is doubled and the quote gets one of its own, which makes three
        // in a row. Escaping quotes first and backslashes second would give four.
        EXPECT_EQ(header.toString(), u8(c.text));
        EXPECT_EQ(header.display_name(), c.display); // stored without quoting
    }
}

TEST(NameAddrHeader, WritesParametersAfterTheUri) {
    const URI::ParamArgs uriParams{{u8("transport"), u8("tcp")}};
    const auto uri = URI::make(u8("sip"), u8("bob"), u8("example"), std::nullopt, &uriParams);
    const NameAddrHeader::ParamArgs params{{u8("Tag"), u8("abc")}, {u8("expires"), 60}};
    NameAddrHeader header(uri, u8("Bob"), &params);
    // A parameter set without a value is written as a bare name, here ";lr".
    header.setParam(u8("Lr"));
    // Without a name the call has no effect, so "ignored" is missing from the text below.
    header.setParam(std::nullopt, u8("ignored"));
    header.setParam(u8("TAG"), u8("xyz")); // keeps its place

    EXPECT_EQ(header.toString(), u8("\"Bob\" <sip:bob@example;transport=tcp>;tag=xyz;expires=60;lr"));
    EXPECT_TRUE(header.hasParam(u8("TAG")));
    EXPECT_EQ(header.getParam(u8("tag")), u8("xyz"));
    EXPECT_TRUE(header.hasParam(u8("lr")));
    // getParam gives nullopt both for a parameter without a value and for an absent one; only
    // hasParam separates lr from q.
    EXPECT_EQ(header.getParam(u8("lr")), std::nullopt);
    EXPECT_FALSE(header.hasParam(u8("q")));
    EXPECT_EQ(header.getParam(u8("q")), std::nullopt);
}

TEST(NameAddrHeader, CloneIsIndependent) {
    const NameAddrHeader::ParamArgs params{{u8("tag"), u8("abc")}};
    const auto original = NameAddrHeader::make(bobUri(), u8("Bob"), &params);
    const QString before = original->toString();
    const auto copy = original->clone();
    // The copy needs a URI object of its own, or the changes made through copy->uri() below would
    // show in the original's text.
    ASSERT_NE(copy->uri(), original->uri());
    EXPECT_EQ(copy->toString(), before);

    copy->uri()->setParam(u8("transport"), u8("ws"));
    copy->uri()->setUser(u8("eve"));
    copy->setParam(u8("tag"), u8("changed"));
    copy->setParam(u8("q"), 0.5);
    copy->setDisplay_name(u8("Eve"));
    EXPECT_EQ(original->toString(), before);
    EXPECT_EQ(copy->toString(), u8("\"Eve\" <sip:eve@example;transport=ws>;tag=changed;q=0.5"));
}

TEST(NameAddrHeader, LineBreaksAndNulNeverReachTheTextForm) {
    const QString nul(QChar(0));
    NameAddrHeader header(bobUri(), u8("Eve\r\nVia: evil") + nul);
    header.setParam(u8("tag\r\n"), u8("a") + nul + u8("\r\nX: y"));
    // The stored name is unchanged; only its written form is made safe.
    EXPECT_EQ(header.display_name(), u8("Eve\r\nVia: evil") + nul);
    const QString text = header.toString();
    // In the display name CR, LF and NUL each become one blank, so "\r\n" leaves two. In parameter
    // names and values they are percent-encoded instead, while the ordinary blank in "X: y" stays.
    EXPECT_EQ(text, u8("\"Eve  Via: evil \" <sip:bob@example>;tag%0D%0A=a%00%0D%0AX: y"));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_FALSE(text.contains(QChar(0)));
}
