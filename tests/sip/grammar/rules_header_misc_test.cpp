/*
 * Checks how the SIP grammar turns Replaces, Session-Expires, Reason, Event, Subscription-State,
 * option tag and Subject values into record fields, lists and error messages. The record tests
 * send a table row through parseRecord with a local GrammarParser, then compare the cursor, the
 * named fields and the leftover parameters. A rule may match only the front of its text, so the
 * cursor is what shows how much was taken. Rejections mostly go through Grammar::parse, which
 * throws FormatError where GrammarParser::parse only leaves its success flag false.
 */
#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "support/grammar_support.h"
#include "support/text_case.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::orNull;
using calvoro::sip::testing::paramsText;

namespace {

using calvoro::testing::u8;

// Stands for a match that takes the whole text. A cursor is an offset and never negative, so -1
// cannot clash with a real stop such as 3 or 14.
constexpr qint64 kWhole = -1;

// strlen counts bytes, which equals the number of characters only for ASCII. The case tables that
// use this hold nothing else; a row with other characters would have to give its own offset.
qint64 lengthOr(const char* text, qint64 consumed) {
    return consumed == kWhole ? qint64(std::strlen(text)) : consumed;
}

// Runs a start rule that returns the record and checks that it did.
const ParsedData& parseRecord(GrammarParser& p, const char* text, const char* rule) {
    // The record belongs to the parser, so the returned reference outlives v but not p. Callers
    // keep p as a local of the test for that reason.
    Value v = p.parse(u8(text), u8(rule));
    // The ASSERT macros of gtest work only in functions that return void, and this one returns a
    // reference, so both checks are EXPECT and do not end the test.
    EXPECT_TRUE(p.success) << rule << " on " << text;
    EXPECT_TRUE(v.isParsedData()) << rule << " on " << text;
    return *p.parsedData();
}

// The items of a list rule's value, first item and the item of each pair:
// "a|b|c"; "<null>" for a value that is none.
std::string items(const Value& v) {
    // A rule that accepts an empty value yields none, which has no list to index, so this has to
    // come before the lines below.
    if (v.isNone()) return "<null>";
    // Entry 0 of the value is the first item and entry 1 is the list of further pairs. Entry 1 of
    // a pair is the item, so "timer, 100rel" comes out as "timer|100rel".
    QStringList out{v.list()[0].text()};
    for (const Value& pair : v.list()[1].list())
        out << pair.list()[1].text();
    return out.join(QLatin1Char('|')).toStdString();
}

// ---- Replaces ----

struct ReplacesCase {
    const char* text;
    const char* callId;
    // "<null>" is how orNull shows a tag that was not given, which keeps it apart from a tag that
    // is present but empty.
    const char* toTag;
    const char* fromTag;
    // Leftover parameters as paramsText writes them, joined by ";". Names come out in lower case
    // while values keep theirs, as in "x=Y".
    const char* params;
    // Given only where the parser is expected to stop early; a row that leaves it out demands that
    // the text is used up.
    qint64 consumed = kWhole;
};

// gtest finds this through argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ReplacesCase& c) {
    return os << '"' << c.text << '"';
}

class ReplacesValue : public ::testing::TestWithParam<ReplacesCase> {};

TEST_P(ReplacesValue, FillsTheDialogFields) {
    const ReplacesCase& c = GetParam();
    GrammarParser p;
    const ParsedData& data = parseRecord(p, c.text, "Replaces");
    // The fields alone would not reveal an early stop: a null to-tag could mean that none was
    // written or that the parser never got to it.
    EXPECT_EQ(p.cursor(), lengthOr(c.text, c.consumed));
    EXPECT_EQ(data.call_id().toStdString(), c.callId);
    EXPECT_EQ(orNull(data.to_tag), c.toTag);
    EXPECT_EQ(orNull(data.from_tag), c.fromTag);
    EXPECT_EQ(paramsText(data.params), c.params);
}

