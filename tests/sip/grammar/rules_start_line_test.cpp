#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/uri.h"

#include <gtest/gtest.h>

#include <optional>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

std::optional<QString> text(const char* s) {
    if (!s) return std::nullopt;
    return QString::fromUtf8(s);
}

} // namespace

// ---- status lines ----

struct StatusLineCase {
    QByteArray line;
    bool matches;
    qint64 code = 0;
    const char* phrase = nullptr;
    qint64 end = -1; // the cursor after the match; -1: the whole line
};

TEST(StatusLine, ReadsCodeAndPhraseThroughBothStartRules) {
    const StatusLineCase cases[] = {
        {"SIP/2.0 480 Temporarily Unavailable", true, 480, "Temporarily Unavailable"},
        // the phrase may be empty, but the space after the code is required
        {"SIP/2.0 480 ", true, 480, ""},
        {"SIP/2.0 480", false},
        {"SIP/2.0  480 Busy", false},
        {"SIP/2.0 4800 Busy", false},
        {"SIP/2.0 48 Busy", false},
        // any three digits, leading zeros dropped
        {"SIP/2.0 000 Zero", true, 0, "Zero"},
        {"SIP/2.0 099 Low", true, 99, "Low"},
        {"SIP/2.0 699 Odd", true, 699, "Odd"},
        {"SIP/2.0 999 Top", true, 999, "Top"},
        // the version: any case of "SIP", any digits on both sides of the dot
        {"sip/2.0 200 OK", true, 200, "OK"},
        {"Sip/12.345 200 OK", true, 200, "OK"},
        {"SIP/20 200 OK", false},
        {"SIP/2. 200 OK", false},
        {"SIP/.0 200 OK", false},
        {"SIP 200 OK", false},
        // positions count bytes: the phrase is decoded, the cursor is past its bytes
        {"SIP/2.0 200 Gr\xC3\xBC\xC3\x9F Gott \xE2\x9C\x93", true, 200, "Grüß Gott ✓"},
        {"SIP/2.0 486 Occup\xC3\xA9 Ici", true, 486, "Occupé Ici"},
        // the phrase stops at the first byte outside its set; the rest is ignored
        {"SIP/2.0 200 OK <sip:x>", true, 200, "OK ", 15},
        {"SIP/2.0 200 50% off", true, 200, "50", 14},
        {"SIP/2.0 200 a%20b%7E", true, 200, "a%20b%7E"},
        {"SIP/2.0 200 A\tB", true, 200, "A\tB"},
        {"SIP/2.0 200 OK\r\nVia: x", true, 200, "OK", 14},
        {"SIP/2.0 200 say \"hi\"", true, 200, "say ", 16},
        {"SIP/2.0 200 a#b", true, 200, "a", 13},
        {"SIP/2.0 200 x\xFEy", true, 200, "x", 13},
        {"SIP/2.0 200 ok\xC3", true, 200, "ok", 14},
        // leading white space or nothing at all
        {" SIP/2.0 200 OK", false},
        {"\tSIP/2.0 200 OK", false},
        {"", false},
    };
    for (const char* rule : {"Request_Response", "Status_Line"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(rule) + " on \"" + c.line.toStdString() + "\"");
            GrammarParser p;
            Value v = p.parseBytes(c.line, QString::fromLatin1(rule));
            ASSERT_EQ(p.success, c.matches);
            if (!c.matches) continue;
            ASSERT_TRUE(v.isParsedData());
            EXPECT_EQ(v.parsedData(), p.parsedData());
            const ParsedData& data = *p.parsedData();
            EXPECT_EQ(data.status_code, c.code);
            EXPECT_EQ(data.reason_phrase, text(c.phrase));
            EXPECT_EQ(p.cursor(), c.end < 0 ? c.line.size() : c.end);
            EXPECT_FALSE(data.method_text.has_value());
            EXPECT_EQ(data.uri, nullptr);
        }
    }
}

// UTF8_CONT lets a stray continuation byte into the phrase; the strict decoding of
// the matched text then ends the parse with a format error instead of letting a
// replacement character through.
TEST(StatusLine, PhraseThatIsNotUtf8RaisesAFormatError) {
    for (const QByteArray& line :
         {QByteArray("SIP/2.0 200 O\x80K"), QByteArray("SIP/2.0 200 \xF8\x88\x80\x80\x80")}) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_THROW(Grammar::parseBytes(line, QStringLiteral("Status_Line")), Utf8DecodingError);
    }
}

TEST(StatusLine, CodeAloneReadsThreeDigits) {
    GrammarParser p;
    EXPECT_EQ(p.parse(QStringLiteral("0071"), QStringLiteral("Status_Code")).toInt(), 7);
    EXPECT_EQ(p.cursor(), 3);
    EXPECT_EQ(p.parsedData()->status_code, 7);

    EXPECT_THROW(Grammar::parse(QStringLiteral("42"), QStringLiteral("Status_Code")), FormatError);
}

