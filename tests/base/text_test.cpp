#include "base/text.h"

#include "support/text_case.h"

#include <gtest/gtest.h>

using namespace calvoro;
using calvoro::testing::TextCase;
using calvoro::testing::u8;

TEST(CalculateMD5, GivesLowerCaseHexOfTheUtf8Bytes) {
    const TextCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"é", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
        // RFC 2617's example HA1.
        {"Mufasa:testrealm@host.com:Circle Of Life", "939e7578ed9e3c518a452acee763bce9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(calculateMD5(u8(c.input)), QLatin1String(c.expected));
    }
}