// The tags may come in either order, blanks around ";" and "=" are dropped, and a repeated tag
// overwrites the field, so "to-tag=1;x=Y;to-tag=3" ends with 3. A tag in another case misses the
// named form and falls through to the generic parameter, which leaves the field null.
INSTANTIATE_TEST_SUITE_P(Tags, ReplacesValue,
                         ::testing::Values(ReplacesCase{"98732@sip.example.com;to-tag=7743;from-tag=6472",
                                                        "98732@sip.example.com", "7743", "6472", ""},
                                           ReplacesCase{"98732@sip.example.com;from-tag=6472;to-tag=7743",
                                                        "98732@sip.example.com", "7743", "6472", ""},
                                           ReplacesCase{"a84b4c76e66710 ; to-tag = 1 ; from-tag = 2",
                                                        "a84b4c76e66710", "1", "2", ""},
                                           // a missing tag stays null
                                           ReplacesCase{"abc;to-tag=1", "abc", "1", "<null>", ""},
                                           ReplacesCase{"abc", "abc", "<null>", "<null>", ""},
                                           // the named forms are lower case only
                                           ReplacesCase{"abc;To-Tag=1;FROM-TAG=2", "abc", "<null>", "<null>",
                                                        "to-tag=1;from-tag=2"},
                                           ReplacesCase{"abc;to-tag=1;x=Y;to-tag=3", "abc", "3", "<null>",
                                                        "x=Y"}));

// The stop at 14 is 3 for "abc", 1 for ";" and 10 for "early-only". The "x" that comes next cannot
// start another parameter, so the to-tag behind it is not reached.
INSTANTIATE_TEST_SUITE_P(EarlyOnly, ReplacesValue,
                         ::testing::Values(
                             // the flag is matched and kept nowhere; another case makes it a parameter
                             ReplacesCase{"abc;to-tag=1;early-only;from-tag=2", "abc", "1", "2", ""},
                             ReplacesCase{"abc;to-tag=1;Early-Only;from-tag=2", "abc", "1", "2",
                                          "early-only"},
                             // the flag ends the parameter even when more characters follow
                             ReplacesCase{"abc;early-onlyx;to-tag=1", "abc", "<null>", "<null>", "", 14}));

// One "@" is allowed, with a word on each side, and brackets and colons count as word characters,
// so the IPv6 host is taken whole. In "abc@;to-tag=1" the parser steps back to 3, finds "@" where
// a ";" would be needed, and reads no parameters.
INSTANTIATE_TEST_SUITE_P(
    CallId, ReplacesValue,
    ::testing::Values(ReplacesCase{"f81d4fae-7dec-11d0@[2001:db8::1];to-tag=a",
                                   "f81d4fae-7dec-11d0@[2001:db8::1]", "a", "<null>", ""},
                      // an at sign that no word follows is left unread, and so is a second one
                      ReplacesCase{"abc@;to-tag=1", "abc", "<null>", "<null>", "", 3},
                      ReplacesCase{"a@b@c;to-tag=1", "a@b", "<null>", "<null>", "", 3}));

// The call id has to begin at the first character. Nothing skips a leading blank, so " abc" fails
// just as the empty text does.
TEST(ReplacesRules, RejectsAValueWithoutCallId) {
    for (const char* text : {"", ";to-tag=1", "@host", " abc"})
        EXPECT_THROW(Grammar::parse(u8(text), u8("Replaces")), FormatError) << text;
}

// ---- Session-Expires ----

struct SessionExpiresCase {
    const char* text;
    qint64 expires;
    // Lower case whatever the input used, or "<null>" when neither uac nor uas was recognised.
    const char* refresher;
    const char* params;
    qint64 consumed = kWhole;
};

std::ostream& operator<<(std::ostream& os, const SessionExpiresCase& c) {
    return os << '"' << c.text << '"';
}

class SessionExpiresValue : public ::testing::TestWithParam<SessionExpiresCase> {};