// ---- request lines ----

struct RequestLineCase {
    const char* line;
    bool matches;
    const char* method = nullptr;
    std::optional<SipMethod> known = std::nullopt;
    // a SIP or SIPS Request-URI: its scheme, user, host and port
    const char* uriScheme = nullptr;
    const char* uriUser = nullptr;
    const char* uriHost = nullptr;
    std::optional<qint64> uriPort = std::nullopt;
    // any other absolute URI: its scheme and authority as the record holds them
    const char* scheme = nullptr;
    const char* host = nullptr;
    std::optional<qint64> port = std::nullopt;
};

TEST(RequestLine, ReadsMethodAndRequestUri) {
    const RequestLineCase cases[] = {
        {"INVITE sip:alice@example.com SIP/2.0", true, "INVITE", SipMethod::INVITE, "sip", "alice",
         "example.com"},
        {"INVITE SIP:alice@Example.COM SIP/2.0", true, "INVITE", SipMethod::INVITE, "sip", "alice",
         "example.com"},
        {"BYE sips:bob@192.0.2.4:5061;transport=tls SIP/2.0", true, "BYE", SipMethod::BYE, "sips", "bob",
         "192.0.2.4", 5061},
        // a method beginning with S is tried as a status line first, then as a request
        {"SUBSCRIBE sip:conf@example.com SIP/2.0", true, "SUBSCRIBE", SipMethod::SUBSCRIBE, "sip", "conf",
         "example.com"},
        {"SIP sip:x@y SIP/2.0", true, "SIP", std::nullopt, "sip", "x", "y"},
        // written wholly in lower case: the method stays as written
        {"invite sip:alice@example.com sip/2.0", true, "invite", SipMethod::INVITE, "sip", "alice",
         "example.com"},
        {"PUBLISH sip:p@example.com SIP/2.0", true, "PUBLISH", std::nullopt, "sip", "p", "example.com"},
        // text after the version is ignored
        {"OPTIONS sip:example.com SIP/2.0 and more", true, "OPTIONS", SipMethod::OPTIONS, "sip", nullptr,
         "example.com"},
        // other schemes are absolute URIs: the scheme as written, no uri
        {"INVITE tel:+15551234567 SIP/2.0", true, "INVITE", SipMethod::INVITE, nullptr, nullptr, nullptr,
         std::nullopt, "tel"},
        {"MESSAGE Urn:service:sos SIP/2.0", true, "MESSAGE", SipMethod::MESSAGE, nullptr, nullptr, nullptr,
         std::nullopt, "Urn"},
        // "sip" not followed by ":" is some other scheme
        {"OPTIONS sipx:a@b SIP/2.0", true, "OPTIONS", SipMethod::OPTIONS, nullptr, nullptr, nullptr,
         std::nullopt, "sipx"},
        {"REGISTER http://Registrar.example.com:8080/reg?x=1 SIP/2.0", true, "REGISTER", SipMethod::REGISTER,
         nullptr, nullptr, nullptr, std::nullopt, "http", "registrar.example.com", 8080},
        {"INVITE sip:alice@example.com", false},
        {"INVITE sip:alice@example.com SIP/2", false},
        {"INVITE  sip:alice@example.com SIP/2.0", false},
        {"INVITE sip:alice@example.com  SIP/2.0", false},
        {"INVITE <sip:alice@example.com> SIP/2.0", false},
        {"INVITE 1tel:1 SIP/2.0", false},
        {"INVITEsip:alice@example.com SIP/2.0", false},
        {" INVITE sip:alice@example.com SIP/2.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        GrammarParser p;
        Value v = p.parse(QString::fromUtf8(c.line), QStringLiteral("Request_Response"));
        ASSERT_EQ(p.success, c.matches);
        if (!c.matches) continue;
        ASSERT_TRUE(v.isParsedData());
        const ParsedData& data = *p.parsedData();
        EXPECT_EQ(data.method_text, text(c.method));
        EXPECT_EQ(data.method(), c.known);
        EXPECT_FALSE(data.status_code.has_value());
        EXPECT_FALSE(data.reason_phrase.has_value());
        if (c.uriScheme) {
            ASSERT_NE(data.uri, nullptr);
            EXPECT_EQ(data.uri->scheme(), QString::fromLatin1(c.uriScheme));
            EXPECT_EQ(data.uri->user(), text(c.uriUser));
            EXPECT_EQ(data.uri->host(), QString::fromLatin1(c.uriHost));
            EXPECT_EQ(data.uri->port(), c.uriPort);
            // the SIP-URI rule cleared the parts it built from
            EXPECT_FALSE(data.scheme.has_value());
            EXPECT_FALSE(data.host.has_value());
            EXPECT_FALSE(data.port.has_value());
        } else {
            EXPECT_EQ(data.uri, nullptr);
            EXPECT_EQ(data.scheme, text(c.scheme));
            EXPECT_EQ(data.host, text(c.host));
            EXPECT_EQ(data.port, c.port);
        }
    }
}

TEST(RequestLine, FirstLineThatIsNeitherReportsWhatCouldBegin) {
    GrammarParser p;
    p.parse(QStringLiteral("<x>"), QStringLiteral("Request_Response"));
    ASSERT_FALSE(p.success);
    const auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message,
              QStringLiteral("Expected !, %, ', 'ACK', 'BYE', 'CANCEL', 'INVITE', 'NOTIFY', "
                             "'OPTIONS', 'REFER', 'REGISTER', 'SUBSCRIBE', *, +, -, ., SIP, "
                             "_, `, alphanum, ~ but found '<'"));
}

