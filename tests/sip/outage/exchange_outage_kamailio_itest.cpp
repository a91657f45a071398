// Two agents on a Kamailio of the test's own while the exchange fails under them: a
// stall longer than a registration refresh's transaction (every Kamailio process
// stopped with SIGSTOP, its connections left open), after which the agents register
// again within the backoff's bound and can be called; and a restart that makes a
// call's session refreshes fail, after which both ends close the call with a BYE at
// the end of the session interval. Each wait is bounded by the rule it checks.
// Most of their two minutes is the product's own timers running out, and what they
// check is signalling, not sound: they run beside other tests rather than alone as
// the media tests do.

#include "sip/rtc_session/rtc_session.h"
#include "sip/transaction/transaction_base.h"
#include "sip/ua/ua.h"
#include "support/agent_harness.h"
#include "support/printers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMultiMap>

#include <csignal>
#include <iostream>
#include <sys/types.h>

namespace calvoro::testing {
namespace {

using namespace calvoro::sip;

// Set-up, call set-up and media on a loaded machine.
constexpr int kDeadline = 30000;
// What a message's way through the exchange and back may take beyond a rule's bound
// on a loaded machine (a REGISTER with its challenge, a BYE).
constexpr int kAllowanceMs = 5000;

// The process `root` and all its descendants, read from /proc.
QList<pid_t> processTree(pid_t root) {
    QMultiMap<pid_t, pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) children.insert(pid_t(fields.at(1).toInt()), pid);
    }
    QList<pid_t> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.values(tree.at(i));
    return tree;
}

// The exchange stopped dead (SIGSTOP to each of its processes) while it lives: its
// sockets stay open and take what is sent, and nothing answers. Thawed at the end.
class Stall {
public:
    explicit Stall(pid_t root) : _processes(processTree(root)) {
        for (pid_t pid : _processes)
            ::kill(pid, SIGSTOP);
    }
    ~Stall() { thaw(); }
    Stall(const Stall&) = delete;
    Stall& operator=(const Stall&) = delete;
    void thaw() {
        for (pid_t pid : _processes)
            ::kill(pid, SIGCONT);
        _processes.clear();
    }
    qsizetype size() const { return _processes.size(); }

private:
    QList<pid_t> _processes;
};

class ExchangeOutageKamailio : public ::testing::Test {
protected:
    std::unique_ptr<AgentHarness> harness;

    void TearDown() override {
        if (harness) {
            EXPECT_TRUE(harness->stopAgents()) << harness->error().toStdString();
        }
        harness.reset();
        EXPECT_EQ(platform::WebRtcEngine::livePipelines(), 0);
    }

    void startAgents(const KamailioFixture::Options& options,
                     const std::function<void(Settings&)>& adjust = {}) {
        harness = std::make_unique<AgentHarness>(options);
        ASSERT_TRUE(harness->start()) << harness->error().toStdString();
        harness->addAgent(0, adjust);
        harness->addAgent(1, adjust);
        ASSERT_TRUE(harness->waitRegistered(kDeadline)) << harness->error().toStdString();
    }

    HarnessAgent& alice() { return *harness->agents().at(0); }
    HarnessAgent& bob() { return *harness->agents().at(1); }
    std::string context() { return harness->kamailio().logTail(30).toStdString(); }

