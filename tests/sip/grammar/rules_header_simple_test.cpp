/*
 * Checks the rules for Call-ID, CSeq, the numeric headers and the Content headers. Most tests walk
 * a table with a new GrammarParser per row, compare the success flag first and read results only
 * for rows that should match. Results arrive by two routes: some rules return them as a Value,
 * while CSeq and the Content-Disposition parameters are left in the parser's record. A match may
 * cover just the front of the text, so many rows also fix where the cursor ends.
 */
#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

// The tables pair this limit, 9223372036854775807, with the next number up, so that one is
// accepted and the other rejected.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

} // namespace

// ---- Call-ID ----

TEST(CallId, IsTheWordsUpToTheFirstNonWordCharacter) {
    const struct {
        const char* value;
        const char* id; // nullptr: no match
    } cases[] = {
        {"a84b4c76e66710", "a84b4c76e66710"},
        {"a84b4c76e66710@pc33.atlanta.com", "a84b4c76e66710@pc33.atlanta.com"},
        // word characters beyond token's
        {"<abc>:def/[x]?{y}\"z\"", "<abc>:def/[x]?{y}\"z\""},
        // an "@" without a word after it is given back
        {"abc@", "abc"},
        {"abc@ host", "abc"},
        {"abc@;x", "abc"},
        {"a@b@c", "a@b"},
        {"abc def", "abc"},
        {"abc;tag=1", "abc"},
        {"abc,def", "abc"},
        {"abc=def", "abc"},
        {"@abc", nullptr},
        {" abc", nullptr},
        {";abc", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Names the row in any failure message, since the rows share the same lines of code. An
        // ASSERT that fails leaves the whole test, so later rows are then not run.
        SCOPED_TRACE(c.value);
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.value), QStringLiteral("Call_ID"));
        // Comparing the two flags catches an unexpected match as well as a missing one, and
        // ensures that the id is not null where it is used below.
        ASSERT_EQ(p.success, c.id != nullptr);
        if (!c.id) continue;
        EXPECT_EQ(v.text(), QString::fromLatin1(c.id));
        // The match starts at 0 and the texts are ASCII, so the length of the id is also the
        // offset where the parser must stop: 3 for "a@b@c".
        EXPECT_EQ(p.cursor(), qint64(qstrlen(c.id)));
        // As a start rule, Call_ID hands its text back as the value and leaves the field of the
        // record unset. The field is filled when the call id is read as part of Replaces.
        EXPECT_FALSE(p.parsedData()->hasCall_id());
    }
}

// ---- CSeq ----

TEST(CSeq, ReadsNumberAndMethod) {
    const struct {
        const char* value;
        bool matches;
        qint64 cseq = 0;
        const char* method = nullptr;
        // Stays empty for a method that the enum mapping does not cover. PUBLISH still matches and
        // keeps its text; only method() has nothing to give.
        std::optional<SipMethod> known = std::nullopt;
    } cases[] = {
        {"314159 INVITE", true, 314159, "INVITE", SipMethod::INVITE},
        {"1\tACK", true, 1, "ACK", SipMethod::ACK},
        {"2    BYE", true, 2, "BYE", SipMethod::BYE},
        {"3\r\n CANCEL", true, 3, "CANCEL", SipMethod::CANCEL},
        {"4 \r\n\tREGISTER", true, 4, "REGISTER", SipMethod::REGISTER},
        // no 32-bit limit, leading zeros dropped
        {"4294967296 OPTIONS", true, 4294967296, "OPTIONS", SipMethod::OPTIONS},
        {"007 NOTIFY", true, 7, "NOTIFY", SipMethod::NOTIFY},
        {"9223372036854775807 REFER", true, kMax, "REFER", SipMethod::REFER},
        // a number that does not fit in 64 signed bits fails the value
        {"9223372036854775808 INVITE", false},
        {"12345678901234567890 INVITE", false},
        // the method as written; the getter maps it through its upper-case form
        {"5 invite", true, 5, "invite", SipMethod::INVITE},
        {"6 Info", true, 6, "Info", SipMethod::INFO},
        {"7 PUBLISH", true, 7, "PUBLISH", std::nullopt},
        // a known name followed by more token characters gives the known name
        {"8 INVITEX", true, 8, "INVITE", SipMethod::INVITE},
        {"9INVITE", false},
        {"9\r\nINVITE", false},
        {"10 ", false},
        {"INVITE 1", false},
        {" 1 INVITE", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.value), QStringLiteral("CSeq"));
        ASSERT_EQ(p.success, c.matches);
        if (!c.matches) continue;
        ASSERT_TRUE(v.isParsedData());
        const ParsedData& data = *p.parsedData();
        EXPECT_EQ(data.cseq, c.cseq);
        // The text and the enum are checked apart because only the second ignores case: "invite"
        // stays "invite" here, yet method() gives INVITE.
        EXPECT_EQ(data.method_text, QString::fromLatin1(c.method));
        EXPECT_EQ(data.method(), c.known);
    }
}

