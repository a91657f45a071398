// The parser's work must grow linearly with its input: backtracking is bounded by
// the memo and the first-byte decisions. Work is counted in rule runs, which do not
// depend on the machine, never in seconds.
#include "sip/grammar/grammar_parser.h"

#include <gtest/gtest.h>

#include <functional>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

struct WorstCase {
    const char* name;
    const char* rule;
    std::function<QByteArray(int)> build; // an input of about n bytes
    bool mustMatch;
};

QByteArray repeatTo(const QByteArray& head, const QByteArray& unit, const QByteArray& tail, int n) {
    QByteArray out = head;
    while (out.size() + tail.size() < n)
        out += unit;
    return out + tail;
}

const WorstCase kCases[] = {
    {"long token", "token", [](int n) { return QByteArray(n, 'a'); }, true},
    {"long word", "word", [](int n) { return repeatTo("", "a(<?", "", n); }, true},
    {"quoted pairs", "quoted_string", [](int n) { return repeatTo("\"", "\\\"x", "\"", n); }, true},
    {"unterminated quote", "quoted_string", [](int n) { return repeatTo("\"", "a\\\"", "", n); }, false},
    {"folded whitespace", "SWS", [](int n) { return repeatTo("", " \t", "", n); }, true},
    {"nested comments", "comment",
     [](int n) { return repeatTo(QByteArray(50, '('), "x\\)", QByteArray(50, ')'), n); }, true},
    {"long parameter list", "SIP_URI",
     [](int n) { return repeatTo("sip:alice@example.com", ";p=v;lr", "", n); }, true},
    {"long header list", "SIP_URI",
     [](int n) { return repeatTo("sip:alice@example.com?a=b", "&h=%20v", "", n); }, true},
    {"many host labels", "SIP_URI", [](int n) { return repeatTo("sip:", "a-1.", "com", n); }, true},
    {"escaped user", "SIP_URI", [](int n) { return repeatTo("sip:", "%41b", "@h", n); }, true},
    {"no host after a long user", "SIP_URI", [](int n) { return repeatTo("sip:", "ab", "@", n); }, false},
};

qint64 runsFor(const WorstCase& c, int n) {
    GrammarParser p;
    p.parseBytes(c.build(n), QString::fromLatin1(c.rule));
    EXPECT_EQ(p.success, c.mustMatch) << c.name << " at " << n << " bytes";
    return p.ruleRuns();
}

} // namespace

TEST(ParserWork, GrowsLinearlyWithInput) {
    for (const auto& c : kCases) {
        const qint64 base = runsFor(c, 1024);
        qint64 previous = base;
        for (int n : {2048, 4096, 8192}) {
            const qint64 runs = runsFor(c, n);
            // Doubling the input may at most roughly double the work.
            EXPECT_LE(double(runs), 2.2 * double(previous)) << c.name << " at " << n << " bytes";
            previous = runs;
        }
        // And over the whole span the work per byte stays flat.
        EXPECT_LE(double(previous) / 8192.0, 1.2 * double(base) / 1024.0 + 1.0) << c.name;
    }
}
