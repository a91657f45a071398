#include "sip/auth/digest_authentication.h"

#include "base/log.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/parsed_data.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

using namespace calvoro;
using namespace calvoro;
using namespace calvoro::sip;

namespace {

// The test's own MD5, independent of the stack's helper.
QString md5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString q(const char* s) {
    return QString::fromUtf8(s);
}

Credentials passwordCredentials(const QString& username, const QString& password) {
    Credentials c;
    c.username = username;
    c.password = password;
    return c;
}

Challenge makeChallenge(const QString& realm, const QString& nonce,
                        std::optional<QStringList> qop = std::nullopt) {
    Challenge c;
    c.realm = realm;
    c.nonce = nonce;
    c.qop = std::move(qop);
    return c;
}

DigestAuthentication::CnonceSource fixedCnonce(const QString& cnonce) {
    return [cnonce] { return cnonce; };
}

} // namespace

// ---------------------------------------------------------------------------
// Known answers

TEST(DigestAuthentication, ReproducesTheRfc2617Example) {
    DigestAuthentication auth(passwordCredentials(q("Mufasa"), q("Circle Of Life")),
                              fixedCnonce(q("0a4f113b")));
    Challenge challenge = makeChallenge(q("testrealm@host.com"), q("dcd98b7102dd2f0e8b11d0f600bfb0c093"),
                                        QStringList{q("auth")});
    challenge.opaque = q("5ccc069c403ebaf9f0171e9517f40e41");

    ASSERT_TRUE(auth.authenticate(SipMethod::GET, challenge, q("/dir/index.html")));

    EXPECT_EQ(auth.ha1(), q("939e7578ed9e3c518a452acee763bce9"));
    EXPECT_EQ(auth.response(), q("6629fae49393a05397450978507c4ef1"));
    EXPECT_EQ(auth.ncHex(), q("00000001"));
    EXPECT_EQ(auth.toString(),
              q("Digest algorithm=MD5, username=\"Mufasa\", realm=\"testrealm@host.com\", "
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
                "qop=auth, cnonce=\"0a4f113b\", nc=00000001"));
}

struct IndependentCase {
    const char* name;
    SipMethod method;
    std::optional<QStringList> qopOffered;
    std::optional<QString> body;
    std::optional<QString> expectedQop;
};

std::ostream& operator<<(std::ostream& os, const IndependentCase& c) {
    return os << c.name;
}

class DigestIndependentMd5 : public ::testing::TestWithParam<IndependentCase> {};

// The response equals the one the test computes from the digest formulas itself,
// with a real random client nonce.
TEST_P(DigestIndependentMd5, MatchesTheTestsOwnComputation) {
    const IndependentCase& c = GetParam();
    const QString user = q("1001"), realm = q("pbx.example.com"), password = q("pä55 wörd");
    const QString nonce = q("Y3Rlc3Qtbm9uY2UtMTIzNDU2");
    const QString uri = q("sip:pbx.example.com;transport=ws");
    DigestAuthentication auth(passwordCredentials(user, password));

    ASSERT_TRUE(auth.authenticate(c.method, makeChallenge(realm, nonce, c.qopOffered), uri, c.body));

    EXPECT_EQ(auth.qop(), c.expectedQop);
    const QString ha1 = md5(user + ":" + realm + ":" + password);
    const QString methodName = SipMethodHelper::getName(c.method);
    QString expected;
    if (!c.expectedQop) {
        expected = md5(ha1 + ":" + nonce + ":" + md5(methodName + ":" + uri));
    } else {
        QString a2 = methodName + ":" + uri;
        if (*c.expectedQop == q("auth-int")) a2 += ":" + md5(c.body.value_or(QString()));
        EXPECT_EQ(auth.cnonce().size(), 12);
        for (QChar ch : auth.cnonce())
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) << auth.cnonce().toStdString();
        expected =
            md5(ha1 + ":" + nonce + ":00000001:" + auth.cnonce() + ":" + *c.expectedQop + ":" + md5(a2));
    }
    EXPECT_EQ(auth.ha1(), ha1);
    EXPECT_EQ(auth.response(), expected);
    EXPECT_TRUE(auth.toString().contains(q("response=\"") + expected + "\""));
}

