// The user agent over TCP against sipp playing a registrar that challenges, then
// asks for a longer expiry, then grants one and sends an OPTIONS over the same
// connection.

#include "sip/config.h"
#include "sip/event_manager/ua_events.h"
#include "sip/registrator.h"
#include "sip/timers.h"
#include "sip/transports/tcp_socket.h"
#include "sip/ua.h"
#include "support/printers.h"
#include "support/sipp_fixture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace calvoro::sip {
namespace {

using calvoro::testing::SippFixture;
using calvoro::testing::waitUntil;

constexpr int kDeadline = 20000;

TEST(UaSippRegistrarItest, FollowsChallengeIntervalTooBriefAndGrantedExpiryThenAnswersOptions) {
    // The clock reading makes the password differ from run to run. The same value goes to sipp as
    // a key and to the agent in its settings, so both ends compute the digest from one secret.
    const QString password = QStringLiteral("tcp-Pa55-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    SippFixture registrar(QStringLiteral("registrar_423.xml"));
    registrar.setKey(QStringLiteral("user"), QStringLiteral("alice"));
    registrar.setKey(QStringLiteral("password"), password);
    // sipp has to be up before the socket below is built, because the socket takes its port from
    // registrar.port().
    ASSERT_TRUE(registrar.start()) << registrar.error().toStdString();

    QtTimerService timers;
    Settings s;
    s.uri = QStringLiteral("sip:alice@calvoro.test");
    s.password = password;
    s.transport_type = TransportType::TCP;
    s.sockets = {std::make_shared<SIPUATcpSocket>(timers, QStringLiteral("127.0.0.1"),
                                                  QString::number(registrar.port()))};
    UA ua(timers, s);
    std::vector<ErrorCause> registered, failed;
    int optionsHeard = 0;
    // The listeners are attached before start(), so nothing of the first registration can be
    // missed. Each dereferences the cause, so a successful registration must carry one too.
    ua.on<EventRegistered>(&registered, [&](const EventRegistered& e) { registered.push_back(*e.cause); });
    ua.on<EventRegistrationFailed>(&failed, [&](const EventRegistrationFailed& e) { failed.push_back(*e.cause); });
    ua.on<EventNewOptions>(&optionsHeard, [&](const EventNewOptions&) { ++optionsHeard; });
    ua.start();

    ASSERT_TRUE(registrar.waitForExit(kDeadline)) << registrar.diagnostics().toStdString();
    EXPECT_EQ(registrar.exitCode(), 0) << registrar.diagnostics().toStdString();
    // Three REGISTERs lead to a single registered event: the challenge and the refused expiry are
    // dealt with inside the agent and reach neither listener as a failure.
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(ua.registrator().expires(), 120);
    EXPECT_EQ(optionsHeard, 1);

    // What the agent sent, in order: three REGISTERs and the 200 to the OPTIONS.
    QStringList sent;
    // The received flag is from sipp's side, so it picks out what the agent wrote.
    for (const auto& message : registrar.messages())
        if (message.received) sent << message.startLine();
    // This has to be an ASSERT, since sent[0] and sent[3] are indexed next. The list is taken
    // before ua.stop(), so nothing that stopping sends is counted.
    ASSERT_EQ(sent.size(), 4) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(sent[0].startsWith(QLatin1String("REGISTER sip:calvoro.test")));
    EXPECT_EQ(sent[3], QStringLiteral("SIP/2.0 200 OK"));
    ua.stop();
}

} // namespace
} // namespace calvoro::sip
