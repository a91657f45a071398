#include "base/redact.h"
#include "sip/grammar/value_json.h"
#include "support/text_case.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

using calvoro::testing::u8;

struct RedactCase {
    const char* name;
    const char* input;
    const char* secret;   // must appear nowhere in the output (nullptr: nothing secret)
    const char* expected; // the whole output, or nullptr to check only the secret and kept
    const char* kept;     // a part that must survive unchanged (nullptr: none)
};

std::ostream& operator<<(std::ostream& os, const RedactCase& c) {
    return os << c.name;
}

void checkCase(const RedactCase& c, const QString& output) {
    if (c.secret) {
        EXPECT_FALSE(output.contains(u8(c.secret))) << output.toStdString();
        EXPECT_TRUE(output.contains(kRedacted)) << output.toStdString();
    }
    if (c.expected) {
        EXPECT_EQ(output, u8(c.expected));
    }
    if (c.kept) {
        EXPECT_TRUE(output.contains(u8(c.kept))) << output.toStdString();
    }
}

} // namespace

// ---------------------------------------------------------------------------
// isSecretKey

TEST(IsSecretKey, KnowsTheCredentialKeysInAnySpelling) {
    for (const char* key : {"Authorization",
                            "authorization",
                            "AUTHORIZATION",
                            "Proxy-Authorization",
                            "proxy_authorization",
                            "AppToken",
                            "apptoken",
                            "APP-TOKEN",
                            "X-Auth-Token",
                            "token",
                            "access_token",
                            "refresh_token",
                            "refreshToken",
                            "id_token",
                            "bearer",
                            "password",
                            "Password",
                            "passwd",
                            "pwd",
                            "ha1",
                            "HA1",
                            "secret",
                            "client_secret",
                            "api_key",
                            "credential_key",
                            "authorization_jwt",
                            "Cookie",
                            "Set-Cookie"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(isSecretKey(u8(key)));
        EXPECT_EQ(redactValue(u8(key), QStringLiteral("v")), kRedacted);
    }
    for (const char* key :
         {"authorization_user", "user", "uri", "realm", "nonce", "Via", "Call-ID", "domaine", "device",
          "WWW-Authenticate", "Authentication-Info", "X-Notifuuid", "", "display_name"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(isSecretKey(u8(key)));
        EXPECT_EQ(redactValue(u8(key), QStringLiteral("v")), QStringLiteral("v"));
    }
}

// ---------------------------------------------------------------------------
// SIP texts and free text

class RedactSipText : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactSipText, RemovesTheSecretAndKeepsTheRest) {
    const QString output = redactSipText(u8(GetParam().input));
    checkCase(GetParam(), output);
    EXPECT_EQ(redactSipText(output).toStdString(), output.toStdString()) << "redacting twice changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RedactSipText,
    ::testing::Values(
        RedactCase{"Register",
                   "REGISTER sip:example.com SIP/2.0\r\n"
                   "Via: SIP/2.0/WSS abc.invalid;branch=z9hG4bK1\r\n"
                   "Authorization: Digest username=\"alice\", realm=\"example.com\", "
                   "nonce=\"n1\", uri=\"sip:example.com\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
                   "Content-Length: 0\r\n\r\n",
                   "6629fae49393a05397450978507c4ef1",
                   "REGISTER sip:example.com SIP/2.0\r\n"
                   "Via: SIP/2.0/WSS abc.invalid;branch=z9hG4bK1\r\n"
                   "Authorization: <redacted>\r\n"
                   "Content-Length: 0\r\n\r\n",
                   nullptr},
        RedactCase{"DtmfRelayBody",
                   "INFO sip:bob@example.com SIP/2.0\r\n"
                   "Content-Type: application/dtmf-relay\r\n"
                   "Content-Length: 24\r\n\r\n"
                   "Signal=7\r\nDuration=100\r\n",
                   "Signal=7", nullptr, "Duration=100"},
        RedactCase{"LowerCaseProxy", "proxy-authorization: Digest response=\"deadbeef01\"\n", "deadbeef01",
                   "proxy-authorization: <redacted>\n", nullptr},
        RedactCase{"UpperCaseBlankBeforeColon", "AUTHORIZATION  :Digest response=\"cafe0042\"", "cafe0042",
                   "AUTHORIZATION  : <redacted>", nullptr},
        RedactCase{"Folded",
                   "Proxy-Authorization: Digest username=\"a\",\r\n"
                   " realm=\"r\",\r\n"
                   "\tresponse=\"f00dfeed99\"\r\n"
                   "Max-Forwards: 69\r\n",
                   "f00dfeed99", "Proxy-Authorization: <redacted>\r\nMax-Forwards: 69\r\n", nullptr},
        RedactCase{"ExtraHeaderLine", "AppToken: app-secret-123", "app-secret-123", "AppToken: <redacted>",
                   nullptr},
        RedactCase{"BearerInFreeText", "upgrade with Bearer eyJhbGciOi.eyJzdWIi.c2ln now", "eyJhbGciOi",
                   nullptr, " now"},
        RedactCase{"AuthorizationInsideALine",
                   "sent header Authorization: Digest username=\"a\", response=\"beefbeef7\"", "beefbeef7",
                   "sent header Authorization: <redacted>", nullptr},
        RedactCase{"SipUriPassword", "From: <sip:alice:s3cretpw@example.com>;tag=1", "s3cretpw",
                   "From: <sip:alice:<redacted>@example.com>;tag=1", nullptr},
        RedactCase{"UrlToken", "connecting to wss://pbx.example.com:443/ws?access_token=tok-777&x=1",
                   "tok-777", "connecting to wss://pbx.example.com:443/ws?access_token=<redacted>&x=1",
                   nullptr},
        RedactCase{"KeyValuePairs", "password=hunter2 user=bob ha1: 0cc175b9c0, realm: r", nullptr,
                   "password=<redacted> user=bob ha1: <redacted>, realm: r", nullptr},
        RedactCase{"ValueWithBlanks", "Settings password: two words\nuri: sip:a@b", "two words",
                   "Settings password: <redacted>\nuri: sip:a@b", nullptr},
        RedactCase{"BareCarriageReturns",
                   "X: 1\rAuthorization: Digest response=\"cr01\"\r\tnonce=\"n\"\rY: 2", "cr01",
                   "X: 1\rAuthorization: <redacted>\rY: 2", nullptr},
        RedactCase{"ValueOnFoldedLine", "Authorization:\r\n Bearer fold-tok-2\r\nTo: <sip:b@x>\r\n",
                   "fold-tok-2", "Authorization: <redacted>\r\nTo: <sip:b@x>\r\n", nullptr},
        RedactCase{"JsonLike", "{\"device\": \"1001\", \"password\": \"p \\\" w\"}", "p \\\" w",
                   "{\"device\": \"1001\", \"password\": \"<redacted>\"}", nullptr},
        // Nothing secret: the text comes back as it was.
        RedactCase{"Challenge",
                   "SIP/2.0 401 Unauthorized\r\n"
                   "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"abc\", qop=\"auth\"\r\n"
                   "Route: <sip:10.0.0.1:5060;lr>,<sip:bob@x.org>\r\n\r\n"
                   "v=0\r\na=ice-ufrag:F7gI\r\n",
                   nullptr,
                   "SIP/2.0 401 Unauthorized\r\n"
                   "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"abc\", qop=\"auth\"\r\n"
                   "Route: <sip:10.0.0.1:5060;lr>,<sip:bob@x.org>\r\n\r\n"
                   "v=0\r\na=ice-ufrag:F7gI\r\n",
                   nullptr}),
    [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.name); });