// All four digits of "0042" are consumed, so the cursor is 4 although the number is 42. The result
// is found only in the record, and a caller that looks at the returned value sees none.
TEST(CSeq, ValueAloneStoresTheNumberAndReturnsNone) {
    GrammarParser p;
    Value v = p.parse(QStringLiteral("0042 x"), QStringLiteral("CSeq_value"));
    ASSERT_TRUE(p.success);
    EXPECT_TRUE(v.isNone());
    EXPECT_EQ(p.parsedData()->cseq, 42);
    EXPECT_EQ(p.cursor(), 4);
}

// ---- numeric headers ----

TEST(NumericHeaders, ReadDigitsAsA64BitInteger) {
    const struct {
        const char* rule;
        const char* value;
        std::optional<qint64> number; // none: no match
        qint64 end = -1;              // the cursor after the match; -1: the whole value
    } cases[] = {
        {"Max_Forwards", "70", 70},
        {"Max_Forwards", "0", 0},
        {"Max_Forwards", "70 hops", 70, 2},
        {"Max_Forwards", "069", 69},
        {"Max_Forwards", "+70", std::nullopt},
        {"Max_Forwards", "-1", std::nullopt},
        {"Max_Forwards", " 70", std::nullopt},
        {"Max_Forwards", "", std::nullopt},
        {"Content_Length", "0", 0},
        {"Content_Length", "1234\r\n", 1234, 4},
        {"Content_Length", "9223372036854775807", kMax},
        {"Content_Length", "0000000000000000000000042", 42},
        {"Content_Length", "9223372036854775808", std::nullopt},
        {"Content_Length", "99999999999999999999", std::nullopt},
        {"Content_Length", "x", std::nullopt},
        {"Expires", "3600", 3600},
        {"Expires", "0003600;x", 3600, 7},
        {"Expires", "-1", std::nullopt},
        {"Expires", "99999999999999999999", std::nullopt},
        {"Min_Expires", "60", 60},
        {"Min_Expires", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " on \"" + c.value + "\"");
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.value), QString::fromLatin1(c.rule));
        ASSERT_EQ(p.success, c.number.has_value());
        if (!c.number) {
            // A failed parse leaves the cursor at the start, even for "9223372036854775808", where
            // the digits themselves were readable and only the conversion failed.
            EXPECT_EQ(p.cursor(), 0);
            continue;
        }
        EXPECT_EQ(v.toInt(), *c.number);
        // Leading zeros count towards the offset: "0003600;x" gives 3600 and ends at 7.
        EXPECT_EQ(p.cursor(), c.end < 0 ? qint64(qstrlen(c.value)) : c.end);
    }
}

TEST(NumericHeaders, TooLargeANumberIsAFormatError) {
    for (const char* rule : {"Content_Length", "Max_Forwards", "CSeq"}) {
        SCOPED_TRACE(rule);
        // The number is 2 to the power of 64, which a conversion that wraps would turn into 0. The
        // method after it makes the text complete for CSeq, and the other two rules would leave it
        // unread, so only the size of the number can cause the failure.
        EXPECT_THROW(Grammar::parse(QStringLiteral("18446744073709551616 INVITE"), QString::fromLatin1(rule)),
                     FormatError);
    }
}

// ---- Content-Type ----