    // `from` calls `to` with `options`; `to` answers as soon as its session rings. Both
    // records once both sides are confirmed.
    std::pair<HarnessCall*, HarnessCall*> connect(HarnessAgent& from, HarnessAgent& to,
                                                  const CallOptions& options) {
        const std::size_t before = to.calls.size();
        sip::call(from.ua(), QStringLiteral("sip:") + to.user() + QLatin1Char('@') + harness->realm(),
                  options);
        EXPECT_TRUE(waitUntil([&] { return to.calls.size() > before; }, kDeadline)) << context();
        if (to.calls.size() <= before) return {nullptr, nullptr};
        HarnessCall* incoming = to.calls.back().get();
        HarnessCall* outgoing = from.calls.back().get();
        if (const std::shared_ptr<RTCSession> session = incoming->session.lock())
            session->answer(HarnessAgent::callOptions());
        EXPECT_TRUE(waitUntil(
            [&] {
                return outgoing->has(QStringLiteral("confirmed")) &&
                       incoming->has(QStringLiteral("confirmed"));
            },
            kDeadline))
            << "caller " << outgoing->events.join(QLatin1Char(',')).toStdString() << "; callee "
            << incoming->events.join(QLatin1Char(',')).toStdString() << "\n"
            << context();
        return {outgoing, incoming};
    }

    // Each Kamailio log line of a request of `method` in the log's part after `from`.
    QStringList requestsLogged(const QString& method, qsizetype from = 0) const {
        QStringList out;
        const QString tag = QStringLiteral("request ") + method + QLatin1Char(' ');
        for (const QString& line : harness->kamailio().log().mid(from).split(QLatin1Char('\n')))
            if (line.contains(tag)) out << line;
        return out;
    }
};

// The registrar grants 10 s, so each agent refreshes 5 s after it registered; the
// exchange stalls from just after the registrations until that refresh has timed out
// (Timer F, 64 * T1, with T1 lowered to 100 ms: 6.4 s): both agents hear 408 and the
// end of their registration, once.
// Once the exchange answers again, each registers anew within the backoff's bound
// (at most twice the retry base after a first failure), and a call to either goes
// through.
TEST_F(ExchangeOutageKamailio,
       AfterAStallLongerThanTheRefreshTransactionTheAgentsRegisterAgainAndCanBeCalled) {
    constexpr int kGrantS = 10;
    constexpr int kRetryBaseS = 2;
    constexpr int kT1Ms = 100;
    constexpr int kTimerF = transaction_timers::longTimer(kT1Ms);
    startAgents(KamailioFixture::Options::grantingExpiry(kGrantS), [](Settings& s) {
        s.registration_retry_base_time = kRetryBaseS;
        s.t1_ms = kT1Ms;
    });
    if (HasFatalFailure()) return;

    QElapsedTimer stalled;
    Stall stall(pid_t(harness->kamailio().pid()));
    stalled.start();
    ASSERT_GT(stall.size(), 1) << "Kamailio's children were not found";

    const auto failedBoth = [&] {
        return !alice().registrationFailures.empty() && !bob().registrationFailures.empty();
    };
    ASSERT_TRUE(waitUntil(failedBoth, (kGrantS - 5) * 1000 + kTimerF + kAllowanceMs))
        << "after " << stalled.elapsed() << " ms: alice " << alice().registrationFailures.size() << ", bob "
        << bob().registrationFailures.size() << " failures";
    // The refresh had its transaction's whole time: no earlier end.
    EXPECT_GE(stalled.elapsed(), kTimerF);
    stall.thaw();
    QElapsedTimer thawed;
    thawed.start();
    const qint64 stallMs = stalled.elapsed();

    for (HarnessAgent* agent : {&alice(), &bob()}) {
        ASSERT_EQ(agent->registrationFailures.size(), 1u) << agent->user().toStdString();
        EXPECT_EQ(agent->registrationFailures.front().status_code, 408) << agent->user().toStdString();
        EXPECT_EQ(agent->unregistrations.size(), 1u) << agent->user().toStdString();
        EXPECT_FALSE(agent->registered()) << agent->user().toStdString();
    }

    // The first retry comes within twice the base after the failure.
    const auto registeredBoth = [&] { return alice().registered() && bob().registered(); };
    ASSERT_TRUE(waitUntil(registeredBoth, 2 * kRetryBaseS * 1000 + kAllowanceMs))
        << "after " << thawed.elapsed() << " ms\n"
        << context();
    for (HarnessAgent* agent : {&alice(), &bob()}) {
        EXPECT_EQ(agent->registrations.size(), 2u) << agent->user().toStdString();
        EXPECT_EQ(agent->registrationFailures.size(), 1u) << agent->user().toStdString();
        EXPECT_EQ(agent->unregistrations.size(), 1u) << agent->user().toStdString();
    }
    std::cout << "stall " << stallMs << " ms, registered again " << thawed.elapsed() << " ms after\n";

    // bob reaches alice again (before the stall's end the exchange had her binding expire).
    const auto [outgoing, incoming] = connect(bob(), alice(), HarnessAgent::callOptions());
    ASSERT_TRUE(outgoing && incoming);
    incoming->session.lock()->terminate();
    EXPECT_TRUE(waitUntil([&] { return outgoing->over() && incoming->over(); }, kDeadline)) << context();
}