const QString kSdp =
    QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestIndependentMd5,
    ::testing::Values(
        IndependentCase{"RegisterNoQop", SipMethod::REGISTER, std::nullopt, std::nullopt, std::nullopt},
        IndependentCase{"RegisterEmptyQopList", SipMethod::REGISTER, QStringList{}, std::nullopt,
                        std::nullopt},
        IndependentCase{"RegisterAuth", SipMethod::REGISTER, QStringList{"auth"}, std::nullopt, q("auth")},
        IndependentCase{"RegisterAuthIntWithoutBody", SipMethod::REGISTER, QStringList{"auth-int"},
                        std::nullopt, q("auth-int")},
        IndependentCase{"InviteAuthIntPreferredOverAuth", SipMethod::INVITE, QStringList{"auth", "auth-int"},
                        kSdp, q("auth-int")},
        IndependentCase{"AuthAmongUnknownTokens", SipMethod::MESSAGE, QStringList{"auth-conf", "auth"},
                        q("hi"), q("auth")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The header value

struct HeaderCase {
    const char* name;
    std::optional<QString> opaque;
    std::optional<QStringList> qop;
    std::optional<bool> stale;
    const char* tail; // what follows the response part
};

std::ostream& operator<<(std::ostream& os, const HeaderCase& c) {
    return os << c.name;
}

class DigestHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DigestHeader, WritesThePartsInOrderWithTheirQuoting) {
    const HeaderCase& c = GetParam();
    DigestAuthentication auth(passwordCredentials(q("alice"), q("pw")), fixedCnonce(q("abcdefghijkl")));
    Challenge challenge = makeChallenge(q("example.com"), q("n0nce"), c.qop);
    challenge.opaque = c.opaque;
    challenge.stale = c.stale;
    ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER, challenge, q("sip:example.com")));

    const QString head =
        q("Digest algorithm=MD5, username=\"alice\", realm=\"example.com\", nonce=\"n0nce\", "
          "uri=\"sip:example.com\", response=\"") +
        auth.response() + "\"";
    EXPECT_EQ(auth.toString(), head + q(c.tail));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestHeader,
    ::testing::Values(HeaderCase{"Bare", std::nullopt, std::nullopt, std::nullopt, ""},
                      HeaderCase{"OpaqueOnly", q("op"), std::nullopt, std::nullopt, ", opaque=\"op\""},
                      HeaderCase{"QopOnly", std::nullopt, QStringList{"auth"}, std::nullopt,
                                 ", qop=auth, cnonce=\"abcdefghijkl\", nc=00000001"},
                      HeaderCase{"StaleTrue", std::nullopt, std::nullopt, true, ", stale=true"},
                      HeaderCase{"StaleFalse", std::nullopt, std::nullopt, false, ", stale=false"},
                      HeaderCase{
                          "Everything", q("op"), QStringList{"auth-int"}, true,
                          ", opaque=\"op\", qop=auth-int, cnonce=\"abcdefghijkl\", nc=00000001, stale=true"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DigestAuthentication, ReEscapesQuotesAndBackslashesOfTheChallenge) {
    DigestAuthentication auth(passwordCredentials(q("alice"), q("pw")));
    Challenge challenge = makeChallenge(q("a\"b\\c"), q("n\"1"));
    challenge.opaque = q("o\\p");
    ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER, challenge, q("sip:example.com")));
    const QString header = auth.toString();
    EXPECT_TRUE(header.contains(q("realm=\"a\\\"b\\\\c\""))) << header.toStdString();
    EXPECT_TRUE(header.contains(q("nonce=\"n\\\"1\""))) << header.toStdString();
    EXPECT_TRUE(header.contains(q("opaque=\"o\\\\p\""))) << header.toStdString();
    // The digest itself is over the unescaped values.
    EXPECT_EQ(auth.ha1(), md5(q("alice:a\"b\\c:pw")));
}

TEST(DigestAuthentication, ToStringBeforeASuccessfulAuthenticateIsAProgrammingError) {
    DigestAuthentication auth(passwordCredentials(q("alice"), q("pw")));
    EXPECT_THROW(auth.toString(), std::logic_error);
    Challenge md5sess = makeChallenge(q("example.com"), q("n"));
    md5sess.algorithm = q("MD5-sess");
    ASSERT_FALSE(auth.authenticate(SipMethod::REGISTER, md5sess, q("sip:example.com")));
    EXPECT_THROW(auth.toString(), std::logic_error);
}

// ---------------------------------------------------------------------------
// auth-int hashes the body