// ---- absolute URIs ----

struct AbsoluteUriCase {
    const char* text;
    bool matches;
    const char* scheme = nullptr;
    const char* host = nullptr;
    const char* hostType = nullptr;
    std::optional<qint64> port = std::nullopt;
    const char* user = nullptr;
    qint64 end = -1; // the cursor after the match; -1: the whole text
};

TEST(AbsoluteUri, RecordsSchemeHostAndPort) {
    const AbsoluteUriCase cases[] = {
        {"wss://sip.Example.com:8443/ws", true, "wss", "sip.example.com", "domain", 8443},
        {"wss://sip.example.com/ws", true, "wss", "sip.example.com", "domain"},
        {"wss://sip.example.com:/ws", true, "wss", "sip.example.com", "domain", 0},
        {"ws://192.0.2.10:80", true, "ws", "192.0.2.10", "IPv4", 80},
        {"wss://[2001:db8::1]:443/ws", true, "wss", "[2001:db8::1]", "IPv6", 443},
        // the scheme keeps its case, so it does not equal "wss"
        {"WSS://sip.example.com/ws", true, "WSS", "sip.example.com", "domain"},
        {"a1+b-c.d://h", true, "a1+b-c.d", "h", "domain"},
        // one "@": userinfo takes it, the inner option then fails for want of a second
        // "@", and hostport reads the user part as the host; the rest is left unread
        {"wss://alice@sip.example.com/ws", true, "wss", "alice", "domain", std::nullopt, "alice", 11},
        {"wss://alice@@sip.example.com/ws", true, "wss", "sip.example.com", "domain", std::nullopt, "alice"},
        // the authority may be empty
        {"wss://", true, "wss"},
        {"file:///etc/hosts", true, "file"},
        // paths, parameters and queries only have to consist of their characters
        {"http://h/a;p=1/b%20c/?q=1&r=/x", true, "http", "h", "domain"},
        {"http:/abs/path?x", true, "http"},
        {"http://h/a b", true, "http", "h", "domain", std::nullopt, nullptr, 10},
        // opaque URIs set nothing but the scheme
        {"tel:+1-555-0100;phone-context=example.com", true, "tel"},
        {"mailto:a@b.c", true, "mailto"},
        {"urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", true, "urn"},
        {"wss:", false},
        {"wss", false},
        {"wss: x", false},
        {"1wss://h", false},
        {"+wss://h", false},
        {":x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GrammarParser p;
        Value v = p.parse(QString::fromUtf8(c.text), QStringLiteral("absoluteURI"));
        ASSERT_EQ(p.success, c.matches);
        if (!c.matches) continue;
        ASSERT_TRUE(v.isParsedData());
        const ParsedData& data = *p.parsedData();
        EXPECT_EQ(data.scheme, text(c.scheme));
        EXPECT_EQ(data.host, text(c.host));
        EXPECT_EQ(data.host_type, text(c.hostType));
        EXPECT_EQ(data.port, c.port);
        EXPECT_EQ(data.user, text(c.user));
        EXPECT_EQ(data.uri, nullptr);
        EXPECT_EQ(p.cursor(), c.end < 0 ? qint64(qstrlen(c.text)) : c.end);
    }
}

TEST(AbsoluteUri, NothingAfterTheColonReportsWhatCouldFollow) {
    GrammarParser p;
    p.parse(QStringLiteral("wss:"), QStringLiteral("absoluteURI"));
    ASSERT_FALSE(p.success);
    const auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].position, 4);
    EXPECT_EQ(errors[0].message,
              QStringLiteral("Expected $, &, '%', +, ,, /, //, :, ;, =, ?, @, alphanum, mark "
                             "but found end of file"));
}

// ---- uuid ----

