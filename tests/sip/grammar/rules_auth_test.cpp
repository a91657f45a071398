#include "base/errors.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/grammar_parser.h"
#include "support/text_case.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

using calvoro::testing::u8;

std::string orUnset(const std::optional<QString>& text) {
    return text ? text->toStdString() : "<unset>";
}

std::string orUnset(const std::optional<bool>& flag) {
    return flag ? (*flag ? "true" : "false") : "<unset>";
}

// "name=value" per entry, in order, joined with ";".
std::string render(const ValueMap& params) {
    QStringList out;
    for (const auto& [name, value] : params)
        out << name + QLatin1Char('=') + value.text();
    return out.join(QLatin1Char(';')).toStdString();
}

// The fields that the digest answer reads, and the other parameters, as one line.
std::string fieldsOf(const ParsedData& d) {
    return "realm=" + orUnset(d.realm) + " nonce=" + orUnset(d.nonce) + " opaque=" + orUnset(d.opaque) +
           " stale=" + orUnset(d.stale) + " algorithm=" + orUnset(d.algorithm) +
           " qop=" + d.qop.join(QLatin1Char('|')).toStdString() + " params=" + render(d.auth_params);
}

std::string fields(const char* realm, const char* nonce, const char* opaque, const char* stale,
                   const char* algorithm, const char* qop, const char* params) {
    auto f = [](const char* s) { return std::string(s ? s : "<unset>"); };
    return "realm=" + f(realm) + " nonce=" + f(nonce) + " opaque=" + f(opaque) + " stale=" + f(stale) +
           " algorithm=" + f(algorithm) + " qop=" + qop + " params=" + params;
}

constexpr const char* U = nullptr; // unset

struct ChallengeCase {
    const char* text;
    std::string expected; // fields(...)
};

std::ostream& operator<<(std::ostream& os, const ChallengeCase& c) {
    return os << '"' << c.text << '"';
}

} // namespace