TEST(RedactSipTextLists, RedactsEachHeaderLine) {
    const QStringList lines = {QStringLiteral("X-Foo: 1"), QStringLiteral("Authorization: Bearer tok-abc-1")};
    const QStringList out = redactHeaderLines(lines);
    EXPECT_EQ(out, (QStringList{QStringLiteral("X-Foo: 1"), QStringLiteral("Authorization: <redacted>")}));
}

// ---------------------------------------------------------------------------
// URLs

class RedactUrl : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrl, RemovesPasswordsAndTokenValues) {
    checkCase(GetParam(), redactUrl(u8(GetParam().input)));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RedactUrl,
    ::testing::Values(RedactCase{"Userinfo", "https://bob:pa55word@api.example.com/v1", "pa55word",
                                 "https://bob:<redacted>@api.example.com/v1", nullptr},
                      RedactCase{"UserWithoutPassword", "wss://bob@pbx.example.com/ws", nullptr,
                                 "wss://bob@pbx.example.com/ws", nullptr},
                      RedactCase{"QueryTokens",
                                 "https://api.example.com/a?refresh_token=r1r1r1&page=2&token=t2t2", "r1r1r1",
                                 "https://api.example.com/a?refresh_token=<redacted>&page=2&token=<redacted>",
                                 nullptr},
                      RedactCase{"EncodedKey", "https://h/x?access%5Ftoken=abc987", "abc987",
                                 "https://h/x?access%5Ftoken=<redacted>", nullptr},
                      RedactCase{"Fragment", "https://h/cb#access_token=frag555&state=s", "frag555",
                                 "https://h/cb#access_token=<redacted>&state=s", nullptr},
                      RedactCase{"AtInQuery", "https://h/p?password=a@b&next=/x", "a@b",
                                 "https://h/p?password=<redacted>&next=/x", nullptr},
                      RedactCase{"SipUri", "sip:alice:pw9@example.com;transport=ws", "pw9",
                                 "sip:alice:<redacted>@example.com;transport=ws", nullptr},
                      RedactCase{"SipUriHeaders", "sip:bob@example.com?Authorization=Digest%20x9x9", "x9x9",
                                 "sip:bob@example.com?Authorization=<redacted>", nullptr},
                      RedactCase{"Plain", "wss://pbx.example.com:8089/ws?transport=ws", nullptr,
                                 "wss://pbx.example.com:8089/ws?transport=ws", nullptr}),
    [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.name); });

