#include "base/random.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace calvoro;

TEST(CreateRandomToken, HasTheLengthAndAlphabetAndDiffers) {
    static const QRegularExpression alphabet(QStringLiteral("^[a-z0-9]*$"));
    for (int length : {1, 5, 10, 12, 15, 100}) {
        SCOPED_TRACE(length);
        const QString token = createRandomToken(length);
        EXPECT_EQ(token.size(), length);
        EXPECT_TRUE(alphabet.match(token).hasMatch()) << token.toStdString();
    }
    EXPECT_TRUE(createRandomToken(0).isEmpty());
    EXPECT_TRUE(createRandomToken(-3).isEmpty());
    EXPECT_NE(createRandomToken(15), createRandomToken(15));
    EXPECT_EQ(newTag().size(), 10);
    EXPECT_NE(newTag(), newTag());
}

TEST(CreateRandomToken, EveryCharacterIsEquallyLikely) {
    // A byte taken modulo 36 without rejection would make "a" to "d" 8/7 as likely
    // as the rest (chi-square near 200 here); a uniform draw stays near 35. The
    // bound of 100 is exceeded by chance far less than once in a million runs.
    constexpr int kChars = 36 * 3000;
    std::array<int, 36> counts{};
    const QString text = createRandomToken(kChars);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const int index = u >= u'a' && u <= u'z' ? u - u'a' : u - u'0' + 26;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 36);
        ++counts[std::size_t(index)];
    }
    const double expected = kChars / 36.0;
    double chiSquare = 0;
    for (int count : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chiSquare, 100.0);
}

TEST(RandomNumbers, StayInTheirRanges) {
    std::set<qint32> ints;
    int upperHalf = 0;
    for (int i = 0; i < 2000; ++i) {
        const qint32 n = randomInt31();
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 2147483647);
        ints.insert(n);
        if (n >= (1 << 30)) ++upperHalf;
        const double d = randomDouble();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    EXPECT_GT(ints.size(), 1990u);
    // All 31 bits are used: about half the draws lie in the upper half.
    EXPECT_GT(upperHalf, 800);
    EXPECT_LT(upperHalf, 1200);
}

TEST(NewUUID, IsARandomVersion4UuidInLowerCase) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    std::set<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString uuid = newUUID();
        EXPECT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}
