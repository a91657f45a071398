/*
 * Checks the status-class functions, which take a code as text or as a number, and the count of
 * UTF-8 bytes in a text. The expected answers are written out for texts; the numeric overloads are
 * then held against the text ones.
 */
#include "sip/message/message_utils.h"

#include "support/text_case.h"

#include <gtest/gtest.h>

using namespace calvoro::sip;
using calvoro::testing::u8;

TEST(StatusCodeTests, MatchTheWholeText) {
    // A match needs exactly three characters: "1800" starts like a 1xx code but is too long. The
    // row with a line feed matters because a pattern ending in $ would accept one there.
    const struct {
        const char* text;
        bool is100, is1xx, is2xx;
    } cases[] = {
        {"100", true, true, false},   {"180", false, true, false},   {"199", false, true, false},
        {"200", false, false, true},  {"299", false, false, true},   {"1800", false, false, false},
        {"10", false, false, false},  {"", false, false, false},     {"1a0", false, false, false},
        {"300", false, false, false}, {" 100", false, false, false}, {"100\n", false, false, false},
        {"2x0", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(test100(text), c.is100);
        EXPECT_EQ(test1XX(text), c.is1xx);
        EXPECT_EQ(test2XX(text), c.is2xx);
    }
    for (int code : {99, 100, 101, 180, 199, 200, 250, 299, 300, 1800}) {
        SCOPED_TRACE(code);
        const QString text = QString::number(code);
        EXPECT_EQ(test100(code), test100(text));
        EXPECT_EQ(test1XX(code), test1XX(text));
        EXPECT_EQ(test2XX(code), test2XX(text));
    }
}

TEST(StrUtf8Length, CountsTheBytesOfTheUtf8Form) {
    EXPECT_EQ(str_utf8_length(QString()), 0);
    EXPECT_EQ(str_utf8_length(QStringLiteral("v=0\r\n")), 5);
    // QString counts UTF-16 units, here 1, 1 and 2, so its size() could not stand in for these
    // byte counts.
    EXPECT_EQ(str_utf8_length(u8("é")), 2);
    EXPECT_EQ(str_utf8_length(u8("€")), 3);
    EXPECT_EQ(str_utf8_length(u8("😀")), 4);
    // A lone surrogate counts as what the writer puts on the wire for it.
    const QString lone(QChar(char16_t(0xD800)));
    EXPECT_EQ(str_utf8_length(lone), lone.toUtf8().size());
}