TEST(RedactUrlQUrl, RedactsAQUrlToo) {
    const QString out = redactUrl(QUrl(QStringLiteral("https://u:qurlpw@h.example/p?apptoken=qt1")));
    EXPECT_FALSE(out.contains(QLatin1String("qurlpw")));
    EXPECT_FALSE(out.contains(QLatin1String("qt1")));
    EXPECT_TRUE(out.startsWith(QLatin1String("https://u:<redacted>@h.example/p?apptoken=<redacted>")));
}

// ---------------------------------------------------------------------------
// Header maps and records

TEST(RedactHeaders, ReplacesSecretValuesOfEveryCase) {
    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("AppToken"), QStringLiteral("app-1"));
    headers.insert(QStringLiteral("apptoken"), QStringLiteral("app-2"));
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer bearer-3"));
    headers.insert(QStringLiteral("Origin"), QStringLiteral("https://calvoro.example"));
    headers.insert(QStringLiteral("Referer"), QStringLiteral("https://h/?token=ref-4"));
    const QMap<QString, QString> out = redactHeaders(headers);
    EXPECT_EQ(out.value(QStringLiteral("AppToken")), kRedacted);
    EXPECT_EQ(out.value(QStringLiteral("apptoken")), kRedacted);
    EXPECT_EQ(out.value(QStringLiteral("Authorization")), kRedacted);
    EXPECT_EQ(out.value(QStringLiteral("Origin")), QStringLiteral("https://calvoro.example"));
    EXPECT_EQ(out.value(QStringLiteral("Referer")), QStringLiteral("https://h/?token=<redacted>"));

    const QList<QPair<QString, QString>> pairs = {
        {QStringLiteral("APPTOKEN"), QStringLiteral("app-5")},
        {QStringLiteral("Sec-WebSocket-Protocol"), QStringLiteral("sip")}};
    const auto outPairs = redactHeaders(pairs);
    EXPECT_EQ(outPairs[0].second, kRedacted);
    EXPECT_EQ(outPairs[1].second, QStringLiteral("sip"));
}