TEST_P(SessionExpiresValue, GivesIntervalAndRefresher) {
    const SessionExpiresCase& c = GetParam();
    GrammarParser p;
    const ParsedData& data = parseRecord(p, c.text, "Session_Expires");
    EXPECT_EQ(p.cursor(), lengthOr(c.text, c.consumed));
    EXPECT_EQ(data.expires, c.expires);
    EXPECT_EQ(orNull(data.refresher), c.refresher);
    EXPECT_EQ(paramsText(data.params), c.params);
}

// The stop at 18 is 5 for "1800;", 10 for "refresher=" and 3 for "uac". Once "uac" has matched
// there is no second try for "uacx" as a generic parameter, whereas "proxy" fails the named form
// and is then read generically as a whole.
INSTANTIATE_TEST_SUITE_P(
    Refresher, SessionExpiresValue,
    ::testing::Values(SessionExpiresCase{"1800;refresher=uac", 1800, "uac", ""},
                      SessionExpiresCase{"1800;refresher=UAS", 1800, "uas", ""},
                      SessionExpiresCase{"1800;Refresher=uac", 1800, "uac", ""},
                      SessionExpiresCase{"1800 ; refresher = Uas", 1800, "uas", ""},
                      SessionExpiresCase{"90", 90, "<null>", ""},
                      SessionExpiresCase{"0003600", 3600, "<null>", ""},
                      // the word ends the parameter
                      SessionExpiresCase{"1800;refresher=uacx;x=1", 1800, "uac", "", 18},
                      // another refresher is a generic parameter and leaves the field null
                      SessionExpiresCase{"1800;refresher=proxy", 1800, "<null>", "refresher=proxy"},
                      SessionExpiresCase{"1800;refresher", 1800, "<null>", "refresher"},
                      SessionExpiresCase{"1800;x=y;refresher=uas", 1800, "uas", "x=y"}));

// A sign or a leading blank is not a digit and fails the value at once. Overflow is a failure too,
// not a number cut down to the limit.
TEST(SessionExpiresRules, RejectsAValueWithoutInterval) {
    // an interval beyond 64 signed bits is no interval
    for (const char* text : {"", "x", ";refresher=uac", " 1800", "-1", "99999999999999999999"})
        EXPECT_THROW(Grammar::parse(u8(text), u8("Session_Expires")), FormatError) << text;
}

// ---- Reason ----

struct ReasonCase {
    const char* text;
    const char* protocol;
    // A "#" marks a value held as a number, so "cause=#16" is numeric and "cause=abc" is text.
    // "text=" is an empty string, while a bare "text" has no value at all.
    const char* params;
    qint64 consumed = kWhole;
};

std::ostream& operator<<(std::ostream& os, const ReasonCase& c) {
    return os << '"' << c.text << '"';
}

class ReasonValue : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonValue, GivesProtocolCauseAndText) {
    const ReasonCase& c = GetParam();
    GrammarParser p;
    const ParsedData& data = parseRecord(p, c.text, "Reason");
    EXPECT_EQ(p.cursor(), lengthOr(c.text, c.consumed));
    EXPECT_EQ(orNull(data.protocol), c.protocol);
    EXPECT_EQ(paramsText(data.params), c.params);
}