TEST(Uuid, RecordsTheUuidAsWritten) {
    const struct {
        const char* text;
        bool matches;
        qint64 end = 36;
    } cases[] = {
        {"550e8400-e29b-41d4-a716-446655440000", true},
        {"550E8400-E29B-41D4-A716-446655440000", true},
        {"550e8400-E29B-41d4-A716-446655440000", true},
        // characters after the last group are ignored
        {"550e8400-e29b-41d4-a716-4466554400001", true},
        {"550e8400-e29b-41d4-a716-446655440000>;x", true},
        {"550e840-e29b-41d4-a716-446655440000", false},
        {"550e8400-e29-41d4-a716-446655440000", false},
        {"550e8400-e29b-41d4-a716-44665544000", false},
        {"550e8400e29b-41d4-a716-446655440000", false},
        {"550e8400-e29b-41d4-a716_446655440000", false},
        {"550e8400-e29b-41d4-a716-44665544000g", false},
        {"g50e8400-e29b-41d4-a716-446655440000", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GrammarParser p;
        Value v = p.parse(QString::fromLatin1(c.text), QStringLiteral("uuid"));
        ASSERT_EQ(p.success, c.matches);
        if (!c.matches) {
            EXPECT_FALSE(p.parsedData()->uuid.has_value());
            continue;
        }
        EXPECT_TRUE(v.isNone());
        EXPECT_EQ(p.parsedData()->uuid, QString::fromLatin1(c.text).left(36));
        EXPECT_EQ(p.cursor(), c.end);
    }
}

// Inside the token rule every failure is reported under the name "uuid", at the
// furthest position reached.
TEST(Uuid, FailureIsReportedUnderItsTokenName) {
    GrammarParser p;
    p.parse(QStringLiteral("550e840-e29b-41d4-a716-446655440000"), QStringLiteral("uuid"));
    ASSERT_FALSE(p.success);
    const auto errors = p.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].position, 7);
    EXPECT_EQ(errors[0].message, QStringLiteral("Expected uuid but found '-'"));
}

TEST(Uuid, UriPrefixMatchesInLowerCaseOnly) {
    const QString id = QStringLiteral("f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
    GrammarParser p;
    p.parse(QStringLiteral("uuid:") + id, QStringLiteral("uuid_URI"));
    ASSERT_TRUE(p.success);
    EXPECT_EQ(p.parsedData()->uuid, id);

    for (const QString& prefix : {QStringLiteral("UUID:"), QStringLiteral("Uuid:"), QStringLiteral("uuid"),
                                  QStringLiteral("urn:uuid:")}) {
        SCOPED_TRACE(prefix.toStdString());
        EXPECT_THROW(Grammar::parse(prefix + id, QStringLiteral("uuid_URI")), FormatError);
    }
}

// ---- generic header and body ----

TEST(ExtensionHeader, ValueRunsToTheEndOfTheUnfoldedLine) {
    const struct {
        const char* rule;
        QByteArray text;
        bool matches;
        qint64 end;
    } cases[] = {
        {"extension_header", "X-Foo: bar baz", true, 14},
        {"extension_header", "X-Foo \t:bar", true, 11},
        {"extension_header", "X-Foo:", true, 6},
        {"extension_header", "X-Foo: caf\xC3\xA9 ok", true, 15},
        {"extension_header", "X-Foo bar", false, 0},
        {"extension_header", ": bar", false, 0},
        // a folded line belongs to the value; a line break without a blank ends it
        {"header_value", "a b\r\n c\r\nNext: x", true, 7},
        {"header_value", "a b\r\nNext: x", true, 3},
        {"header_value", "a\x01z", true, 1},
        {"header_value", "", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " on " + c.text.toStdString());
        GrammarParser p;
        p.parseBytes(c.text, QString::fromLatin1(c.rule));
        ASSERT_EQ(p.success, c.matches);
        if (c.matches) {
            EXPECT_EQ(p.cursor(), c.end);
        }
    }
}

TEST(MessageBody, IsEveryByteAsItsOneCharacterText) {
    GrammarParser p;
    Value empty = p.parse(QString(), QStringLiteral("message_body"));
    ASSERT_TRUE(p.success);
    EXPECT_TRUE(empty.list().empty());

    Value body = p.parseBytes(QByteArray("a\r\n\xC3\xA9", 5), QStringLiteral("message_body"));
    ASSERT_TRUE(p.success);
    ASSERT_EQ(body.list().size(), 5u);
    EXPECT_EQ(body.list()[0].text(), QStringLiteral("a"));
    EXPECT_EQ(body.list()[1].text(), QStringLiteral("\r"));
    // bytes above 127 are not decoded
    EXPECT_EQ(body.list()[3].text(), QString(QChar(0xC3)));
    EXPECT_EQ(body.list()[4].text(), QString(QChar(0xA9)));
    EXPECT_EQ(p.cursor(), 5);
}