TEST(RedactRecord, ReplacesSecretsAtAnyDepth) {
    // A stored account record with the profile nested in it.
    QVariantMap account;
    account.insert(QStringLiteral("device"), QStringLiteral("1001"));
    account.insert(QStringLiteral("password"), QStringLiteral("var-pw-1"));
    QVariantMap record;
    record.insert(QStringLiteral("accounts"), QVariantList{account});
    record.insert(QStringLiteral("ha1"), QStringLiteral("var-ha1-2"));
    record.insert(QStringLiteral("refresh_token"), QStringLiteral("var-rt-3"));
    record.insert(QStringLiteral("wss_port"), 8089);
    record.insert(QStringLiteral("webSocketUrl"), QStringLiteral("wss://h/ws?token=var-url-4"));
    const QVariantMap out = redactRecord(record);
    const QString text = QString::fromUtf8(QJsonDocument::fromVariant(out).toJson());
    for (const char* secret : {"var-pw-1", "var-ha1-2", "var-rt-3", "var-url-4"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
    EXPECT_EQ(out.value(QStringLiteral("wss_port")).toInt(), 8089);
    EXPECT_EQ(out.value(QStringLiteral("accounts")).toList().value(0).toMap().value(QStringLiteral("device")),
              QStringLiteral("1001"));

    // The same record as JSON, and as stack values.
    const QJsonObject json = QJsonObject::fromVariantMap(record);
    const QString jsonOut = QString::fromUtf8(QJsonDocument(redactRecord(json)).toJson());
    for (const char* secret : {"var-pw-1", "var-ha1-2", "var-rt-3", "var-url-4"})
        EXPECT_FALSE(jsonOut.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(jsonOut.contains(QLatin1String("1001")));

    ValueMap inner;
    inner.insert(QStringLiteral("password"), Value("val-pw-5"));
    ValueMap values;
    values.insert(QStringLiteral("authorization_user"), Value("alice"));
    values.insert(QStringLiteral("nested"), Value(ValueList{Value(inner)}));
    values.insert(QStringLiteral("ha1"), Value("val-ha1-6"));
    const QString valueOut = Value(redactRecord(values)).debugString();
    EXPECT_FALSE(valueOut.contains(QLatin1String("val-pw-5")));
    EXPECT_FALSE(valueOut.contains(QLatin1String("val-ha1-6")));
    EXPECT_TRUE(valueOut.contains(QLatin1String("alice")));
}

TEST(RedactJsonText, RedactsBodiesAndFallsBackToTextRules) {
    const QString body = QStringLiteral(
        R"({"token":"jt-1","user":{"name":"Bob","password":"jt-2"},"list":[{"AppToken":"jt-3"}],"n":1})");
    const QString out = redactJsonText(body);
    for (const char* secret : {"jt-1", "jt-2", "jt-3"})
        EXPECT_FALSE(out.contains(QLatin1String(secret))) << secret;
    const QJsonObject parsed = QJsonDocument::fromJson(out.toUtf8()).object();
    EXPECT_EQ(parsed.value(QStringLiteral("token")).toString(), kRedacted);
    EXPECT_EQ(parsed.value(QStringLiteral("user")).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("Bob"));
    EXPECT_EQ(parsed.value(QStringLiteral("n")).toInt(), 1);

    const QString broken = redactJsonText(QStringLiteral(R"({"password": "jt-4", "user": "bob")"));
    EXPECT_FALSE(broken.contains(QLatin1String("jt-4")));
    EXPECT_TRUE(broken.contains(QLatin1String("bob")));
    const QString form = redactJsonText(QStringLiteral("username=bob&password=jt-5"));
    EXPECT_EQ(form, QStringLiteral("username=bob&password=<redacted>"));
}