// The stop at 14 is 5 for "Q.850", 1 for ";", 6 for "cause=" and 2 for "16". Having matched, the
// numeric form keeps its result and "abc" blocks the text parameter. Where the number itself
// fails, the generic parameter takes the complete value instead.
INSTANTIATE_TEST_SUITE_P(
    CauseAndText, ReasonValue,
    ::testing::Values(
        // the cause is kept as a number, the text without its quotes
        ReasonCase{"Q.850;cause=16;text=Terminated", "q.850", "cause=#16;text=Terminated"},
        ReasonCase{"SIP;cause=200;text=\"Call completed elsewhere\"", "sip",
                   "cause=#200;text=Call completed elsewhere"},
        ReasonCase{"SIP;Cause=016", "sip", "cause=#16"}, ReasonCase{"SIP;text=\"\"", "sip", "text="},
        // escapes inside the quotes stay as written
        ReasonCase{"SIP;text=\"say \\\"bye\\\"\"", "sip", "text=say \\\"bye\\\""},
        ReasonCase{"SIP;text", "sip", "text"},
        // a later cause replaces the earlier one in its place
        ReasonCase{"SIP;cause=1;x=2;cause=3", "sip", "cause=#3;x=2"},
        // a cause that is no number, or too large for one, is kept as text
        ReasonCase{"Q.850;cause=abc", "q.850", "cause=abc"},
        ReasonCase{"Q.850;cause=99999999999999999999", "q.850", "cause=99999999999999999999"},
        // digits end the cause: what follows them ends the value
        ReasonCase{"Q.850;cause=16abc;text=x", "q.850", "cause=#16", 14}));

// The order of the alternatives matters here. If the general token were tried before the literal,
// "SIPX" would be the protocol and the cursor would reach 12 instead of 3.
INSTANTIATE_TEST_SUITE_P(
    Protocol, ReasonValue,
    ::testing::Values(ReasonCase{"SIP", "sip", ""}, ReasonCase{"Sip;cause=487", "sip", "cause=#487"},
                      ReasonCase{"sip", "sip", ""},
                      ReasonCase{"Preemption;cause=1", "preemption", "cause=#1"},
                      // the literal wins as soon as it matches, and the rest is left unread
                      ReasonCase{"SIPX;cause=1", "sip", "", 3}));

TEST(ReasonRules, RejectsAValueWithoutProtocol) {
    for (const char* text : {"", ";cause=1", " SIP", "\"SIP\""})
        EXPECT_THROW(Grammar::parse(u8(text), u8("Reason")), FormatError) << text;
}

// ---- Event and Allow-Events ----

struct EventCase {
    const char* text;
    const char* event;
    // Quoted values keep their quotes here, unlike the text parameter of Reason.
    const char* params;
    qint64 consumed = kWhole;
};

std::ostream& operator<<(std::ostream& os, const EventCase& c) {
    return os << '"' << c.text << '"';
}

class EventValue : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventValue, GivesTypeAndParameters) {
    const EventCase& c = GetParam();
    GrammarParser p;
    const ParsedData& data = parseRecord(p, c.text, "Event");
    EXPECT_EQ(p.cursor(), lengthOr(c.text, c.consumed));
    EXPECT_EQ(orNull(data.event), c.event);
    EXPECT_EQ(paramsText(data.params), c.params);
}

// Type and parameter names are lower-cased but values are not: "REFER;Id=Ab7" gives "refer" and
// "id=Ab7". In "refer;id=1;=2" the stop at 10 is 5 for the type and 5 for ";id=1"; the second ";"
// is given back because no name follows it.
INSTANTIATE_TEST_SUITE_P(
    Types, EventValue,
    ::testing::Values(EventCase{"refer;id=93809824", "refer", "id=93809824"},
                      EventCase{"REFER;Id=Ab7", "refer", "id=Ab7"},
                      EventCase{"refer ; id = 5", "refer", "id=5"},
                      EventCase{"Presence.WINFO;x", "presence.winfo", "x"},
                      EventCase{"dialog;call-id=\"a@b\";from-tag=x", "dialog", "call-id=\"a@b\";from-tag=x"},
                      // a dot that no package follows is left unread
                      EventCase{"refer.", "refer", "", 5}, EventCase{"a.b..c", "a.b", "", 3},
                      // a parameter that does not parse ends the value at its ";"
                      EventCase{"refer;id=1;=2", "refer", "id=1", 10}));

TEST(EventRules, RejectsAValueWithoutType) {
    for (const char* text : {"", ".refer", ";id=1", " refer"})
        EXPECT_THROW(Grammar::parse(u8(text), u8("Event")), FormatError) << text;
}

