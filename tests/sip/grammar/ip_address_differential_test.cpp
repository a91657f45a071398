// IPv4address and IPv6address, matched over a whole text, against the C library's
// inet_pton on thousands of generated addresses, valid and broken.
#include "sip/grammar/grammar_parser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

struct Family {
    const char* rule;
    int af;
};
const Family kIPv4{"IPv4address", AF_INET};
const Family kIPv6{"IPv6address", AF_INET6};

bool grammarTakesWhole(const std::string& text, const Family& family) {
    GrammarParser p;
    p.parseBytes(QByteArray::fromStdString(text), QString::fromLatin1(family.rule));
    return p.success && p.cursor() == qint64(text.size());
}

bool inetAccepts(const std::string& text, const Family& family) {
    unsigned char address[16];
    return inet_pton(family.af, text.c_str(), address) == 1;
}

// Where the grammar knowingly disagrees with inet_pton. Each entry says which side
// accepts; a disagreement that no entry explains fails the test. Leading zeros are
// not on the list: glibc's inet_pton rejects "01" in a dotted quad (the embedded
// one of an IPv6 address included) just as dec_octet does, and both sides accept
// leading zeros in an h16 group of up to four digits.
struct KnownException {
    const char* rule;
    const char* reason;
    bool (*applies)(std::string_view text);
    bool grammarAccepts;
};

const KnownException kKnownExceptions[] = {
    {"IPv6address",
     "\"::\" alone, the unspecified address: every compressed form of the grammar needs a group or "
     "an IPv4 tail beside \"::\" (RFC 3986's IPv6address as RFC 5954 adopts it for SIP), while "
     "inet_pton accepts it",
     [](std::string_view text) { return text == "::"; }, false},
};

// ---- the generator (a fixed seed, and only the engine's raw numbers, so every
// platform produces the same texts) ----

class Generator {
public:
    explicit Generator(std::uint32_t seed) : _rng(seed) {}

    std::uint32_t below(std::uint32_t n) { return _rng() % n; }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

    std::string octet() {
        switch (below(12)) {
        case 0:
            return "0" + std::to_string(below(256)); // leading zero
        case 1:
            return std::to_string(256 + below(744)); // out of range
        case 2:
            return std::to_string(1000 + below(99000));
        case 3:
            return ""; // empty part
        case 4:
            return std::string(1, "ax-+ /:"[below(7)]) + std::to_string(below(10));
        case 5:
            return "00";
        default: {
            // the edges of each dec-octet alternative are the likeliest mistakes
            static const std::uint32_t edges[] = {0, 1, 9, 10, 19, 99, 100, 199, 200, 249, 250, 255};
            return std::to_string(chance(50) ? edges[below(12)] : below(256));
        }
        }
    }

    std::string validIPv4() {
        std::string text = std::to_string(below(256));
        for (int i = 0; i < 3; ++i)
            text += "." + std::to_string(below(256));
        return text;
    }

    std::string ipv4() {
        if (chance(40)) return validIPv4();
        const std::uint32_t parts = chance(70) ? 4 : 1 + below(6);
        std::string text;
        for (std::uint32_t i = 0; i < parts; ++i) {
            if (i) text += chance(95) ? "." : "..";
            text += chance(60) ? std::to_string(below(256)) : octet();
        }
        if (chance(5)) text = "." + text;
        if (chance(5)) text += ".";
        return text;
    }

    std::string group() {
        static const char hex[] = "0123456789abcdefABCDEF";
        switch (below(14)) {
        case 0:
            return "0";
        case 1:
            return "0000";
        case 2:
            return "00" + std::string(1, hex[below(22)]); // leading zeros
        case 3: {
            std::string five; // one digit too many
            for (int i = 0; i < 5; ++i)
                five += hex[below(22)];
            return five;
        }
        case 4:
            return std::string(1, "gG.x -"[below(6)]);
        default: {
            std::string g;
            for (std::uint32_t i = 0, n = 1 + below(4); i < n; ++i)
                g += hex[below(22)];
            return g;
        }
        }
    }

    std::string ipv6() {
        // How many groups the written parts hold (an IPv4 tail stands for two).
        const bool tail = chance(25);
        const std::uint32_t written = below(tail ? 8 : 10);
        const bool compressed = chance(65);
        const std::uint32_t at = compressed ? below(written + 1) : written + 1;
        std::string text;
        for (std::uint32_t i = 0; i < written; ++i) {
            if (i == at)
                text += "::";
            else if (i)
                text += ":";
            text += chance(93) ? simpleGroup() : group();
        }
        if (at == written) text += "::";
        if (tail) {
            if (!text.empty() && text.substr(text.size() - 1) != ":") text += ":";
            text += chance(70) ? validIPv4() : ipv4();
        }
        return chance(15) ? mutated(text) : text;
    }

private:
    std::string simpleGroup() {
        static const char hex[] = "0123456789abcdefABCDEF";
        std::string g;
        for (std::uint32_t i = 0, n = 1 + below(4); i < n; ++i)
            g += hex[below(22)];
        return g;
    }