TEST(DigestAuthentication, AuthIntHashesTheBodyIntoA2) {
    LogCapture log;
    const Challenge challenge = makeChallenge(q("example.com"), q("n0nce"), QStringList{"auth", "auth-int"});
    DigestAuthentication invite(passwordCredentials(q("alice"), q("pw")), fixedCnonce(q("c")));
    DigestAuthentication reg(passwordCredentials(q("alice"), q("pw")), fixedCnonce(q("c")));
    DigestAuthentication inviteNoBody(passwordCredentials(q("alice"), q("pw")), fixedCnonce(q("c")));

    ASSERT_TRUE(invite.authenticate(SipMethod::INVITE, challenge, q("sip:bob@example.com"), kSdp));
    ASSERT_TRUE(reg.authenticate(SipMethod::REGISTER, challenge, q("sip:example.com")));
    ASSERT_TRUE(inviteNoBody.authenticate(SipMethod::INVITE, challenge, q("sip:bob@example.com"), QString()));

    const QString inviteA2 = q("INVITE:sip:bob@example.com:") + md5(kSdp);
    const QString registerA2 = q("REGISTER:sip:example.com:") + md5(QString());
    EXPECT_TRUE(log.contains(inviteA2)) << log.text().toStdString();
    EXPECT_TRUE(log.contains(registerA2)) << log.text().toStdString();
    const QString ha1 = md5(q("alice:example.com:pw"));
    EXPECT_EQ(invite.response(), md5(ha1 + ":n0nce:00000001:c:auth-int:" + md5(inviteA2)));
    EXPECT_EQ(reg.response(), md5(ha1 + ":n0nce:00000001:c:auth-int:" + md5(registerA2)));
    // The body is part of the digest: the same INVITE without it answers differently.
    EXPECT_NE(invite.response(), inviteNoBody.response());
}

// ---------------------------------------------------------------------------
// Challenges that are not answered

struct RefusalCase {
    const char* name;
    Credentials credentials;
    Challenge challenge;
    const char* logged; // part of the error line
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.name;
}

Challenge withAlgorithm(const char* algorithm) {
    Challenge c = makeChallenge(q("example.com"), q("n"));
    c.algorithm = q(algorithm);
    return c;
}

Credentials ha1Credentials(const char* realm) {
    Credentials c;
    c.username = q("alice");
    c.ha1 = md5(q("alice:example.com:pw"));
    if (realm) c.realm = q(realm);
    return c;
}

class DigestRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DigestRefusal, ReturnsFalseLogsAnErrorAndKeepsTheCount) {
    const RefusalCase& c = GetParam();
    LogCapture log;
    DigestAuthentication auth(c.credentials);
    EXPECT_FALSE(auth.authenticate(SipMethod::REGISTER, c.challenge, q("sip:example.com")));
    EXPECT_FALSE(auth.hasResponse());
    EXPECT_EQ(auth.ncHex(), q("00000000"));
    EXPECT_THROW(auth.toString(), std::logic_error);
    bool found = false;
    for (const LogLine& line : log.lines())
        if (line.type == QtCriticalMsg && line.message.contains(q(c.logged))) found = true;
    EXPECT_TRUE(found) << log.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestRefusal,
    ::testing::Values(RefusalCase{"Md5Sess", passwordCredentials(q("alice"), q("pw")),
                                  withAlgorithm("MD5-sess"), "MD5-sess"},
                      RefusalCase{"Sha256", passwordCredentials(q("alice"), q("pw")),
                                  withAlgorithm("SHA-256"), "SHA-256"},
                      RefusalCase{"NoRealm", passwordCredentials(q("alice"), q("pw")),
                                  [] {
                                      Challenge c;
                                      c.nonce = q("n");
                                      return c;
                                  }(),
                                  "nonce or realm"},
                      RefusalCase{"NoNonce", passwordCredentials(q("alice"), q("pw")),
                                  [] {
                                      Challenge c;
                                      c.realm = q("example.com");
                                      return c;
                                  }(),
                                  "nonce or realm"},
                      RefusalCase{"NoPasswordNoHa1",
                                  [] {
                                      Credentials c;
                                      c.username = q("alice");
                                      return c;
                                  }(),
                                  makeChallenge(q("example.com"), q("n")), "neither"},
                      RefusalCase{"StoredHa1ForAnotherRealm", ha1Credentials("other.example.org"),
                                  makeChallenge(q("example.com"), q("n")),
                                  "\"other.example.org\" does not match the given realm \"example.com\""},
                      RefusalCase{"StoredHa1WithoutRealm", ha1Credentials(nullptr),
                                  makeChallenge(q("example.com"), q("n")), "does not match"},
                      RefusalCase{"OnlyUnknownQop", passwordCredentials(q("alice"), q("pw")),
                                  makeChallenge(q("example.com"), q("n"), QStringList{"auth-conf"}), "qop"},
                      RefusalCase{"LineBreakInRealm", passwordCredentials(q("alice"), q("pw")),
                                  makeChallenge(q("example.com\r\nX-Evil: 1"), q("n")), "cannot be written"},
                      RefusalCase{"LineBreakInOpaque", passwordCredentials(q("alice"), q("pw")),
                                  [] {
                                      Challenge c = makeChallenge(q("example.com"), q("n"));
                                      c.opaque = q("o\nX-Evil: 1");
                                      return c;
                                  }(),
                                  "cannot be written"},
                      RefusalCase{"BareQuoteInUserName", passwordCredentials(q("al\"ice"), q("pw")),
                                  makeChallenge(q("example.com"), q("n")), "cannot be written"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DigestAuthentication, AnswersWithAStoredHa1ForTheSameRealm) {
    DigestAuthentication auth(ha1Credentials("example.com"), fixedCnonce(q("c")));
    ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER,
                                  makeChallenge(q("example.com"), q("n"), QStringList{"auth"}),
                                  q("sip:example.com")));
    const QString ha1 = md5(q("alice:example.com:pw"));
    EXPECT_EQ(auth.ha1(), ha1);
    EXPECT_EQ(auth.response(), md5(ha1 + ":n:00000001:c:auth:" + md5(q("REGISTER:sip:example.com"))));
}

