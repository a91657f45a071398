/*
 * Checks how the SIP grammar reads a request method: which text it consumes, what it records and
 * which known method the record derives from it. Parameterized rows run "Method" on a fresh parser
 * and compare the returned value, the cursor and the record with one expected text. Separate tests
 * cover the joined failure message and the single-literal rules, which leave the record alone. The
 * last one calls the rule repeatedly on one parser to show that a memo answer restores value and
 * cursor but writes nothing.
 */
#include "sip/grammar/grammar_parser.h"

#include <gtest/gtest.h>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

struct MethodCase {
    const char* text;
    const char* method; // the text read and recorded
    // Empty when the recorded text names no method of the enum. It describes the text, not the
    // grammar alternative that matched, so a row read as an extension method can still have a
    // value here.
    std::optional<SipMethod> known;
};

std::ostream& operator<<(std::ostream& os, const MethodCase& c) {
    return os << '"' << c.text << '"';
}

} // namespace

class MethodRule : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MethodRule, ReadsAndRecordsTheMethodAsWritten) {
    const MethodCase& c = GetParam();
    GrammarParser p;
    Value v = p.parse(QString::fromLatin1(c.text), QStringLiteral("Method"));
    ASSERT_TRUE(p.success);
    const QString method = QString::fromLatin1(c.method);
    EXPECT_EQ(v.text(), method);
    // The parse starts at 0 and these texts have one byte per character, so the length of the
    // method is also the cursor: 6 for "INVITE sip:a@b SIP/2.0".
    EXPECT_EQ(p.cursor(), method.size());
    EXPECT_EQ(p.parsedData()->method_text, method);
    EXPECT_EQ(p.parsedData()->method(), c.known);
}

INSTANTIATE_TEST_SUITE_P(Known, MethodRule,
                         ::testing::Values(MethodCase{"INVITE", "INVITE", SipMethod::INVITE},
                                           MethodCase{"ACK", "ACK", SipMethod::ACK},
                                           MethodCase{"OPTIONS", "OPTIONS", SipMethod::OPTIONS},
                                           MethodCase{"BYE", "BYE", SipMethod::BYE},
                                           MethodCase{"CANCEL", "CANCEL", SipMethod::CANCEL},
                                           MethodCase{"REGISTER", "REGISTER", SipMethod::REGISTER},
                                           MethodCase{"SUBSCRIBE", "SUBSCRIBE", SipMethod::SUBSCRIBE},
                                           MethodCase{"NOTIFY", "NOTIFY", SipMethod::NOTIFY},
                                           MethodCase{"REFER", "REFER", SipMethod::REFER},
                                           MethodCase{"INVITE sip:a@b SIP/2.0", "INVITE",
                                                      SipMethod::INVITE}));

// The choice does not look past the literal, so "INVITEX" succeeds with "X" unread, and the caller
// must check what follows. "REGISTRAR" agrees with REGISTER for six letters only, then fails REFER
// too, and so is read whole as an extension.
INSTANTIATE_TEST_SUITE_P(
    FirstMatchWins, MethodRule,
    ::testing::Values(
        // a known method ends the choice even when more token characters follow
        MethodCase{"INVITEX", "INVITE", SipMethod::INVITE}, MethodCase{"ACKNOWLEDGE", "ACK", SipMethod::ACK},
        // on "R" REGISTER is tried before REFER, then the extension method
        MethodCase{"REFERRAL", "REFER", SipMethod::REFER}, MethodCase{"REGISTRAR", "REGISTRAR", std::nullopt},
        MethodCase{"REGISTERS", "REGISTER", SipMethod::REGISTER},
        // a prefix of a known method is an extension method
        MethodCase{"INV", "INV", std::nullopt}, MethodCase{"REFE", "REFE", std::nullopt}));

// The lookup in the record is wider than the literals of the grammar: "invite" is kept as written
// yet gives INVITE, and INFO, UPDATE and MESSAGE are known though read as extensions. Percent
// escapes stay undecoded: "RE%47IST%45R" would spell REGISTER, but it is recorded as it stands and
// is no known method.
INSTANTIATE_TEST_SUITE_P(
    Extension, MethodRule,
    ::testing::Values(
        // the known names are matched in upper case only; other spellings are extensions
        MethodCase{"invite", "invite", SipMethod::INVITE}, MethodCase{"Invite", "Invite", SipMethod::INVITE},
        MethodCase{"PUBLISH", "PUBLISH", std::nullopt}, MethodCase{"INFO", "INFO", SipMethod::INFO},
        MethodCase{"MESSAGE x", "MESSAGE", SipMethod::MESSAGE},
        MethodCase{"UPDATE", "UPDATE", SipMethod::UPDATE},
        MethodCase{"RE%47IST%45R", "RE%47IST%45R", std::nullopt}, MethodCase{"1abc", "1abc", std::nullopt},
        MethodCase{"`x", "`x", std::nullopt}, MethodCase{"!%'*+-._~", "!%'*+-._~", std::nullopt}));