TEST(ContentType, ReturnsTheMediaTypeAsWritten) {
    const struct {
        const char* value;
        const char* type; // what Content_Type returns; nullptr: no match
    } cases[] = {
        {"application/sdp", "application/sdp"},
        {"Application/SDP", "Application/SDP"},
        {"TEXT/Plain", "TEXT/Plain"},
        {"message/sipfrag;version=2.0", "message/sipfrag;version=2.0"},
        {"multipart/mixed;boundary=unique-boundary-1", "multipart/mixed;boundary=unique-boundary-1"},
        // white space around the slash and the semicolons stays in the text
        {"text/plain ; charset = UTF-8", "text/plain ; charset = UTF-8"},
        {"text / plain", "text / plain"},
        {"text/\r\n plain", "text/\r\n plain"},
        // a quoted value keeps its quotes
        {"multipart/mixed; boundary=\"a b;c\"", "multipart/mixed; boundary=\"a b;c\""},
        // names outside the list are tokens
        {"application/vnd.3gpp.ims+xml", "application/vnd.3gpp.ims+xml"},
        {"x-custom/x-thing", "x-custom/x-thing"},
        {"X-Custom/thing", "X-Custom/thing"},
        {"multipart/related", "multipart/related"},
        {"model/vrml", "model/vrml"},
        // text after the media type that is no parameter is left out
        {"application/sdp, text/plain", "application/sdp"},
        {"application/sdp ", "application/sdp"},
        {"application/sdp;", "application/sdp"},
        {"application/sdp;level", "application/sdp"},
        {"application/sdp;level=", "application/sdp"},
        {"application/sdp;a=1;b", "application/sdp;a=1"},
        {"application/sdp;a=1 ;b=\"x", "application/sdp;a=1"},
        // a listed name that goes on with token characters leaves no slash after it
        {"texts/plain", nullptr},
        {"Imagery/png", nullptr},
        {"MESSAGES/x", nullptr},
        {"videos/mp4", nullptr},
        {"audios/x", nullptr},
        {"applications/x", nullptr},
        {"application", nullptr},
        {"application/", nullptr},
        {"application/;x=1", nullptr},
        {"/sdp", nullptr},
        {" application/sdp", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.value), QStringLiteral("Content_Type"));
        ASSERT_EQ(p.success, c.type != nullptr);
        if (!c.type) continue;
        EXPECT_EQ(v.text(), QString::fromLatin1(c.type));
        // Together with the text this shows that exactly the returned part was consumed.
        // "application/sdp;a=1;b" ends at 19, 15 for the type and 4 for ";a=1", because a
        // parameter needs a value here and ";b" is given back.
        EXPECT_EQ(p.cursor(), qint64(qstrlen(c.type)));
    }
}

TEST(ContentType, PartsGiveListedNamesInTheirGrammarSpelling) {
    GrammarParser p;
    // media_type is the rule to run for the separate parts, since Content_Type gives only one
    // text.
    Value v = p.parse(QStringLiteral("Application/SDP;Level=\"1\""), QStringLiteral("media_type"));
    ASSERT_TRUE(p.success);
    const ValueList& parts = v.list();
    // The four parts are type, slash, subtype and the list of parameters. Only the type is a
    // listed name here, so it turns lower case while "SDP" stays as written.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].text(), QStringLiteral("application"));
    EXPECT_EQ(parts[1].text(), QStringLiteral("/"));
    EXPECT_EQ(parts[2].text(), QStringLiteral("SDP"));
    ASSERT_EQ(parts[3].list().size(), 1u);
    // A parameter is a pair of its separator and a list of name, equals sign and value. The path
    // takes the first parameter, skips the ";" and leaves the name at 0 and the value at 2.
    const ValueList& param = parts[3].list()[0].list()[1].list();
    EXPECT_EQ(param[0].text(), QStringLiteral("Level"));
    EXPECT_EQ(param[2].text(), QStringLiteral("\"1\""));

    // Running the inner rules directly shows which alternative wins. m_type tries discrete_type
    // first, and the token in it already accepts "MULTIPART", so the lower-case spelling appears
    // only when composite_type is the start rule.
    const struct {
        const char* rule;
        const char* text;
        const char* value;
    } names[] = {
        {"m_type", "MULTIPART", "MULTIPART"},         // taken by discrete_type's token
        {"m_type", "Message", "message"},             // a listed name, spelt as the grammar does
        {"composite_type", "MULTIPART", "multipart"}, // reached directly, its own name
        {"discrete_type", "Video", "video"},          // any case
        {"m_subtype", "x-foo", "x-foo"},              // token comes before x_token
        {"extension_token", "X-Foo", "X-Foo"},        // the input's text
        {"m_value", "\"a\\\"b\"", "\"a\\\"b\""},      // quotes and escapes kept
        {"m_value", "tok.en", "tok.en"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(std::string(n.rule) + " on " + n.text);
        GrammarParser q;
        Value w = q.parse(QString::fromLatin1(n.text), QString::fromLatin1(n.rule));
        ASSERT_TRUE(q.success);
        EXPECT_EQ(w.text(), QString::fromLatin1(n.value));
    }

    // The prefix is a literal and comes back in the grammar's spelling, whereas the rest keeps its
    // case. The result is a list of two and not one text, unlike extension_token on the same
    // input.
    GrammarParser x;
    Value pair = x.parse(QStringLiteral("X-Foo"), QStringLiteral("x_token"));
    ASSERT_TRUE(x.success);
    ASSERT_EQ(pair.list().size(), 2u);
    EXPECT_EQ(pair.list()[0].text(), QStringLiteral("x-"));
    EXPECT_EQ(pair.list()[1].text(), QStringLiteral("Foo"));
}

// All alternatives tried at the first character are reported, even "multipart" and "x-", which a
// token would win over on matching input. The names are in character order, so a type added to the
// grammar has to be placed accordingly.
TEST(ContentType, FailureNamesEveryTypeThatCouldBegin) {
    GrammarParser p;
    p.parse(QStringLiteral("/sdp"), QStringLiteral("Content_Type"));
    ASSERT_FALSE(p.success);
    const auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, QStringLiteral("Expected !, %, ', *, +, -, ., _, `, alphanum, application, "
                                                "audio, image, message, multipart, text, video, x-, ~ but "
                                                "found '/'"));
}