TEST(EventRules, AllowEventsListsTheTypesLowerCased) {
    EXPECT_EQ(items(Grammar::parse(u8("talk, hold ,Conference.X"), u8("Allow_Events"))),
              "talk|hold|conference.x");
    // A trailing comma is no error. The list ends after "refer" and the comma stays unread, which
    // Grammar::parse accepts.
    EXPECT_EQ(items(Grammar::parse(u8("refer,"), u8("Allow_Events"))), "refer");
    EXPECT_THROW(Grammar::parse(u8(".x"), u8("Allow_Events")), FormatError);
    EXPECT_THROW(Grammar::parse(u8(""), u8("Allow_Events")), FormatError);
}

// ---- Subscription-State ----

struct SubscriptionStateCase {
    const char* text;
    const char* expires;
    const char* params;
    qint64 consumed = kWhole;
};

std::ostream& operator<<(std::ostream& os, const SubscriptionStateCase& c) {
    return os << '"' << c.text << '"';
}

class SubscriptionStateValue : public ::testing::TestWithParam<SubscriptionStateCase> {};

// The state and a recognised reason are consumed without showing up in the parameters, so
// "terminated;reason=timeout" leaves them empty. Their returned spelling is tested separately
// below.
TEST_P(SubscriptionStateValue, KeepsOnlyExpiresAndOtherParameters) {
    const SubscriptionStateCase& c = GetParam();
    GrammarParser p;
    const ParsedData& data = parseRecord(p, c.text, "Subscription_State");
    EXPECT_EQ(p.cursor(), lengthOr(c.text, c.consumed));
    EXPECT_EQ(orNull(data.expires), c.expires);
    EXPECT_EQ(paramsText(data.params), c.params);
}

// The stops at 25 and 24 are 11 for "terminated;", 7 for "reason=" and then 7 for "timeout" or 6
// for "giveup". A reason that begins with no listed name, such as "other-reason", is taken whole,
// so the parameter after it is still read.
INSTANTIATE_TEST_SUITE_P(
    States, SubscriptionStateValue,
    ::testing::Values(SubscriptionStateCase{"active;expires=3600", "3600", ""},
                      SubscriptionStateCase{"pending;Expires=3600", "3600", ""},
                      SubscriptionStateCase{"terminated;reason=timeout", "<null>", ""},
                      SubscriptionStateCase{"TERMINATED;Reason=NoResource;retry_after=30", "<null>", ""},
                      SubscriptionStateCase{"active;retry-after=30;x", "<null>", "retry-after=30;x"},
                      SubscriptionStateCase{"custom-state;foo=Bar", "<null>", "foo=Bar"},
                      SubscriptionStateCase{"terminated;reason=other-reason;x=1", "<null>", "x=1"},
                      // a value the named forms cannot take goes to the generic parameter
                      SubscriptionStateCase{"active;expires=soon;reason", "<null>", "expires=soon;reason"},
                      SubscriptionStateCase{"active;expires=99999999999999999999", "<null>",
                                            "expires=99999999999999999999"},
                      // a listed name ends the item even when more characters follow
                      SubscriptionStateCase{"terminated;reason=timeouts;expires=5", "<null>", "", 25},
                      SubscriptionStateCase{"terminated;reason=giveups;x=1", "<null>", "", 24},
                      SubscriptionStateCase{"actives;expires=5", "<null>", "", 6}));

// Listed names match in any case and come back in lower case, while other names come back exactly
// as the input wrote them.
TEST(SubscriptionStateRules, NamesAreGivenAsTheGrammarWritesThem) {
    struct Case {
        const char* rule;
        const char* text;
        const char* value;
    } cases[] = {{"substate_value", "Active", "active"},     {"substate_value", "Terminated", "terminated"},
                 {"substate_value", "Other", "Other"},       {"event_reason_value", "TIMEOUT", "timeout"},
                 {"event_reason_value", "GiveUp", "giveup"}, {"event_reason_value", "Other", "Other"}};
    for (const auto& c : cases)
        EXPECT_EQ(Grammar::parse(u8(c.text), u8(c.rule)).text().toStdString(), c.value)
            << c.rule << " " << c.text;
    EXPECT_THROW(Grammar::parse(u8(""), u8("event_reason_value")), FormatError);
    EXPECT_THROW(Grammar::parse(u8(";expires=1"), u8("Subscription_State")), FormatError);
}

