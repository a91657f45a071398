#include "sip/ua/normalize_target.h"

#include "sip/grammar/uri.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace calvoro::sip;
using calvoro::testing::u8;

struct TargetCase {
    const char* target;
    const char* domain;   // nullptr: no domain
    const char* expected; // nullptr: no URI
};

std::ostream& operator<<(std::ostream& os, const TargetCase& c) {
    return os << '"' << c.target << "\" @ " << (c.domain ? c.domain : "(none)");
}

class NormalizeTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NormalizeTarget, GivesTheTargetsUriOrNone) {
    const TargetCase& c = GetParam();
    const auto domain = c.domain ? std::optional<QString>(u8(c.domain)) : std::nullopt;
    const std::shared_ptr<URI> uri = normalizeTarget(u8(c.target), domain);
    if (!c.expected) {
        EXPECT_EQ(uri, nullptr) << uri->toString().toStdString();
        return;
    }
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(uri->toString(), u8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, NormalizeTarget,
    ::testing::Values(TargetCase{"alice", "example.com", "sip:alice@example.com"},
                      TargetCase{"alice", nullptr, nullptr},
                      // A target with its own host ignores the given domain.
                      TargetCase{"sip:alice@host.org", "example.com", "sip:alice@host.org"},
                      TargetCase{"SIPS:alice@host.org", nullptr, "sip:alice@host.org"},
                      TargetCase{"tel:01.23.45", "d.com", "sip:012345@d.com"},
                      TargetCase{"(01)23-45", "d.com", "sip:012345@d.com"},
                      TargetCase{"+33-1-23", "d.com", "sip:+33123@d.com"},
                      // A blank is no visual separator: the number keeps it, escaped.
                      TargetCase{"+33 1 23", "d.com", "sip:+33%201%2023@d.com"},
                      // With two "@" the user keeps the first one and the host is the last piece.
                      TargetCase{"a@b@host.org", "d.com", "sip:a%40b@host.org"},
                      TargetCase{"alice", "example.com:5060;transport=ws",
                                 "sip:alice@example.com:5060;transport=ws"},
                      TargetCase{"alice@", "d.com", nullptr}, TargetCase{"alice", "", nullptr},
                      // Nothing from the target can start a new line of a message.
                      TargetCase{"alice", "host.org\r\nVia: x", nullptr},
                      TargetCase{"bob\r\n", "d.com", "sip:bob%0D%0A@d.com"}));

TEST(NormalizeTargetNone, NoTargetGivesNoUri) {
    EXPECT_EQ(normalizeTarget(std::nullopt, QStringLiteral("d.com")), nullptr);
}
