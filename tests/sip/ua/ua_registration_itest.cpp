// The user agent against a real Kamailio over WSS on loopback, digest
// authentication on: challenge, registration, refresh, a restart of the exchange,
// unregistration on stop, qop and short nonce lifetimes, a wrong password, and a
// log free of secrets.

#include "base/log.h"
#include "base/timer_service.h"
#include "sip/message/constants.h"
#include "sip/transport/web_socket.h"
#include "sip/ua/config.h"
#include "sip/ua/registrator.h"
#include "sip/ua/ua.h"
#include "sip/ua/ua_events.h"
#include "support/kamailio_fixture.h"
#include "support/printers.h"
#include "support/wait_until.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro::sip {
namespace {

using calvoro::testing::KamailioFixture;
using calvoro::testing::spinFor;
using calvoro::testing::waitUntil;

constexpr int kDeadline = 20000;

// The timers and the Kamailio fixture are declared before the agent, so they are built first and
// outlive it.
class UaRegistrationItest : public ::testing::Test {
protected:
    QtTimerService timers;
    KamailioFixture kamailio;
    std::unique_ptr<UA> ua;
    // Causes in order of arrival, one list for each event. The tests wait on the size of these
    // lists, and an entry is never removed during a test.
    std::vector<ErrorCause> registered, unregistered, failed, disconnects;
    int registerRequests = 0;

    // Reports through its result, because a gtest ASSERT can't be used in a function that returns
    // a value. The failure is recorded here, and the caller still has to wrap the call in
    // ASSERT_TRUE to end the test.
    bool startKamailio(const KamailioFixture::Options& options) {
        kamailio.setOptions(options);
        if (!kamailio.start()) {
            ADD_FAILURE() << kamailio.error().toStdString();
            return false;
        }
        kamailio.trustCa();
        return true;
    }

    // Call it only after startKamailio(), since the address and the socket settings come from the
    // running fixture. The account is a parameter so that a test can pass an altered copy, and
    // every call makes a new socket.
    Settings settingsFor(const KamailioFixture::Account& account) {
        Settings s;
        s.uri = QStringLiteral("sip:") + account.user + QLatin1Char('@') + kamailio.realm();
        s.password = account.password;
        s.transport_type = TransportType::WS;
        s.user_agent = QStringLiteral("Calvoro test");
        s.sockets = {std::make_shared<SIPUAWebSocket>(timers, kamailio.url(), kamailio.webSocketSettings())};
        return s;
    }

    // The handlers are attached before start(), so that no early event is missed.
    void startUa(const Settings& s) {
        ua = std::make_unique<UA>(timers, s);
        ua->on<EventRegistered>(this, [this](const EventRegistered& e) { registered.push_back(*e.cause); });
        ua->on<EventUnregister>(this, [this](const EventUnregister& e) { unregistered.push_back(*e.cause); });
        ua->on<EventRegistrationFailed>(
            this, [this](const EventRegistrationFailed& e) { failed.push_back(*e.cause); });
        ua->on<EventSocketDisconnected>(
            this, [this](const EventSocketDisconnected& e) { disconnects.push_back(*e.cause); });
        ua->start();
    }

    const KamailioFixture::Account& alice() const { return kamailio.accounts().at(0); }

