// The user agent over TCP against sipp playing a registrar: one that challenges,
// then asks for a longer expiry, then grants one and sends an OPTIONS over the same
// connection; and one whose nonce goes stale between challenge and answer.

#include "base/timer_service.h"
#include "sip/transport/tcp_socket.h"
#include "sip/ua/config.h"
#include "sip/ua/registrator.h"
#include "sip/ua/ua.h"
#include "sip/ua/ua_events.h"
#include "support/printers.h"
#include "support/sipp_fixture.h"
#include "support/wait_until.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro::sip {
namespace {

using calvoro::testing::SippFixture;

constexpr int kDeadline = 20000;

class UaSippRegistrarItest : public ::testing::Test {
protected:
    QtTimerService timers;
    const QString password =
        QStringLiteral("tcp-Pa55-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    std::unique_ptr<SippFixture> registrar;
    std::unique_ptr<UA> ua;
    std::vector<ErrorCause> registered, failed;
    int optionsHeard = 0;

    // Starts sipp with the scenario and the agent against it, then waits until sipp
    // has played the whole scenario.
    // `expires` is the expiry the agent asks for first.
    void run(const QString& scenario, qint64 expires = 600) {
        registrar = std::make_unique<SippFixture>(scenario);
        registrar->setKey(QStringLiteral("user"), QStringLiteral("alice"));
        registrar->setKey(QStringLiteral("password"), password);
        ASSERT_TRUE(registrar->start()) << registrar->error().toStdString();

        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = password;
        s.register_expires = expires;
        s.transport_type = TransportType::TCP;
        s.sockets = {std::make_shared<SIPUATcpSocket>(timers, QStringLiteral("127.0.0.1"),
                                                      QString::number(registrar->port()))};
        ua = std::make_unique<UA>(timers, s);
        ua->on<EventRegistered>(this, [this](const EventRegistered& e) { registered.push_back(*e.cause); });
        ua->on<EventRegistrationFailed>(
            this, [this](const EventRegistrationFailed& e) { failed.push_back(*e.cause); });
        ua->on<EventNewOptions>(this, [this](const EventNewOptions&) { ++optionsHeard; });
        ua->start();

        ASSERT_TRUE(registrar->waitForExit(kDeadline)) << registrar->diagnostics().toStdString();
        EXPECT_EQ(registrar->exitCode(), 0) << registrar->diagnostics().toStdString();
    }

    void TearDown() override {
        if (ua) ua->stop();
    }
};

TEST_F(UaSippRegistrarItest, FollowsChallengeIntervalTooBriefAndGrantedExpiryThenAnswersOptions) {
    // Below the registrar's Min-Expires of 120, so that its 423 is one to follow.
    run(QStringLiteral("registrar_423.xml"), 60);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(ua->registrator().expires(), 120);
    EXPECT_EQ(optionsHeard, 1);

    // What the agent sent, in order: three REGISTERs and the 200 to the OPTIONS.
    QStringList sent;
    for (const auto& message : registrar->messages())
        if (message.received) sent << message.startLine();
    ASSERT_EQ(sent.size(), 4) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(sent[0].startsWith(QLatin1String("REGISTER sip:calvoro.test")));
    EXPECT_EQ(sent[3], QStringLiteral("SIP/2.0 200 OK"));
}

// The scenario checks nc 00000001, then nc 00000002 with the new nonce.
TEST_F(UaSippRegistrarItest, AnswersAStaleNonceOnceMore) {
    run(QStringLiteral("registrar_stale.xml"));
    EXPECT_EQ(registered.size(), 1u);
    EXPECT_TRUE(failed.empty());
}

} // namespace
} // namespace calvoro::sip