TEST(DigestAuthentication, AFailedCallKeepsThePreviousAnswer) {
    DigestAuthentication auth(passwordCredentials(q("alice"), q("pw")), fixedCnonce(q("c")));
    ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER, makeChallenge(q("example.com"), q("n1")),
                                  q("sip:example.com")));
    const QString header = auth.toString();
    ASSERT_FALSE(auth.authenticate(SipMethod::REGISTER, withAlgorithm("MD5-sess"), q("sip:example.com")));
    EXPECT_EQ(auth.toString(), header);
    EXPECT_EQ(auth.ncHex(), q("00000001"));
}

// ---------------------------------------------------------------------------
// Nonce count and client nonce

TEST(DigestAuthentication, EverySuccessfulAnswerAdvancesTheCountAndDrawsANewCnonce) {
    DigestAuthentication auth(passwordCredentials(q("alice"), q("pw")));
    // Without qop, too: the count runs on every answer.
    ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER, makeChallenge(q("example.com"), q("n1")),
                                  q("sip:example.com")));
    EXPECT_EQ(auth.ncHex(), q("00000001"));
    const QString first = auth.cnonce();
    const Challenge stale = [] {
        Challenge c = makeChallenge(q("example.com"), q("n2"), QStringList{"auth"});
        c.stale = true;
        return c;
    }();
    ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER, stale, q("sip:example.com")));
    EXPECT_EQ(auth.ncHex(), q("00000002"));
    EXPECT_NE(auth.cnonce(), first);
    EXPECT_TRUE(auth.toString().contains(q("nc=00000002")));
    EXPECT_EQ(auth.response(), md5(md5(q("alice:example.com:pw")) + ":n2:00000002:" + auth.cnonce() +
                                   ":auth:" + md5(q("REGISTER:sip:example.com"))));
}

TEST(DigestAuthentication, TheCountIsLowerCaseHexAndWrapsAtTwoToThe32) {
    struct Step {
        qint64 resumeAt;
        const char* next;
    };
    for (const Step& s : {Step{9, "0000000a"}, Step{0xfe, "000000ff"}, Step{0xfffffffeLL, "ffffffff"},
                          Step{0xffffffffLL, "00000001"}}) {
        DigestAuthentication auth(passwordCredentials(q("alice"), q("pw")), fixedCnonce(q("c")));
        auth.setNonceCount(s.resumeAt);
        ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER,
                                      makeChallenge(q("example.com"), q("n"), QStringList{"auth"}),
                                      q("sip:example.com")));
        EXPECT_EQ(auth.ncHex(), q(s.next)) << s.resumeAt;
        EXPECT_EQ(auth.response(), md5(md5(q("alice:example.com:pw")) + ":n:" + q(s.next) +
                                       ":c:auth:" + md5(q("REGISTER:sip:example.com"))))
            << s.resumeAt;
    }
}

// ---------------------------------------------------------------------------
// Records