    // The agent may be missing if an assertion ended the test before startUa(). The pause between
    // stop() and the reset gives work set off by stopping time to run while the agent still
    // exists.
    void TearDown() override {
        if (ua) ua->stop();
        spinFor(50);
        ua.reset();
    }
};

TEST_F(UaRegistrationItest, RegistersRefreshesAndUnregistersOnStop) {
    ASSERT_TRUE(startKamailio(KamailioFixture::Options::grantingExpiry(10)));
    startUa(settingsFor(alice()));
    // Waits for either outcome, so that a refused registration ends the wait at once and shows its
    // cause, instead of using up the whole deadline.
    ASSERT_TRUE(waitUntil([&] { return !registered.empty() || !failed.empty(); }, kDeadline))
        << kamailio.logTail().toStdString();
    ASSERT_TRUE(failed.empty()) << failed[0].toString().toStdString();
    EXPECT_EQ(registered[0].status_code, 200);
    EXPECT_TRUE(ua->registrator().registered());
    // Challenged once: REGISTER, then REGISTER with credentials.
    EXPECT_EQ(ua->registrator().cseq(), 2);

    // 10 s granted: the refresh goes 5 s later, and it emits no second event.
    ASSERT_TRUE(
        waitUntil([&] { return ua->registrator().cseq() >= 3 && !ua->registrator().registering(); }, 9000));
    EXPECT_EQ(registered.size(), 1u);
    EXPECT_TRUE(ua->registrator().refreshPending());
    EXPECT_TRUE(failed.empty());

    ua->stop();
    ASSERT_TRUE(waitUntil([&] { return !unregistered.empty(); }, kDeadline));
    // Status 200 shows that the registrar answered the unregistration, so the connection stayed
    // open long enough for it after stop().
    EXPECT_EQ(unregistered[0], ErrorCause(200, QStringLiteral("unregistered"), QStringLiteral("OK")));
    ASSERT_TRUE(waitUntil([&] { return !disconnects.empty(); }, kDeadline));
    EXPECT_EQ(*disconnects.back().cause, QStringLiteral("disconnect"));
    EXPECT_FALSE(ua->isConnected());
}

TEST_F(UaRegistrationItest, RegistersAgainAfterTheExchangeRestarts) {
    ASSERT_TRUE(startKamailio({}));
    Settings s = settingsFor(alice());
    // Both bounds are set low, so the agent retries soon after the exchange is back and the second
    // registration fits in the deadline.
    s.connection_recovery_min_interval = 1;
    s.connection_recovery_max_interval = 1;
    startUa(s);
    ASSERT_TRUE(waitUntil([&] { return !registered.empty(); }, kDeadline))
        << kamailio.logTail().toStdString();

    ASSERT_TRUE(kamailio.stop());
    ASSERT_TRUE(waitUntil([&] { return !unregistered.empty(); }, kDeadline));
    // Losing the connection ends the registration without any response, hence status 0 and an
    // empty reason, unlike the 200 after an orderly stop.
    EXPECT_EQ(unregistered[0], ErrorCause(0, QStringLiteral("unregistered"), QString()));
    EXPECT_EQ(ua->status(), UA::STATUS_NOT_READY);

    ASSERT_TRUE(kamailio.start()) << kamailio.error().toStdString();
    // Nothing in the test asks for this registration: the agent has to reconnect and register by
    // itself, and that gives a second event.
    ASSERT_TRUE(waitUntil([&] { return registered.size() == 2; }, kDeadline))
        << kamailio.logTail().toStdString();
    EXPECT_EQ(ua->status(), UA::STATUS_READY);
}

// One digest setup of the registrar. The name becomes part of the test's name, so it may hold only
// letters and digits.
struct DigestCase {
    const char* name;
    bool qop;
    int nonceLifetime;
};

class UaRegistrationDigestItest : public UaRegistrationItest,
                                  public ::testing::WithParamInterface<DigestCase> {};

// The CSeq shows how far the exchange has come: 1 is the first REGISTER, 2 the one with
// credentials, 3 the refresh and 4 its repeat after the new challenge. Waiting for 4 therefore
// proves that the refresh was challenged.
TEST_P(UaRegistrationDigestItest, RegistersAndRefreshes) {
    KamailioFixture::Options options = KamailioFixture::Options::grantingExpiry(10);
    options.qopAuth = GetParam().qop;
    options.nonceLifetime = GetParam().nonceLifetime;
    ASSERT_TRUE(startKamailio(options));
    startUa(settingsFor(alice()));
    ASSERT_TRUE(waitUntil([&] { return !registered.empty() || !failed.empty(); }, kDeadline));
    ASSERT_TRUE(failed.empty()) << failed[0].toString().toStdString();
    // The refresh is challenged anew (a fresh nonce) and still succeeds with the HA1.
    ASSERT_TRUE(
        waitUntil([&] { return ua->registrator().cseq() >= 4 && !ua->registrator().registering(); }, 9000));
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(ua->registrator().registered());
    // The plain password is gone from the configuration by now, so the refresh could not have
    // relied on it.
    EXPECT_FALSE(ua->configuration().password.has_value());
}

INSTANTIATE_TEST_SUITE_P(Digest, UaRegistrationDigestItest,
                         ::testing::Values(DigestCase{"QopAuth", true, 300},
                                           DigestCase{"ShortNonce", true, 2}, DigestCase{"NoQop", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UaRegistrationItest, AWrongPasswordIsAnAuthenticationFailure) {
    ASSERT_TRUE(startKamailio({}));
    // A copy is altered, so the fixture's own account keeps the password Kamailio knows.
    KamailioFixture::Account wrong = alice();
    wrong.password += QStringLiteral("x");
    startUa(settingsFor(wrong));
    ASSERT_TRUE(waitUntil([&] { return !failed.empty(); }, kDeadline)) << kamailio.logTail().toStdString();
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(*failed[0].cause, QStringLiteral("Authentication Error"));
    // The registrar may refuse with a repeated challenge or with a plain 403; the cause reported
    // to the application is the same for both.
    EXPECT_TRUE(failed[0].status_code == 401 || failed[0].status_code == 403)
        << failed[0].toString().toStdString();
}

TEST_F(UaRegistrationItest, TheLogOfAWholeRegistrationHoldsNoSecret) {
    ASSERT_TRUE(startKamailio(KamailioFixture::Options::grantingExpiry(10)));
    // Starts before the agent is built, so its construction and its first messages are captured as
    // well.
    LogCapture capture;
    const Settings s = settingsFor(alice());
    // MD5 over user:realm:password in hex. Whoever holds it can answer challenges for this realm
    // without the password, so it counts as a secret too.
    const QString ha1 =
        QString::fromLatin1(QCryptographicHash::hash((alice().user + QLatin1Char(':') + kamailio.realm() +
                                                      QLatin1Char(':') + alice().password)
                                                         .toUtf8(),
                                                     QCryptographicHash::Md5)
                                .toHex());
    startUa(s);
    ASSERT_TRUE(waitUntil([&] { return !registered.empty(); }, kDeadline));
    ua->stop();
    // The log is read only after the disconnect, so that it also covers the unregistration.
    ASSERT_TRUE(waitUntil([&] { return !disconnects.empty(); }, kDeadline));
    const QString log = capture.text();
    // Guards the loop below, which an empty log would pass without proving anything.
    EXPECT_TRUE(log.contains(QLatin1String("REGISTER"))) << "the SIP texts are logged at debug level";
    for (const QString& secret : {alice().password, ha1, kamailio.bearerToken(), kamailio.appToken()})
        EXPECT_FALSE(log.contains(secret));
}

} // namespace
} // namespace calvoro::sip