// ---- Content-Encoding ----

TEST(ContentEncoding, GivesTheFirstCodingAndOnePairPerFurtherOne) {
    GrammarParser p;
    Value v = p.parse(QStringLiteral("gzip , deflate,br;q=1"), QStringLiteral("Content_Encoding"));
    ASSERT_TRUE(p.success);
    // The end at 17 is 4 for "gzip", 3 for " , ", 7 for "deflate", 1 for "," and 2 for "br". A
    // coding takes no parameters, so ";q=1" stays unread.
    EXPECT_EQ(p.cursor(), 17);
    const ValueList& parts = v.list();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].text(), QStringLiteral("gzip"));
    const ValueList& rest = parts[1].list();
    ASSERT_EQ(rest.size(), 2u);
    // The separator is reduced to the bare comma although the input has blanks on both sides of
    // it.
    EXPECT_EQ(rest[0].list()[0].text(), QStringLiteral(","));
    EXPECT_EQ(rest[0].list()[1].text(), QStringLiteral("deflate"));
    EXPECT_EQ(rest[1].list()[1].text(), QStringLiteral("br"));

    // The first coding is not optional, so a list that opens with its separator fails outright.
    EXPECT_THROW(Grammar::parse(QStringLiteral(", gzip"), QStringLiteral("Content_Encoding")), FormatError);
}

// ---- Content-Disposition ----

TEST(ContentDisposition, StoresParametersOtherThanHandling) {
    const struct {
        const char* value;
        bool matches;
        const char* type = nullptr;  // the disposition type's value
        const char* param = nullptr; // the one stored parameter, lower-cased
        const char* paramValue = nullptr;
        qint64 end = -1; // the cursor after the match; -1: the whole value
    } cases[] = {
        {"session;handling=required", true, "session"},
        {"Session;Handling=optional", true, "session"},
        {"render ; handling = Required", true, "render"},
        {"icon;handling=other", true, "icon"},
        {"alert", true, "alert"},
        {"attachment;filename=a.txt", true, "attachment", "filename", "a.txt"},
        {"render;Foo=Bar", true, "render", "foo", "Bar"},
        {"session;handlingx=1", true, "session", "handlingx", "1"},
        // a listed name wins and the rest of the value is left unparsed
        {"sessions;x=1", true, "session", nullptr, nullptr, 7},
        {"session;handling=optionalx;y=1", true, "session", nullptr, nullptr, 25},
        {"session;", true, "session", nullptr, nullptr, 7},
        {";handling=optional", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.value), QStringLiteral("Content_Disposition"));
        ASSERT_EQ(p.success, c.matches);
        if (!c.matches) continue;
        EXPECT_EQ(v.list()[0].text(), QString::fromLatin1(c.type));
        EXPECT_EQ(p.cursor(), c.end < 0 ? qint64(qstrlen(c.value)) : c.end);
        const auto& params = p.parsedData()->params;
        // A match leaves a parameter set behind even if nothing went into it, so "alert" gives an
        // empty set and not a missing one. This has to be an ASSERT because the set is
        // dereferenced next.
        ASSERT_TRUE(params.has_value());
        if (!c.param) {
            EXPECT_TRUE(params->empty());
            continue;
        }
        ASSERT_EQ(params->size(), 1u);
        // Names are stored in lower case, so the lookup for "Foo=Bar" uses "foo", while the value
        // is still "Bar".
        const Value* value = params->get(QString::fromLatin1(c.param));
        // The lookup gives a pointer that is dereferenced on the next line, so a null has to end
        // the test here.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(), QString::fromLatin1(c.paramValue));
    }
}
