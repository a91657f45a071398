// The registrars the agent's registration tests run against, proven with sipp as the
// client. The Kamailio fixture, over its plain TCP listener: what a registering
// client meets with the fixture's options (the expiry granted, qop, a nonce that
// runs out, a wrong password, a too brief expiry). The scripted sipp registrar
// (registrar_423.xml): that it refuses wrong credentials and a wrong expiry, so
// that an agent passing it has really followed each step.

#include "support/kamailio_fixture.h"
#include "support/sipp_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace {

using calvoro::testing::KamailioFixture;
using calvoro::testing::SippFixture;

constexpr int kDeadline = 20000;

QString passwordOf(const KamailioFixture& kamailio, const QString& user) {
    for (const auto& account : kamailio.accounts())
        if (account.user == user) return account.password;
    return {};
}

// The value of the first `name` header of a message ("" when it has none).
QString header(const SippFixture::Message& message, const QString& name) {
    const QRegularExpression line(
        QStringLiteral("^") + QRegularExpression::escape(name) + QStringLiteral("[ \\t]*:[ \\t]*(.*?)\\r?$"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return line.match(message.text).captured(1);
}

// The responses sipp received, in order.
QList<SippFixture::Message> responses(const SippFixture& sipp) {
    QList<SippFixture::Message> out;
    for (const auto& m : sipp.messages())
        if (m.received && m.startLine().startsWith(QLatin1String("SIP/2.0 "))) out.append(m);
    return out;
}

int statusOf(const SippFixture::Message& response) {
    return response.startLine().section(QLatin1Char(' '), 1, 1).toInt();
}

// A digest parameter of a challenge or credentials value, without its quotes.
QString digestParam(const QString& value, const QString& name) {
    const QRegularExpression param(QStringLiteral("[ ,]") + name + QStringLiteral("=\"?([^\",]*)\"?"),
                                   QRegularExpression::CaseInsensitiveOption);
    return param.match(QLatin1Char(' ') + value.section(QLatin1Char(' '), 1)).captured(1);
}

class KamailioRegistrarItest : public ::testing::Test {
protected:
    void startKamailio(const KamailioFixture::Options& options) {
        kamailio.setOptions(options);
        ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
        ASSERT_NE(kamailio.tcpPort(), 0);
    }

    // Plays `scenario` as alice against the TCP listener and waits until sipp ends
    // (its exit code is 0 when the call went as the scenario says).
    std::unique_ptr<SippFixture> play(const QString& scenario, const QString& password, int expires,
                                      int pauseMs = 0) {
        auto sipp = std::make_unique<SippFixture>(scenario, 30);
        sipp->setRemote(QStringLiteral("127.0.0.1"), kamailio.tcpPort());
        sipp->setAuthentication(QStringLiteral("alice"), password);
        sipp->setKey(QStringLiteral("user"), QStringLiteral("alice"));
        sipp->setKey(QStringLiteral("domain"), kamailio.realm());
        sipp->setKey(QStringLiteral("expires"), QString::number(expires));
        if (pauseMs > 0) sipp->setDefaultPauseMs(pauseMs);
        EXPECT_TRUE(sipp->start()) << sipp->error().toStdString();
        EXPECT_TRUE(sipp->waitForExit(kDeadline)) << sipp->diagnostics().toStdString();
        return sipp;
    }

    std::string failureText(const SippFixture& sipp) const {
        return (sipp.diagnostics() + QStringLiteral("\n--- kamailio\n") + kamailio.logTail(30)).toStdString();
    }

    KamailioFixture kamailio;
};

// One authenticated REGISTER per case: the options, what alice asks for and with
// which password, and the final answer the registrar must give.
struct RegisterCase {
    const char* name;
    KamailioFixture::Options options;
    bool rightPassword;
    int requestedExpires;
    int finalStatus;
    int grantedExpires; // in the 200's Contact
    int minExpires;     // in the 423's Min-Expires
};

KamailioFixture::Options withQop(KamailioFixture::Options o) {
    o.qopAuth = true;
    return o;
}

KamailioFixture::Options briefRefused(int minimum) {
    KamailioFixture::Options o;
    o.minExpires = minimum;
    o.rejectBriefExpiries = true;
    return o;
}

KamailioFixture::Options briefRaised(int minimum) {
    KamailioFixture::Options o;
    o.minExpires = minimum;
    return o;
}

class KamailioRegisterCaseItest : public KamailioRegistrarItest,
                                  public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(KamailioRegisterCaseItest, TheAuthenticatedRegisterGetsTheAnswerTheOptionsSay) {
    const RegisterCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startKamailio(c.options));
    const QString password =
        c.rightPassword ? passwordOf(kamailio, QStringLiteral("alice")) : QStringLiteral("wrong1");
    const auto sipp = play(QStringLiteral("uac_register.xml"), password, c.requestedExpires);
    ASSERT_EQ(sipp->exitCode(), 0) << failureText(*sipp);

    const auto answers = responses(*sipp);
    ASSERT_EQ(answers.size(), 2) << failureText(*sipp);

    // The challenge offers qop="auth" exactly when the options say so.
    ASSERT_EQ(statusOf(answers[0]), 401);
    const QString challenge = header(answers[0], QStringLiteral("WWW-Authenticate"));
    EXPECT_TRUE(challenge.startsWith(QLatin1String("Digest "))) << challenge.toStdString();
    EXPECT_EQ(digestParam(challenge, QStringLiteral("realm")), kamailio.realm());
    EXPECT_FALSE(digestParam(challenge, QStringLiteral("nonce")).isEmpty()) << challenge.toStdString();
    if (c.options.qopAuth)
        EXPECT_TRUE(challenge.contains(QLatin1String("qop=\"auth\""))) << challenge.toStdString();
    else
        EXPECT_FALSE(challenge.contains(QLatin1String("qop"))) << challenge.toStdString();
    EXPECT_FALSE(challenge.contains(QLatin1String("stale"))) << challenge.toStdString();

    const auto& final = answers[1];
    ASSERT_EQ(statusOf(final), c.finalStatus) << failureText(*sipp);
    if (c.finalStatus == 200) {
        const QRegularExpression granted(QStringLiteral(";expires=(\\d+)"));
        EXPECT_EQ(granted.match(header(final, QStringLiteral("Contact"))).captured(1).toInt(),
                  c.grantedExpires)
            << final.text.toStdString();
    } else if (c.finalStatus == 423) {
        EXPECT_EQ(header(final, QStringLiteral("Min-Expires")).toInt(), c.minExpires)
            << final.text.toStdString();
    } else if (c.finalStatus == 401) {
        // A wrong password is met with a fresh challenge, never a stale one.
        EXPECT_FALSE(header(final, QStringLiteral("WWW-Authenticate")).contains(QLatin1String("stale")))
            << final.text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, KamailioRegisterCaseItest,
    ::testing::Values(
        RegisterCase{"Granted10s", KamailioFixture::Options::grantingExpiry(10), true, 600, 200, 10, 0},
        RegisterCase{"Granted10sWithQop", withQop(KamailioFixture::Options::grantingExpiry(10)), true, 600,
                     200, 10, 0},
        RegisterCase{"BriefRaisedToTheGrant", KamailioFixture::Options::grantingExpiry(10), true, 3, 200, 10,
                     0},
        RegisterCase{"BriefRaisedToTheFloor", briefRaised(30), true, 5, 200, 30, 0},
        RegisterCase{"BriefRefusedWith423", briefRefused(30), true, 5, 423, 0, 30},
        RegisterCase{"WrongPassword", KamailioFixture::Options::grantingExpiry(10), false, 600, 401, 0, 0},
        RegisterCase{"WrongPasswordWithQop", withQop(KamailioFixture::Options::grantingExpiry(10)), false,
                     600, 401, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Credentials on a nonce older than the lifetime get a new challenge with
// stale=true; credentials on the new nonce then register again. With and without
// qop.
class KamailioStaleNonceItest : public KamailioRegistrarItest, public ::testing::WithParamInterface<bool> {};

TEST_P(KamailioStaleNonceItest, AnOldNonceIsChallengedAsStale) {
    KamailioFixture::Options options = KamailioFixture::Options::grantingExpiry(10);
    options.nonceLifetime = 2;
    options.qopAuth = GetParam();
    ASSERT_NO_FATAL_FAILURE(startKamailio(options));
    // Past the lifetime, with a margin for the whole seconds the lifetime is counted in.
    const auto sipp =
        play(QStringLiteral("uac_register_stale.xml"), passwordOf(kamailio, QStringLiteral("alice")), 600,
             options.nonceLifetime * 1000 + 1500);
    ASSERT_EQ(sipp->exitCode(), 0) << failureText(*sipp);

    const auto answers = responses(*sipp);
    ASSERT_EQ(answers.size(), 4) << failureText(*sipp);
    const QList<int> statuses = {statusOf(answers[0]), statusOf(answers[1]), statusOf(answers[2]),
                                 statusOf(answers[3])};
    EXPECT_EQ(statuses, (QList<int>{401, 200, 401, 200}));
    const QString first = header(answers[0], QStringLiteral("WWW-Authenticate"));
    const QString again = header(answers[2], QStringLiteral("WWW-Authenticate"));
    EXPECT_FALSE(first.contains(QLatin1String("stale"))) << first.toStdString();
    EXPECT_EQ(digestParam(again, QStringLiteral("stale")).toLower(), QStringLiteral("true"))
        << again.toStdString();
    EXPECT_NE(digestParam(again, QStringLiteral("nonce")), digestParam(first, QStringLiteral("nonce")));
    EXPECT_EQ(again.contains(QLatin1String("qop=\"auth\"")), GetParam()) << again.toStdString();

    // The stale REGISTER really did carry the first nonce.
    QList<SippFixture::Message> registers;
    for (const auto& m : sipp->messages())
        if (!m.received && m.startLine().startsWith(QLatin1String("REGISTER "))) registers.append(m);
    ASSERT_EQ(registers.size(), 4);
    EXPECT_EQ(digestParam(header(registers[2], QStringLiteral("Authorization")), QStringLiteral("nonce")),
              digestParam(first, QStringLiteral("nonce")));
}

INSTANTIATE_TEST_SUITE_P(Qop, KamailioStaleNonceItest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "QopAuth" : "NoQop"); });

// The options are read by every start: a restart with other options serves them on
// the same ports.
TEST_F(KamailioRegistrarItest, ARestartTakesNewOptionsOnTheSamePorts) {
    ASSERT_NO_FATAL_FAILURE(startKamailio(KamailioFixture::Options::grantingExpiry(10)));
    const quint16 wss = kamailio.port();
    const quint16 tcp = kamailio.tcpPort();
    ASSERT_TRUE(kamailio.stop());
    ASSERT_NO_FATAL_FAILURE(startKamailio(KamailioFixture::Options::grantingExpiry(20)));
    EXPECT_EQ(kamailio.port(), wss);
    EXPECT_EQ(kamailio.tcpPort(), tcp);

    const auto sipp =
        play(QStringLiteral("uac_register.xml"), passwordOf(kamailio, QStringLiteral("alice")), 600);
    ASSERT_EQ(sipp->exitCode(), 0) << failureText(*sipp);
    const auto answers = responses(*sipp);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(header(answers[1], QStringLiteral("Contact")).contains(QLatin1String(";expires=20")))
        << answers[1].text.toStdString();
}

// The scripted registrar, against a stand-in for the agent. `expires`: what the
// stand-in asks for after the 423 (120 is right); `password`: what it answers the
// challenge with.
struct ScriptedCase {
    const char* name;
    bool rightPassword;
    int expires;
    bool passes;
};

class ScriptedRegistrarItest : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedRegistrarItest, PassesOnlyAClientThatFollowsEachStep) {
    const ScriptedCase& c = GetParam();
    const QString password =
        QStringLiteral("pw-") + QString::number(QRandomGenerator::system()->generate(), 36);
    SippFixture registrar(QStringLiteral("registrar_423.xml"), 20);
    registrar.setKey(QStringLiteral("user"), QStringLiteral("alice"));
    registrar.setKey(QStringLiteral("password"), password);
    ASSERT_TRUE(registrar.start()) << registrar.error().toStdString();

    SippFixture agent(QStringLiteral("uac_register_423_peer.xml"), 20);
    agent.setRemote(QStringLiteral("127.0.0.1"), registrar.port());
    agent.setAuthentication(QStringLiteral("alice"), c.rightPassword ? password : QStringLiteral("wrong1"));
    agent.setKey(QStringLiteral("user"), QStringLiteral("alice"));
    agent.setKey(QStringLiteral("domain"), QStringLiteral("calvoro.test"));
    agent.setKey(QStringLiteral("expires"), QString::number(c.expires));
    ASSERT_TRUE(agent.start()) << agent.error().toStdString();

    ASSERT_TRUE(registrar.waitForExit(kDeadline)) << registrar.diagnostics().toStdString();
    const std::string why =
        registrar.diagnostics().toStdString() + "\n--- agent\n" + agent.diagnostics().toStdString();
    // What the registrar sent, each with the method its CSeq names (sipp itself
    // answers a BYE the stand-in sends when it gives up).
    QStringList sent;
    for (const auto& m : registrar.messages())
        if (!m.received)
            sent.append(m.startLine() + QStringLiteral(" / ") + header(m, QStringLiteral("CSeq")));
    if (c.passes) {
        EXPECT_EQ(registrar.exitCode(), 0) << why;
        EXPECT_EQ(sent,
                  (QStringList{QStringLiteral("SIP/2.0 401 Unauthorized / 1 REGISTER"),
                               QStringLiteral("SIP/2.0 423 Interval Too Brief / 2 REGISTER"),
                               QStringLiteral("SIP/2.0 200 OK / 3 REGISTER"),
                               QStringLiteral(
                                   "OPTIONS sip:k3x9r2@q7d0a1w5.invalid;transport=tcp SIP/2.0 / 1 OPTIONS")}))
            << why;
        // The 200 grants 130 s to the agent's own contact, once.
        const auto ok =
            std::find_if(registrar.messages().cbegin(), registrar.messages().cend(), [](const auto& m) {
                return !m.received && m.startLine().startsWith(QLatin1String("SIP/2.0 200"));
            });
        ASSERT_NE(ok, registrar.messages().cend());
        EXPECT_EQ(header(*ok, QStringLiteral("Contact")),
                  QStringLiteral("<sip:k3x9r2@q7d0a1w5.invalid;transport=tcp>;expires=130"));
        EXPECT_EQ(header(*ok, QStringLiteral("Expires")), QStringLiteral("130"));
    } else {
        EXPECT_NE(registrar.exitCode(), 0) << why;
        // Refused at the step that was wrong: credentials with 403, an expiry by
        // failing at once; no 200 to a REGISTER either way.
        EXPECT_FALSE(sent.contains(QStringLiteral("SIP/2.0 200 OK / 3 REGISTER"))) << why;
        EXPECT_EQ(sent.contains(QStringLiteral("SIP/2.0 403 Forbidden / 2 REGISTER")), !c.rightPassword)
            << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, ScriptedRegistrarItest,
                         ::testing::Values(ScriptedCase{"FollowsEachStep", true, 120, true},
                                           ScriptedCase{"WrongPassword", false, 120, false},
                                           ScriptedCase{"IgnoresMinExpires", true, 600, false},
                                           ScriptedCase{"BelowMinExpires", true, 60, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