    std::string mutated(std::string text) {
        const std::size_t where = text.empty() ? 0 : below(std::uint32_t(text.size() + 1));
        switch (below(6)) {
        case 0:
            return text.insert(where, ":");
        case 1:
            return text.insert(where, "::");
        case 2:
            return text.empty() ? text : text.erase(std::min(where, text.size() - 1), 1);
        case 3:
            return ":" + text;
        case 4:
            return text + ":";
        default:
            return text.insert(where, std::string(1, "[]. %g"[below(6)]));
        }
    }

    std::mt19937 _rng;
};

// Every compression place: k groups written out of eight, "::" before each of them
// or at the end, with and without an IPv4 tail in place of the last two.
std::vector<std::string> everyCompressionPlace() {
    std::vector<std::string> texts;
    for (int tail = 0; tail <= 1; ++tail) {
        const int maxGroups = tail ? 6 : 8;
        for (int written = 0; written <= maxGroups; ++written) {
            for (int at = 0; at <= written + 1; ++at) { // written + 1: no compression
                std::string text;
                for (int i = 0; i < written; ++i) {
                    if (i == at)
                        text += "::";
                    else if (i)
                        text += ":";
                    text += std::to_string(i + 1) + "a";
                }
                if (at == written) text += "::";
                if (tail) {
                    if (!text.empty() && text.back() != ':') text += ":";
                    text += "192.0.2.33";
                }
                texts.push_back(text);
            }
        }
    }
    return texts;
}

std::vector<std::string> corpus() {
    std::set<std::string> texts;
    // Hand-picked edges, then the systematic forms, then the random ones.
    for (const char* t : {"::",
                          ":::",
                          "::0",
                          "0::",
                          "0.0.0.0",
                          "255.255.255.255",
                          "256.0.0.0",
                          "1.2.3.04",
                          "01.2.3.4",
                          "1.2.3",
                          "1.2.3.4.",
                          "::ffff:1.2.3.4",
                          "::1.2.3.004",
                          "1:2:3:4:5:6:7:8",
                          "1:2:3:4:5:6:7:8:9",
                          "1:2:3:4:5:6:7::",
                          "::2:3:4:5:6:7:8",
                          "1::2:3:4:5:6:7:8",
                          "1:2:3:4:5:6:1.2.3.4",
                          "1:2:3:4:5:6:7:1.2.3.4",
                          "00000::1",
                          "0000:0000::0000",
                          ""})
        texts.insert(t);
    for (const std::string& t : everyCompressionPlace())
        texts.insert(t);
    Generator gen(0x51F0CA11u);
    for (int i = 0; i < 4000; ++i)
        texts.insert(gen.ipv4());
    for (int i = 0; i < 8000; ++i)
        texts.insert(gen.ipv6());
    return {texts.begin(), texts.end()};
}

TEST(IPAddressDifferential, WholeMatchAgreesWithInetPton) {
    const std::vector<std::string> texts = corpus();
    ASSERT_GT(texts.size(), 8000u);

    std::map<const KnownException*, int> exceptionsMet;
    std::map<std::string, int> accepted; // per rule, as a sanity check on the corpus
    std::vector<std::string> unexplained;
    for (const std::string& text : texts) {
        for (const Family* family : {&kIPv4, &kIPv6}) {
            const bool grammar = grammarTakesWhole(text, *family);
            const bool inet = inetAccepts(text, *family);
            if (grammar) ++accepted[family->rule];
            if (grammar == inet) continue;
            const KnownException* known = nullptr;
            for (const KnownException& e : kKnownExceptions) {
                const bool sameRule = family->rule == std::string_view(e.rule);
                if (sameRule && e.grammarAccepts == grammar && e.applies(text)) known = &e;
            }
            if (known)
                ++exceptionsMet[known];
            else
                unexplained.push_back(std::string(family->rule) + " \"" + text + "\": grammar " +
                                      (grammar ? "accepts" : "rejects") + ", inet_pton " +
                                      (inet ? "accepts" : "rejects"));
        }
    }

    std::string report;
    for (std::size_t i = 0; i < unexplained.size() && i < 40; ++i)
        report += "\n  " + unexplained[i];
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " unexplained disagreements:" << report;

    // Both sides must see plenty of valid addresses, or the comparison says little.
    EXPECT_GT(accepted["IPv4address"], 1000);
    EXPECT_GT(accepted["IPv6address"], 2000);
    // A listed exception that never occurs is stale: drop it or make the corpus reach it.
    for (const KnownException& e : kKnownExceptions)
        EXPECT_GT(exceptionsMet[&e], 0) << "never met: " << e.reason;
}

} // namespace