class Challenge : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(Challenge, FillsTheDigestFieldsOrTheParameterMap) {
    const ChallengeCase& c = GetParam();
    for (const char* rule : {"WWW_Authenticate", "Proxy_Authenticate"}) {
        const Value v = Grammar::parse(u8(c.text), u8(rule));
        ASSERT_TRUE(v.isParsedData()) << rule;
        EXPECT_EQ(fieldsOf(*v.parsedData()), c.expected) << rule;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Digest, Challenge,
    ::testing::Values(
        ChallengeCase{"Digest realm=\"atlanta.com\", nonce=\"84a4cc6f3082121f32b42a2187831a9e\", "
                      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5, qop=\"auth,auth-int\"",
                      fields("atlanta.com", "84a4cc6f3082121f32b42a2187831a9e",
                             "5ccc069c403ebaf9f0171e9517f40e41", U, "MD5", "auth|auth-int", "")},
        // quoted values keep their case, and their blanks
        ChallengeCase{"Digest realm=\"Biloxi Office\",nonce=\"AbC+/=\"",
                      fields("Biloxi Office", "AbC+/=", U, U, U, "", "")},
        // whitespace and folded lines between the parts
        ChallengeCase{"Digest\r\n realm = \"r\" ,\tnonce=\"n\"", fields("r", "n", U, U, U, "", "")},
        // a later directive of the same name wins; a second qop adds to the list
        ChallengeCase{"Digest realm=\"a\", realm=\"b\", qop=\"auth\", qop=\"auth-int\"",
                      fields("b", U, U, U, U, "auth|auth-int", "")}));

// Servers write the scheme and the directive names in every case: all must work.
INSTANTIATE_TEST_SUITE_P(
    Case, Challenge,
    ::testing::Values(ChallengeCase{"DIGEST realm=\"r\", nonce=\"n\"", fields("r", "n", U, U, U, "", "")},
                      ChallengeCase{"digest realm=\"r\", nonce=\"n\"", fields("r", "n", U, U, U, "", "")},
                      ChallengeCase{"dIgEsT realm=\"r\"", fields("r", U, U, U, U, "", "")},
                      ChallengeCase{
                          "Digest Realm=\"r\", NONCE=\"n\", OPAQUE=\"o\", Stale=true, ALGORITHM=md5, "
                          "QOP=\"auth\"",
                          fields("r", "n", "o", "true", "MD5", "auth", "")},
                      ChallengeCase{"digest rEALM=\"r\", nOnCe=\"n\"", fields("r", "n", U, U, U, "", "")}));

INSTANTIATE_TEST_SUITE_P(
    Algorithm, Challenge,
    ::testing::Values(ChallengeCase{"Digest algorithm=md5", fields(U, U, U, U, "MD5", "", "")},
                      ChallengeCase{"Digest algorithm=MD5-sess", fields(U, U, U, U, "MD5-SESS", "", "")},
                      ChallengeCase{"Digest algorithm=md5-SESS", fields(U, U, U, U, "MD5-SESS", "", "")},
                      ChallengeCase{"Digest algorithm=sha-256", fields(U, U, U, U, "SHA-256", "", "")},
                      ChallengeCase{"Digest algorithm=\"md5\"", fields(U, U, U, U, "MD5", "", "")},
                      // the literal wins as soon as it matches: the list ends before the rest
                      ChallengeCase{"Digest algorithm=MD5x, nonce=\"n\"",
                                    fields(U, U, U, U, "MD5", "", "")}));

INSTANTIATE_TEST_SUITE_P(
    Stale, Challenge,
    ::testing::Values(ChallengeCase{"Digest stale=TRUE", fields(U, U, U, "true", U, "", "")},
                      ChallengeCase{"Digest stale=false", fields(U, U, U, "false", U, "", "")},
                      ChallengeCase{"Digest stale=no", fields(U, U, U, "false", U, "", "")},
                      // a quoted stale is no stale directive
                      ChallengeCase{"Digest stale=\"true\"", fields(U, U, U, U, U, "", "stale=true")}));

INSTANTIATE_TEST_SUITE_P(
    Qop, Challenge,
    ::testing::Values(ChallengeCase{"Digest qop=\"AUTH\"", fields(U, U, U, U, U, "auth", "")},
                      ChallengeCase{"Digest qop=\"Auth-Int,X-Token\"",
                                    fields(U, U, U, U, U, "auth-int|x-token", "")},
                      // "auth" followed by more token characters is "auth"; the directive then fails
                      // and becomes a parameter, and the value already read stays in the list
                      ChallengeCase{"Digest qop=\"authx\"", fields(U, U, U, U, U, "auth", "qop=authx")},
                      // only a bare comma separates qop values
                      ChallengeCase{"Digest qop=\"auth, auth-int\", nonce=\"n\"",
                                    fields(U, "n", U, U, U, "auth", "qop=auth, auth-int")}));

INSTANTIATE_TEST_SUITE_P(
    Parameters, Challenge,
    ::testing::Values(
        // a realm that is not quoted is no realm directive
        ChallengeCase{"Digest realm=bare, nonce=\"n\"", fields(U, "n", U, U, U, "", "realm=bare")},
        // other directives keep their names as written; quoted values lose their quotes
        ChallengeCase{"Digest realm=\"r\", Charset=UTF-8, userhash=\"true\"",
                      fields("r", U, U, U, U, "", "Charset=UTF-8;userhash=true")},
        // another scheme: only the parameter map, the scheme not kept
        ChallengeCase{"Basic realm=\"WallyWorld\"", fields(U, U, U, U, U, "", "realm=WallyWorld")},
        ChallengeCase{"Bearer realm=\"r\", error=invalid_token",
                      fields(U, U, U, U, U, "", "realm=r;error=invalid_token")},
        // a scheme that only begins with Digest is another scheme
        ChallengeCase{"DigestX realm=\"r\"", fields(U, U, U, U, U, "", "realm=r")},
        // a second challenge after a comma ends the Digest list
        ChallengeCase{"Digest realm=\"a\", nonce=\"b\", Basic realm=\"c\"",
                      fields("a", "b", U, U, U, "", "")},
        // a domain list of URIs and paths is accepted and not kept
        ChallengeCase{
            "Digest realm=\"r\", domain=\"sip:ss1.example.com /path  http://example.com/x\", nonce=\"n\"",
            fields("r", "n", U, U, U, "", "")},
        // a directive that fails ends the list, the challenge keeps what came before
        ChallengeCase{"Digest realm=\"r\", nonce, opaque=\"o\"", fields("r", U, U, U, U, "", "")}));

TEST(ChallengeRejects, ValuesThatDoNotBeginWithAChallenge) {
    for (const char* text : {"", "\"Digest\" realm=\"r\"", " Digest realm=\"r\"", "Digest", "Digest,",
                             "Digest realm", "Digest \"x\"", "Digest  ,realm=\"r\"", "Basic"}) {
        EXPECT_THROW(Grammar::parse(u8(text), u8("WWW_Authenticate")), FormatError) << text;
        EXPECT_THROW(Grammar::parse(u8(text), u8("Proxy_Authenticate")), FormatError) << text;
    }
}

TEST(ChallengeRejects, DirectiveRulesOnTheirOwn) {
    // the literal names match in any case, their values keep the rules' forms
    EXPECT_EQ(Grammar::parse(u8("ALGORITHM=\"sha-256\""), u8("algorithm")).text(), u8("SHA-256"));
    EXPECT_EQ(Grammar::parse(u8("Stale=yes"), u8("stale")).text(), u8("yes"));
    EXPECT_EQ(Grammar::parse(u8("opaque=\"x\\\"y\""), u8("opaque")).text(), u8("x\"y"));
    const Value list = Grammar::parse(u8("auth-int"), u8("qop_value"));
    ASSERT_EQ(list.list().size(), 1u);
    EXPECT_EQ(list.list()[0].text(), u8("auth-int"));
    EXPECT_THROW(Grammar::parse(u8("realm=r"), u8("realm")), FormatError);
    EXPECT_THROW(Grammar::parse(u8("domain=\"\""), u8("domain")), FormatError);
    EXPECT_THROW(Grammar::parse(u8("qop=\"\""), u8("qop_options")), FormatError);
}

// The challenges that a Kamailio registrar and proxy really send (recorded from
// www_challenge and proxy_challenge with qop enabled).
TEST(KamailioChallenge, RecordedChallengesParse) {
    for (const char* file : {"www_authenticate.txt", "proxy_authenticate.txt"}) {
        QFile f(QStringLiteral(CALVORO_FIXTURES_DIR "/kamailio/") + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        const QString line = QString::fromUtf8(f.readAll()).trimmed();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        ASSERT_GT(colon, 0) << file;
        QString rule = line.left(colon).trimmed();
        rule.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (rule.compare(QLatin1String("WWW_Authenticate"), Qt::CaseInsensitive) == 0)
            rule = QStringLiteral("WWW_Authenticate");
        ASSERT_TRUE(rule == QLatin1String("WWW_Authenticate") || rule == QLatin1String("Proxy_Authenticate"))
            << file;
        const Value v = Grammar::parse(line.mid(colon + 1).trimmed(), rule);
        const ParsedData& d = *v.parsedData();
        EXPECT_EQ(orUnset(d.realm), "example.test") << file;
        ASSERT_TRUE(d.nonce.has_value()) << file;
        EXPECT_FALSE(d.nonce->isEmpty()) << file;
        EXPECT_FALSE(d.nonce->contains(QLatin1Char('"'))) << file;
        EXPECT_EQ(d.qop, QStringList{QStringLiteral("auth")}) << file;
        EXPECT_TRUE(d.auth_params.empty()) << file;
    }
}