// A call with a 60 s session interval (the shortest the agents take); bob, who
// answers, refreshes it. The exchange restarts: the agents reconnect and register
// anew, but the dialog's route names connections that are gone, so bob's refreshes
// are refused. The refused refreshes do not end the call; the interval's end does,
// on both sides, each with a BYE: bob's at the interval, alice's at her 1.1 times
// the interval of waiting for a refresh.
TEST_F(ExchangeOutageKamailio, AfterARestartThatMakesRefreshesFailBothEndsCloseTheCallWithinTheInterval) {
    startAgents({});
    if (HasFatalFailure()) return;

    constexpr int kIntervalS = 60;
    CallOptions options = HarnessAgent::callOptions();
    options.sessionTimersExpires = kIntervalS;
    const auto [outgoing, incoming] = connect(alice(), bob(), options);
    ASSERT_TRUE(outgoing && incoming);
    QElapsedTimer confirmed;
    confirmed.start();

    ASSERT_TRUE(harness->kamailio().stop());
    const qsizetype restartedAt = harness->kamailio().log().size();
    ASSERT_TRUE(harness->kamailio().start()) << harness->kamailio().error().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return alice().registrations.size() == 2 && bob().registrations.size() == 2; }, kDeadline))
        << context();

    qint64 bobEnded = -1;
    qint64 aliceEnded = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (bobEnded < 0 && incoming->over()) bobEnded = confirmed.elapsed();
            if (aliceEnded < 0 && outgoing->over()) aliceEnded = confirmed.elapsed();
            return bobEnded >= 0 && aliceEnded >= 0;
        },
        kIntervalS * 1100 + kAllowanceMs))
        << "after " << confirmed.elapsed() << " ms: alice "
        << outgoing->events.join(QLatin1Char(',')).toStdString() << "; bob "
        << incoming->events.join(QLatin1Char(',')).toStdString() << "\n"
        << context();
    std::cout << "bob ended " << bobEnded << " ms, alice " << aliceEnded
              << " ms after the call was confirmed\n";

    // bob refreshed at half the interval and again at three quarters, refused both times,
    // and the call went on until the interval's end.
    EXPECT_GE(requestsLogged(QStringLiteral("UPDATE"), restartedAt).size(), 2) << context();
    EXPECT_GE(bobEnded, kIntervalS * 1000 - kAllowanceMs);
    EXPECT_LE(bobEnded, kIntervalS * 1000 + kAllowanceMs);
    EXPECT_LE(aliceEnded, kIntervalS * 1100 + kAllowanceMs);
    for (HarnessCall* call : {outgoing, incoming}) {
        EXPECT_TRUE(call->has(QStringLiteral("ended"))) << call->events.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(call->originator, QStringLiteral("local"));
        ASSERT_TRUE(call->cause);
        EXPECT_EQ(call->cause->status_code, 408);
    }
    // Each end's BYE reached the exchange (which logs it a moment after the end was told).
    EXPECT_TRUE(waitUntil([&] { return requestsLogged(QStringLiteral("BYE"), restartedAt).size() == 2; },
                          kAllowanceMs))
        << context();
}

} // namespace
} // namespace calvoro::testing
