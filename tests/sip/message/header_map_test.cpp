#include "sip/message/header_map.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace calvoro::sip {
namespace {

QStringList keys(const HashedOrderedMap<int>& map) {
    QStringList out;
    for (const auto& [key, value] : map)
        out.append(key);
    return out;
}

// The order of first setting holds through every change, and each name still finds
// its own value after a removal has moved the entries behind it.
TEST(HashedOrderedMap, KeepsTheOrderAndFindsEveryNameAfterChanges) {
    HashedOrderedMap<int> map;
    for (int i = 0; i < 100; ++i)
        map.insert(QStringLiteral("H") + QString::number(i), i);
    map.insert(QStringLiteral("H5"), 500); // a name already there keeps its place
    map[QStringLiteral("H7")] += 700;
    map[QStringLiteral("New")] = -1;
    EXPECT_EQ(map.size(), 101u);
    EXPECT_EQ(keys(map).mid(4, 3),
              (QStringList{QStringLiteral("H4"), QStringLiteral("H5"), QStringLiteral("H6")}));
    EXPECT_EQ(keys(map).back(), QStringLiteral("New"));

    EXPECT_TRUE(map.remove(QStringLiteral("H3")));
    EXPECT_FALSE(map.remove(QStringLiteral("H3")));
    EXPECT_FALSE(map.contains(QStringLiteral("H3")));
    EXPECT_EQ(map.get(QStringLiteral("H3")), nullptr);
    EXPECT_EQ(*map.get(QStringLiteral("H5")), 500);
    EXPECT_EQ(*map.get(QStringLiteral("H7")), 707);
    for (int i = 8; i < 100; ++i)
        ASSERT_EQ(*map.get(QStringLiteral("H") + QString::number(i)), i) << i;
    EXPECT_EQ(*map.get(QStringLiteral("New")), -1);
    EXPECT_EQ(keys(map).mid(2, 2), (QStringList{QStringLiteral("H2"), QStringLiteral("H4")}));

    map.insert(QStringLiteral("H3"), 3); // back, at the end
    EXPECT_EQ(keys(map).back(), QStringLiteral("H3"));
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains(QStringLiteral("H5")));
}

// A usual message's few names are found without the hash; growing past them,
// after removals too, every name still finds its value and keeps its place.
TEST(HashedOrderedMap, FewNamesAndTheStepToTheHash) {
    HashedOrderedMap<int> map;
    for (int i = 0; i < 5; ++i)
        map.insert(QStringLiteral("H") + QString::number(i), i);
    map.insert(QStringLiteral("H1"), 100);
    EXPECT_TRUE(map.remove(QStringLiteral("H2")));
    EXPECT_FALSE(map.remove(QStringLiteral("H2")));
    EXPECT_EQ(keys(map), (QStringList{QStringLiteral("H0"), QStringLiteral("H1"), QStringLiteral("H3"),
                                      QStringLiteral("H4")}));
    EXPECT_EQ(*map.get(QStringLiteral("H1")), 100);
    EXPECT_EQ(map.get(QStringLiteral("h1")), nullptr); // names are compared as given

    for (int i = 5; i < 60; ++i)
        map[QStringLiteral("H") + QString::number(i)] = i;
    EXPECT_TRUE(map.remove(QStringLiteral("H3")));
    map.insert(QStringLiteral("H2"), 2);
    EXPECT_EQ(map.size(), 59u);
    EXPECT_EQ(keys(map).front(), QStringLiteral("H0"));
    EXPECT_EQ(keys(map).back(), QStringLiteral("H2"));
    EXPECT_EQ(*map.get(QStringLiteral("H1")), 100);
    for (int i = 4; i < 60; ++i)
        ASSERT_EQ(*map.get(QStringLiteral("H") + QString::number(i)), i) << i;
    EXPECT_FALSE(map.contains(QStringLiteral("H3")));
    map.clear();
    map.insert(QStringLiteral("A"), 1);
    EXPECT_EQ(*map.get(QStringLiteral("A")), 1);
    EXPECT_FALSE(map.contains(QStringLiteral("H4")));
}

} // namespace
} // namespace calvoro::sip