// ---- option tags and Subject ----

TEST(OptionTagRules, SupportedMayBeEmptyRequireMayNot) {
    struct Case {
        const char* rule;
        const char* text;
        const char* tags; // nullptr: the rule fails
    } cases[] = {
        {"Supported", "", "<null>"},
        {"Supported", " timer", "<null>"},
        {"Supported", "timer, 100rel", "timer|100rel"},
        {"Supported", "replaces ,norefersub,", "replaces|norefersub"},
        {"Require", "replaces", "replaces"},
        {"Require", "timer,100rel", "timer|100rel"},
        {"Require", "", nullptr},
        {"Require", ",timer", nullptr},
        {"Proxy_Require", "sec-agree , x.y", "sec-agree|x.y"},
        {"Proxy_Require", "", nullptr},
    };
    for (const auto& c : cases) {
        // The null case has to be split off first, because comparing a std::string with a null
        // const char* is undefined.
        if (c.tags)
            EXPECT_EQ(items(Grammar::parse(u8(c.text), u8(c.rule))), c.tags) << c.rule << " " << c.text;
        else
            EXPECT_THROW(Grammar::parse(u8(c.text), u8(c.rule)), FormatError) << c.rule << " " << c.text;
    }
}

// Runs of blanks inside the text survive and only those at the end are cut. An empty text or a
// leading blank yields none without an exception, so the rule itself still succeeds.
TEST(OptionTagRules, SubjectIsTheTextUpToItsLastVisibleCharacter) {
    struct Case {
        const char* text;
        Value subject;
    } cases[] = {{"Need more boxes", u8("Need more boxes")},
                 {"Tech   Support \t ", u8("Tech   Support")},
                 {"Grüße aus Köln", u8("Grüße aus Köln")},
                 {" leading blank", Value()},
                 {"", Value()}};
    for (const auto& c : cases)
        EXPECT_EQ(Grammar::parse(u8(c.text), u8("Subject")), c.subject) << c.text;
}

// ---- what a failed parse reports ----

TEST(HeaderMiscRules, ErrorsNameWhatWasExpected) {
    struct Case {
        const char* rule;
        const char* text;
        const char* message;
    } cases[] = {
        {"Session_Expires", "x", "Expected DIGIT but found 'x'"},
        {"s_e_refresher", "refresher=x", "Expected uac, uas but found 'x'"},
        {"early_flag", "early", "Expected 'early-only' but found 'e'"},
        {"Event", ".refer", "Expected !, %, ', *, +, -, _, `, alphanum, ~ but found '.'"},
        {"Reason", "", "Expected !, %, ', *, +, -, ., SIP, _, `, alphanum, ~ but found end of file"},
        {"Replaces", "@x",
         "Expected !, %, ', (, ), *, +, -, ., /, :, <, >, ?, DQUOTE, [, \\, ], _, `, alphanum, {, }, ~ but "
         "found '@'"},
        {"Proxy_Require", "", "Expected !, %, ', *, +, -, ., _, `, alphanum, ~ but found end of file"},
    };
    for (const auto& c : cases) {
        GrammarParser p;
        p.parse(u8(c.text), u8(c.rule));
        ASSERT_FALSE(p.success) << c.rule << " " << c.text;
        // Entry 0 is read next, so a wrong count has to end the test here.
        ASSERT_EQ(p.errors().size(), 1u) << c.rule << " " << c.text;
        EXPECT_EQ(p.errors()[0].message.toStdString(), c.message) << c.rule << " " << c.text;
    }
}

} // namespace