TEST(Challenge, FromTheParsedHeaderOfARealChallenge) {
    const Value parsed =
        Grammar::parse(q("digest realm=\"atlanta.example.com\", NONCE=\"84f1c1ae6cbe5ua9c8e88dfa3ecm3459\", "
                         "qop=\"auth,auth-int\", opaque=\"x\", stale=TRUE, algorithm=md5"),
                       q("WWW_Authenticate"));
    ASSERT_TRUE(parsed.isParsedData());
    const Challenge challenge = Challenge::fromParsedData(*parsed.parsedData());
    EXPECT_EQ(challenge.realm, q("atlanta.example.com"));
    EXPECT_EQ(challenge.nonce, q("84f1c1ae6cbe5ua9c8e88dfa3ecm3459"));
    EXPECT_EQ(challenge.opaque, q("x"));
    EXPECT_EQ(challenge.stale, true);
    EXPECT_EQ(challenge.algorithm, q("MD5"));
    EXPECT_EQ(challenge.qop, (QStringList{"auth", "auth-int"}));

    DigestAuthentication auth(passwordCredentials(q("bob"), q("pw")), fixedCnonce(q("c")));
    ASSERT_TRUE(auth.authenticate(SipMethod::REGISTER, challenge, q("sip:atlanta.example.com")));
    EXPECT_EQ(auth.qop(), q("auth-int"));
    EXPECT_TRUE(auth.toString().endsWith(q(", stale=true")));

    const Value noQop = Grammar::parse(q("Digest realm=\"r\", nonce=\"n\""), q("WWW_Authenticate"));
    ASSERT_TRUE(noQop.isParsedData());
    const Challenge bare = Challenge::fromParsedData(*noQop.parsedData());
    EXPECT_FALSE(bare.qop.has_value());
    EXPECT_FALSE(bare.stale.has_value());
    EXPECT_FALSE(bare.opaque.has_value());
}

TEST(Challenge, FromMapTakesTheKnownKeysOfTheirKind) {
    ValueMap map;
    map.insert(q("algorithm"), Value(q("MD5")));
    map.insert(q("realm"), Value(q("r")));
    map.insert(q("nonce"), Value(q("n")));
    map.insert(q("opaque"), Value());
    map.insert(q("stale"), Value(false));
    map.insert(q("qop"), Value(ValueList{Value(q("auth"))}));
    const Challenge c = Challenge::fromMap(map);
    EXPECT_EQ(c.algorithm, q("MD5"));
    EXPECT_EQ(c.realm, q("r"));
    EXPECT_EQ(c.nonce, q("n"));
    EXPECT_FALSE(c.opaque.has_value());
    EXPECT_EQ(c.stale, false);
    EXPECT_EQ(c.qop, QStringList{q("auth")});

    ValueMap wrongKinds;
    wrongKinds.insert(q("realm"), Value(qint64(5)));
    wrongKinds.insert(q("stale"), Value(q("true")));
    const Challenge w = Challenge::fromMap(wrongKinds);
    EXPECT_FALSE(w.realm.has_value());
    EXPECT_FALSE(w.stale.has_value());
    EXPECT_FALSE(w.nonce.has_value());
}

TEST(Credentials, FromMap) {
    ValueMap map;
    map.insert(q("username"), Value(q("alice")));
    map.insert(q("password"), Value(q("pw")));
    map.insert(q("realm"), Value());
    const Credentials c = Credentials::fromMap(map);
    EXPECT_EQ(c.username, q("alice"));
    EXPECT_EQ(c.password, q("pw"));
    EXPECT_FALSE(c.realm.has_value());
    EXPECT_FALSE(c.ha1.has_value());
}

// ---------------------------------------------------------------------------
// Secrets

TEST(DigestAuthentication, NeverLogsThePasswordOrTheHa1) {
    const QString password = q("Tr0ub4dor&3-secret");
    LogCapture log;
    DigestAuthentication auth(passwordCredentials(q("alice"), password));
    ASSERT_TRUE(auth.authenticate(SipMethod::INVITE,
                                  makeChallenge(q("example.com"), q("n"), QStringList{"auth-int"}),
                                  q("sip:bob@example.com"), kSdp));
    auth.authenticate(SipMethod::REGISTER, withAlgorithm("MD5-sess"), q("sip:example.com"));
    DigestAuthentication stored(ha1Credentials("elsewhere"));
    stored.authenticate(SipMethod::REGISTER, makeChallenge(q("example.com"), q("n")), q("sip:example.com"));

    ASSERT_FALSE(log.text().isEmpty());
    EXPECT_FALSE(log.contains(password));
    EXPECT_FALSE(log.contains(auth.ha1()));
    EXPECT_FALSE(log.contains(md5(q("alice:example.com:pw"))));
}