TEST(MethodRuleErrors, NoTokenByteFailsWithTheTwentyNames) {
    // The names come in character order, so the lone quote stands before the quoted literals and
    // these before "*". The message is compared whole, so a new alternative in the rule changes
    // this text.
    const QString names = QStringLiteral("Expected !, %, ', 'ACK', 'BYE', 'CANCEL', 'INVITE', 'NOTIFY', "
                                         "'OPTIONS', 'REFER', 'REGISTER', 'SUBSCRIBE', "
                                         "*, +, -, ., _, `, alphanum, ~ but found ");
    // The parser works on bytes: for a two-byte UTF-8 letter the message shows only the first
    // byte, 0xC3, as one Latin-1 character.
    struct Case {
        QByteArray text;
        QString found;
    } cases[] = {{"", QStringLiteral("end of file")},
                 {"<INVITE>", QStringLiteral("'<'")},
                 {" INVITE", QStringLiteral("' '")},
                 {"\xC3\xA9", QStringLiteral("'") + QChar(0xC3) + QLatin1Char('\'')}};
    for (const auto& c : cases) {
        GrammarParser p;
        p.parseBytes(c.text, QStringLiteral("Method"));
        ASSERT_FALSE(p.success) << c.text.toStdString();
        EXPECT_EQ(p.cursor(), 0);
        EXPECT_FALSE(p.parsedData()->method_text.has_value());
        const auto errors = p.errors();
        // Every alternative fails at the same position, so their expectations are merged into one
        // error instead of one for each.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].position, 0);
        EXPECT_EQ(errors[0].message, names + c.found) << c.text.toStdString();
    }
}

TEST(MethodTokenRules, MatchTheirLiteralExactly) {
    // The failure is reported at the start of the literal, not at the first byte that differs:
    // "REFER" against REGISTER departs at the third letter, but the message says 'R'.
    struct Case {
        const char* rule;
        const char* text;
        bool matches;
        const char* message; // when it fails
    } cases[] = {
        {"INVITEm", "INVITE", true, nullptr},
        {"REFERm", "REFERRAL", true, nullptr},
        {"SUBSCRIBEm", "SUBSCRIBE", true, nullptr},
        {"INVITEm", "invite", false, "Expected 'INVITE' but found 'i'"},
        // a literal longer than the rest of the input fails on length
        {"REFERm", "REF", false, "Expected 'REFER' but found 'R'"},
        {"REGISTERm", "REFER", false, "Expected 'REGISTER' but found 'R'"},
        {"ACKm", "", false, "Expected 'ACK' but found end of file"},
    };
    for (const auto& c : cases) {
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.text), QString::fromLatin1(c.rule));
        ASSERT_EQ(p.success, c.matches) << c.rule << " " << c.text;
        if (c.matches) {
            // A token rule is named after its literal with an "m" added, so dropping the last
            // character of the rule name gives the expected text. For "REFERRAL" that is "REFER",
            // not the whole input.
            EXPECT_EQ(v.text(), QString::fromLatin1(c.rule).chopped(1));
            // a token rule reads the literal only; the record is Method's business
            EXPECT_FALSE(p.parsedData()->method_text.has_value());
        } else {
            EXPECT_EQ(p.cursor(), 0);
            ASSERT_EQ(p.errors().size(), 1u);
            EXPECT_EQ(p.errors()[0].message, QString::fromLatin1(c.message)) << c.rule << " " << c.text;
        }
    }
}

TEST(MethodRule, MemoAnswerDoesNotRecordAgain) {
    // Method begun three times at one place answers the third time from the memo,
    // so a method text written in between stays.
    GrammarParser p;
    // The rule is called directly instead of through parse(), so the input is set by hand; the
    // length is a separate field and must equal the number of bytes in the text.
    p._input = "BYE";
    p._inputLen = 3;
    p.reset();
    // Both of these visits run the rule itself and store "BYE"; only the next one finds the answer
    // in the memo.
    for (int i = 0; i < 2; ++i) {
        p._seek(0);
        p._parse_Method();
    }
    // A text different from the input makes a repeated store visible: if the rule ran again, the
    // record would go back to "BYE".
    p.parsedData()->method_text = QStringLiteral("INVITE");
    p._seek(0);
    Value v = p._parse_Method();
    EXPECT_TRUE(p.success);
    EXPECT_EQ(v.text(), QStringLiteral("BYE"));
    EXPECT_EQ(p.cursor(), 3);
    EXPECT_EQ(p.parsedData()->method_text, QStringLiteral("INVITE"));
}
