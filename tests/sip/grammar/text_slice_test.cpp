#include "sip/grammar/text_slice.h"

#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"

#include <gtest/gtest.h>

#include <memory>

using namespace calvoro::sip;

namespace {

// A text with a buffer of its own, as a received message's characters are.
QString ownedText(const char* text) {
    QString owned = QString::fromLatin1(text);
    owned.detach();
    return owned;
}

TEST(SharedSlice, OutlivesTheWholeAndCopiesOnChange) {
    QString whole = ownedText("From: <sip:alice@atlanta.com>;tag=1928301774");
    QString host = sharedSlice(whole, 17, 11);
    QString tag = sharedSlice(whole, 34, 10);
    EXPECT_EQ(host, QStringLiteral("atlanta.com"));
    EXPECT_EQ(host.constData(), whole.constData() + 17); // shared, not copied

    // Changing a slice leaves the whole and the other slices as they were.
    host.append(QStringLiteral(":5060"));
    EXPECT_EQ(host, QStringLiteral("atlanta.com:5060"));
    EXPECT_EQ(whole, QStringLiteral("From: <sip:alice@atlanta.com>;tag=1928301774"));
    EXPECT_EQ(tag, QStringLiteral("1928301774"));

    // The last holder of the buffer may grow it at either end without harm.
    whole = QString();
    host = QString();
    tag.prepend(QStringLiteral("tag="));
    tag.append(QStringLiteral(";x"));
    EXPECT_EQ(tag, QStringLiteral("tag=1928301774;x"));
    tag.squeeze();
    EXPECT_EQ(tag, QStringLiteral("tag=1928301774;x"));
}

TEST(SharedSlice, EmptyAndUnownedTexts) {
    const QString whole = ownedText("abc");
    const QString empty = sharedSlice(whole, 1, 0);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull()); // as QString::fromLatin1 gives an empty match

    // A literal owns no buffer to share: the slice is a copy of its own.
    const QString literal = QStringLiteral("sip:bob@biloxi.com");
    const QString user = sharedSlice(literal, 4, 3);
    EXPECT_EQ(user, QStringLiteral("bob"));
    EXPECT_NE(user.constData(), literal.constData() + 4);
}

// A URI read from a text keeps its parts when the text is gone or changed.
TEST(SharedSlice, ParsedUriOutlivesItsText) {
    std::shared_ptr<URI> uri;
    {
        QString text = ownedText("sip:alice@atlanta.com:5061;transport=tcp;maddr=10.0.0.1?subject=hi");
        uri = URI::parse(text);
        ASSERT_TRUE(uri);
        text.fill(QLatin1Char('x'));
    }
    EXPECT_EQ(uri->user(), QStringLiteral("alice"));
    EXPECT_EQ(uri->host(), QStringLiteral("atlanta.com"));
    EXPECT_EQ(uri->getParam(QStringLiteral("transport")), QStringLiteral("tcp"));
    EXPECT_EQ(uri->getParam(QStringLiteral("maddr")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(uri->toString(),
              QStringLiteral("sip:alice@atlanta.com:5061;transport=tcp;maddr=10.0.0.1?Subject=hi"));
}

} // namespace
