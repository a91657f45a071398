/*
 * Drives a whole user agent over a fake socket and a hand-moved clock, and checks how its
 * registrator sends REGISTER, answers challenges, refreshes, backs off and ends a registration. A
 * test calls startConnected, which brings out the first REGISTER, then plays the registrar with
 * answerLast, which replies to the newest request, so answers have to follow the order of the
 * sends. Results are read from the socket's list of sent messages and from the recorded
 * registered, failed and unregistered events. Time limits are pinned by advancing the clock to one
 * millisecond before the limit and then over it.
 */
#include "sip/ua/registrator.h"

#include "sip/ua/ua_fixture.h"

#include "base/log.h"
#include "sip/message/constants.h"

#include <QSet>

namespace calvoro::sip::testing {
namespace {

// Adds to the agent fixture a ready 401 challenge and a full challenged registration, so that the
// tests on refresh, stop and transport loss can start from a registered agent.
class RegistratorTest : public UaTest {
protected:
    // Carries no stale parameter, so getting it twice in a row is a failure. The nonce n0nce1 also
    // goes into the digest that the challenge test computes by hand.
    const QString challenge = QStringLiteral(
        "WWW-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n0nce1\", qop=\"auth\", algorithm=MD5");

    // Registers through one 401 challenge; returns the REGISTER that carried the
    // credentials.
    QString registerWithChallenge(const QString& contactParams = QStringLiteral(";expires=3600")) {
        // Two REGISTERs go out here: the plain one that the 401 refuses and the one with
        // credentials that the 200 accepts. A refresh that follows is therefore the third, with
        // CSeq 3.
        startConnected();
        EXPECT_EQ(socket->sent.size(), 1);
        answerLast(401, QStringLiteral("Unauthorized"), {challenge});
        const QString authenticated = lastSentText();
        // The Contact has to be the agent's own: a 200 that lists only other contacts, or none,
        // counts as a failed registration.
        answerLast(200, QStringLiteral("OK"),
                   {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">") + contactParams});
        return authenticated;
    }
};

TEST_F(RegistratorTest, RegisterCarriesTheContactAndExpiryOfTheAgent) {
    startConnected();
    ASSERT_EQ(socket->sent.size(), 1);
    const QString text = lastSentText();
    EXPECT_TRUE(text.startsWith(QLatin1String("REGISTER sip:calvoro.test SIP/2.0\r\n")));
    // Read from the running agent, so the expected Contact follows whatever instance id its
    // configuration holds.
    const QString instance = *ua->configuration().instance_id;
    EXPECT_EQ(headerValue(text, QStringLiteral("Contact")),
              QStringLiteral("<") + ownContactUri() +
                  QStringLiteral(">;+sip.ice;reg-id=1;+sip.instance=\"<urn:uuid:") + instance +
                  QStringLiteral(">\";expires=600"));
    // The expiry is sent twice, as a Contact parameter and as the Expires header, and both must
    // say the same.
    EXPECT_EQ(headerValue(text, QStringLiteral("Expires")), QStringLiteral("600"));
    // A generated contact: 8 random characters at a random .invalid host, over WSS.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^sip:[a-z0-9]{8}@[a-z0-9]{12}\\.invalid;transport=wss$"))
                    .match(ownContactUri())
                    .hasMatch())
        << ownContactUri().toStdString();
    EXPECT_EQ(headerValue(text, QStringLiteral("To")), QStringLiteral("<sip:alice@calvoro.test>"));
    EXPECT_TRUE(headerValue(text, QStringLiteral("Via")).startsWith(QLatin1String("SIP/2.0/WSS ")));
}

TEST_F(RegistratorTest, ChallengeIsAnsweredOnceWithTheNextCSeqAndANewBranch) {
    startConnected();
    const auto first = lastSent();
    answerLast(401, QStringLiteral("Unauthorized"), {challenge});
    ASSERT_EQ(socket->sent.size(), 2);
    const auto second = lastSent();
    // The answer to a challenge is a new transaction of the same registration: the CSeq goes up by
    // one and the branch changes, while the Call-ID stays.
    EXPECT_EQ(second->cseq, first->cseq + 1);
    EXPECT_NE(second->via_branch, first->via_branch);
    EXPECT_EQ(second->call_id, first->call_id);

    const QString auth = headerValue(lastSentText(), QStringLiteral("Authorization"));
    EXPECT_EQ(digestPart(auth, QStringLiteral("nc")), QStringLiteral("00000001"));
    const QString cnonce = digestPart(auth, QStringLiteral("cnonce"));
    EXPECT_EQ(cnonce.size(), 12);
    // An independent computation of what the registrar checks.
    const QString ha1 = md5(QStringLiteral("alice:calvoro.test:") + QString::fromLatin1(kPassword));
    // With qop=auth the response is MD5(HA1:nonce:nc:cnonce:auth:HA2), where HA2 covers the method
    // and the request URI. A change to the REGISTER's request URI therefore changes this value
    // too.
    const QString ha2 = md5(QStringLiteral("REGISTER:sip:calvoro.test"));
    EXPECT_EQ(digestPart(auth, QStringLiteral("response")),
              md5(ha1 + QStringLiteral(":n0nce1:00000001:") + cnonce + QStringLiteral(":auth:") + ha2));
    // The agent now keeps the HA1 instead of the password.
    EXPECT_FALSE(ua->configuration().password.has_value());
    EXPECT_EQ(ua->configuration().ha1, ha1);

    // A second challenge that is not stale reaches the registrator as a failure.
    answerLast(401, QStringLiteral("Unauthorized"), {challenge});
    // The same challenge again means the credentials were refused, so no third REGISTER goes out.
    // The event keeps the 401 and the registrar's own reason phrase beside the agent's cause.
    EXPECT_EQ(socket->sent.size(), 2);
    ASSERT_EQ(failedEvents.size(), 1u);
    EXPECT_EQ(failedEvents[0],
              ErrorCause(401, QStringLiteral("Authentication Error"), QStringLiteral("Unauthorized")));
    EXPECT_TRUE(registeredEvents.empty());
}

// A stale challenge says that the nonce ran out, not that the password was wrong, so it earns one
// more try with the new nonce. A further stale challenge to the same registration attempt is a
// failure, which keeps a registrar from holding the agent in a loop.
TEST_F(RegistratorTest, AStaleChallengeIsAnsweredOnceMore) {
    startConnected();
    answerLast(401, QStringLiteral("Unauthorized"), {challenge});
    answerLast(
        401, QStringLiteral("Unauthorized"),
        {QStringLiteral("WWW-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n0nce2\", qop=\"auth\", "
                        "stale=true")});
    ASSERT_EQ(socket->sent.size(), 3);
    const QString auth = headerValue(lastSentText(), QStringLiteral("Authorization"));
    // The nonce count runs on from the first answer, 1 to 2, although the nonce itself is new.
    EXPECT_EQ(digestPart(auth, QStringLiteral("nc")), QStringLiteral("00000002"));
    EXPECT_EQ(digestPart(auth, QStringLiteral("nonce")), QStringLiteral("n0nce2"));
    EXPECT_TRUE(auth.endsWith(QLatin1String("stale=true")));
    // The HA1 stored after the first answer serves the second (same realm).
    answerLast(
        401, QStringLiteral("Unauthorized"),
        {QStringLiteral("WWW-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n0nce3\", stale=true")});
    // Still three messages: the plain REGISTER, the answer to n0nce1 and the answer to n0nce2. The
    // challenge with n0nce3 gets none.
    EXPECT_EQ(socket->sent.size(), 3);
    EXPECT_EQ(failedEvents.size(), 1u);
}

// Differs from the test above in the first challenge alone: there stale is absent and a later
// stale=true is answered, here it is present as false and the later one is not. Absent and false
// are thus two separate cases to the agent.
TEST_F(RegistratorTest, AFirstChallengeSayingStaleFalseBlocksALaterStaleOne) {
    startConnected();
    answerLast(401, QStringLiteral("Unauthorized"),
               {QStringLiteral("WWW-Authenticate: Digest realm=\"calvoro.test\", nonce=\"a\", stale=false")});
    ASSERT_EQ(socket->sent.size(), 2);
    answerLast(401, QStringLiteral("Unauthorized"),
               {QStringLiteral("WWW-Authenticate: Digest realm=\"calvoro.test\", nonce=\"b\", stale=true")});
    EXPECT_EQ(socket->sent.size(), 2);
    EXPECT_EQ(failedEvents.size(), 1u);
}

TEST_F(RegistratorTest, ProxyChallengeIsAnsweredInProxyAuthorization) {
    startConnected();
    answerLast(407, QStringLiteral("Proxy Authentication Required"),
               {QStringLiteral("Proxy-Authenticate: Digest realm=\"calvoro.test\", nonce=\"p1\"")});
    ASSERT_EQ(socket->sent.size(), 2);
    const QString auth = headerValue(lastSentText(), QStringLiteral("Proxy-Authorization"));
    EXPECT_TRUE(
        auth.startsWith(QLatin1String("Digest algorithm=MD5, username=\"alice\", realm=\"calvoro.test\"")));
    // This challenge offers no qop, so the credentials must not name one. They also go into
    // Proxy-Authorization alone, which the empty Authorization below confirms.
    EXPECT_FALSE(auth.contains(QLatin1String("qop=")));
    EXPECT_TRUE(headerValue(lastSentText(), QStringLiteral("Authorization")).isEmpty());
}

TEST_F(RegistratorTest, WithoutCredentialsTheChallengeIsAFailure) {
    Settings s = settings();
    // With no password left to answer with, the agent sends nothing after the 401 and reports the
    // same cause as for refused credentials.
    s.password.reset();
    startConnected(s);
    answerLast(401, QStringLiteral("Unauthorized"), {challenge});
    EXPECT_EQ(socket->sent.size(), 1);
    ASSERT_EQ(failedEvents.size(), 1u);
    EXPECT_EQ(*failedEvents[0].cause, QStringLiteral("Authentication Error"));
}

TEST_F(RegistratorTest, RegisteredOnceAndRefreshedFiveSecondsBeforeExpiry) {
    registerWithChallenge();
    ASSERT_EQ(registeredEvents.size(), 1u);
    EXPECT_EQ(registeredEvents[0], ErrorCause(200, QStringLiteral("registered"), QStringLiteral("OK")));
    EXPECT_TRUE(ua->registrator().registered());

    const int sentBefore = socket->sent.size();
    // The grant of 3600 s less the lead of 5 s gives 3595 s. One millisecond before that nothing
    // may be sent, and the next millisecond sends exactly one REGISTER.
    clock.advance(3595 * 1000 - 1);
    EXPECT_EQ(socket->sent.size(), sentBefore);
    clock.advance(1);
    ASSERT_EQ(socket->sent.size(), sentBefore + 1);
    // The refresh keeps the Call-ID and counts on; its 200 emits nothing more.
    const auto refresh = lastSent();
    EXPECT_EQ(refresh->cseq, 3);
    // This 200 names no expiry, yet a next refresh must be pending: the agent falls back on the
    // expiry it asked for.
    answerLast(200, QStringLiteral("OK"),
               {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">")});
    EXPECT_EQ(registeredEvents.size(), 1u);
    EXPECT_TRUE(ua->registrator().refreshPending());
}

// One answer to the first REGISTER and the time after which its refresh is due. The first entry of
// lines is needed even when the Contact has no parameters, as an empty string, because the test
// takes it off the list.
struct ExpiryCase {
    const char* name;
    QStringList lines; // {contact params, extra header lines...}
    qint64 refreshAfterSeconds;
};

class RegistratorExpiryTest : public RegistratorTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(RegistratorExpiryTest, RefreshFollowsTheGrantedExpiry) {
    startConnected();
    // A copy, since the parameter is const and the first entry is taken out. The full Contact line
    // is then put in its place, because the agent's own URI is known only once it runs.
    QStringList lines = GetParam().lines;
    const QString contactParams = lines.takeFirst();
    lines.prepend(QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">") + contactParams);
    answerLast(200, QStringLiteral("OK"), lines);
    const int sentBefore = socket->sent.size();
    clock.advance(GetParam().refreshAfterSeconds * 1000 - 1);
    EXPECT_EQ(socket->sent.size(), sentBefore);
    clock.advance(1);
    EXPECT_EQ(socket->sent.size(), sentBefore + 1);
}

// The refresh comes 5 s before the expiry, which is taken from the Contact parameter, else from
// the Expires header, else from what was asked: 60 beats 300 and gives 55, 300 alone gives 295,
// neither gives 600 - 5 = 595. A grant of 5 s would leave no time at all, and a value that is no
// number has none to offer, yet both wait 5 s, so the agent does not register in a tight loop.
INSTANTIATE_TEST_SUITE_P(
    Expiries, RegistratorExpiryTest,
    ::testing::Values(
        ExpiryCase{"ContactExpires", {QStringLiteral(";expires=3600")}, 3595},
        ExpiryCase{"BelowTheFloor", {QStringLiteral(";expires=5")}, 5},
        ExpiryCase{"ExpiresHeader", {QString(), QStringLiteral("Expires: 300")}, 295},
        ExpiryCase{"ContactBeatsHeader", {QStringLiteral(";expires=60"), QStringLiteral("Expires: 300")}, 55},
        ExpiryCase{"Neither", {QString()}, 595},
        ExpiryCase{"NotANumber", {QStringLiteral(";expires=soon")}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The 60 s granted here belong to someone else's contact, so they must neither start a refresh nor
// report the agent as registered.
TEST_F(RegistratorTest, ASuccessWithoutOurContactSchedulesNothing) {
    startConnected();
    answerLast(200, QStringLiteral("OK"), {QStringLiteral("Contact: <sip:someoneelse@10.0.0.1>;expires=60")});
    EXPECT_FALSE(ua->registrator().refreshPending());
    EXPECT_TRUE(registeredEvents.empty());
}

TEST_F(RegistratorTest, ASuccessWithoutOurContactIsAFailureWithItsCause) {
    struct Case {
        const char* name;
        QStringList lines;
    };
    for (const Case& c :
         {Case{"OtherContact", {QStringLiteral("Contact: <sip:someoneelse@10.0.0.1>;expires=60")}},
          Case{"NoContact", {}}}) {
        SCOPED_TRACE(c.name);
        // The event lists belong to the fixture and outlive a round of the loop, so the failure of
        // the first case has to be cleared before the second is counted.
        failedEvents.clear();
        startConnected();
        const int sent = socket->sent.size();
        answerLast(200, QStringLiteral("OK"), c.lines);
        ASSERT_EQ(failedEvents.size(), 1u);
        EXPECT_EQ(failedEvents[0],
                  ErrorCause(200, QStringLiteral("Contact Not Registered"), QStringLiteral("OK")));
        EXPECT_FALSE(ua->registrator().registering());
        EXPECT_FALSE(ua->registrator().registered());
        // Tried again as after any failure: not before half the backoff's first wait.
        clock.advance(30000 - 1);
        // The first wait is at most 30 s * 2 = 60 s and at least half of that. Nothing goes out
        // after 29999 ms, and exactly one REGISTER has gone out when 60000 ms are over.
        EXPECT_EQ(socket->sent.size(), sent);
        clock.advance(30001);
        EXPECT_EQ(socket->sent.size(), sent + 1);
        // The agent goes before its socket is replaced, and the next round starts a new agent on a
        // socket with an empty sent list.
        ua.reset();
        socket = std::make_shared<FakeSocket>();
    }
}

TEST_F(RegistratorTest, ARefreshAnsweredWithoutOurContactEndsTheRegistration) {
    registerWithChallenge(QStringLiteral(";expires=60"));
    ASSERT_EQ(registeredEvents.size(), 1u);
    // A grant of 60 s is refreshed after 55 s, so the answer below goes to the refresh and not to
    // the first registration.
    clock.advance(55000);
    answerLast(200, QStringLiteral("OK"), {QStringLiteral("Contact: <sip:someoneelse@10.0.0.1>;expires=60")});
    ASSERT_EQ(failedEvents.size(), 1u);
    // The agent was registered until now, so this one answer raises two events, the failure and
    // the end of the registration, both with the same cause.
    ASSERT_EQ(unregisterEvents.size(), 1u);
    EXPECT_EQ(unregisterEvents[0],
              ErrorCause(200, QStringLiteral("Contact Not Registered"), QStringLiteral("OK")));
    EXPECT_FALSE(ua->registrator().registered());
    EXPECT_FALSE(ua->registrator().refreshPending());
}

TEST_F(RegistratorTest, ALateAnswerToAnOlderRegisterIsIgnored) {
    startConnected();
    const QString first = lastSentText();
    answerLast(401, QStringLiteral("Unauthorized"), {challenge});
    // Built from the first REGISTER's text, so it carries that one's CSeq while the agent waits
    // for the answer to the second. Taking it would report a registration before the credentials
    // were accepted.
    socket->receive(responseTo(first, 200, QStringLiteral("OK"),
                               {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">")}));
    EXPECT_TRUE(registeredEvents.empty());
    EXPECT_TRUE(ua->registrator().registering());
}

TEST_F(RegistratorTest, IntervalTooBriefRaisesTheExpiry) {
    startConnected();
    answerLast(423, QStringLiteral("Interval Too Brief"), {QStringLiteral("Min-Expires: 1800")});
    ASSERT_EQ(socket->sent.size(), 2);
    EXPECT_TRUE(
        headerValue(lastSentText(), QStringLiteral("Contact")).endsWith(QLatin1String(";expires=1800")));
    EXPECT_EQ(headerValue(lastSentText(), QStringLiteral("Expires")), QStringLiteral("1800"));
    // The raised value is kept as the agent's expiry and not just used for the one REGISTER, so
    // later ones ask for 1800 too.
    EXPECT_EQ(ua->registrator().expires(), 1800);

    // Without a Min-Expires there is no value to raise to, so this 423 is an ordinary failure.
    answerLast(423, QStringLiteral("Interval Too Brief"));
    ASSERT_EQ(failedEvents.size(), 1u);
    EXPECT_EQ(*failedEvents[0].cause, QStringLiteral("SIP Failure Code"));
}

// A registrar that answers every REGISTER with 423 and the given Min-Expires values in
// turn (the last one repeated): the agent raises its expiry only to a larger value,
// at most three times in a row, then fails with the 423.
struct IntervalTooBriefCase {
    const char* name;
    std::vector<int> minExpires;
    int registersSent; // the first included
    // The last value the agent asked for, which is not the last Min-Expires it was given when it
    // has stopped raising.
    qint64 expiresAtTheEnd;
};

class RegistratorIntervalTooBriefTest : public RegistratorTest,
                                        public ::testing::WithParamInterface<IntervalTooBriefCase> {};

TEST_P(RegistratorIntervalTooBriefTest, RaisesOnlyToALargerExpiryAndGivesUp) {
    const IntervalTooBriefCase& c = GetParam();
    startConnected();
    // The loop ends at the first failure. The limit of 100 answers only keeps the test from
    // running forever if the agent never gives up; the count of sent REGISTERs then shows the
    // error.
    for (std::size_t answered = 0; failedEvents.empty() && answered < 100; ++answered) {
        // The index stops at the last value: with {1800}, the first and the second 423 both say
        // 1800.
        const int minimum = c.minExpires[std::min(answered, c.minExpires.size() - 1)];
        answerLast(423, QStringLiteral("Interval Too Brief"),
                   {QStringLiteral("Min-Expires: ") + QString::number(minimum)});
    }
    EXPECT_EQ(socket->sent.size(), c.registersSent);
    ASSERT_EQ(failedEvents.size(), 1u);
    EXPECT_EQ(failedEvents[0], ErrorCause(423, sipErrorCause(423), QStringLiteral("Interval Too Brief")));
    EXPECT_EQ(ua->registrator().expires(), c.expiresAtTheEnd);
    EXPECT_FALSE(ua->registrator().registering());
    EXPECT_FALSE(ua->registrator().refreshPending());
}

// Starting from 600: 1800 is larger and is tried, but the second 1800 is not, so two REGISTERs go
// out. 600 and 300 are not larger than what was refused and end it after one. The growing list is
// followed to 700, 800 and 900, and the fourth 423, asking for 1000, comes after three raises and
// fails with the expiry left at 900.
INSTANTIATE_TEST_SUITE_P(Registrar, RegistratorIntervalTooBriefTest,
                         ::testing::Values(IntervalTooBriefCase{"SameMinimumAgain", {1800}, 2, 1800},
                                           IntervalTooBriefCase{"EqualToTheRefused", {600}, 1, 600},
                                           IntervalTooBriefCase{"SmallerThanTheRefused", {300}, 1, 600},
                                           IntervalTooBriefCase{
                                               "EverLarger", {700, 800, 900, 1000, 1100}, 4, 900}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two raises come before the 200 and three after it. If the count ran on over the success, the
// fourth raise would exceed the limit of three and the registration would fail.
TEST_F(RegistratorTest, TheRaisesInARowCountAgainAfterASuccess) {
    startConnected();
    answerLast(423, QStringLiteral("Interval Too Brief"), {QStringLiteral("Min-Expires: 700")});
    answerLast(423, QStringLiteral("Interval Too Brief"), {QStringLiteral("Min-Expires: 800")});
    answerLast(200, QStringLiteral("OK"),
               {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">;expires=800")});
    ASSERT_EQ(registeredEvents.size(), 1u);
    // The refresh of the 800 s grant is due after 795 s. It is already in the sent list when its
    // size is taken below, so the three more are the raises alone.
    clock.advance(795000);
    const int sent = socket->sent.size();
    for (int minimum : {900, 1000, 1100})
        answerLast(423, QStringLiteral("Interval Too Brief"),
                   {QStringLiteral("Min-Expires: ") + QString::number(minimum)});
    EXPECT_EQ(socket->sent.size(), sent + 3);
    EXPECT_TRUE(failedEvents.empty());
}

TEST_F(RegistratorTest, StartDuringTheGraceOfAStopEndsTheOldTransactions) {
    registerWithChallenge();
    ua->stop(); // the un-REGISTER stays unanswered
    // One second is inside the two seconds for which a stopped agent keeps its connection open, so
    // the old un-REGISTER is still waiting when the agent starts again.
    clock.advance(1000);
    ua->start();
    socket->open();
    answerLast(200, QStringLiteral("OK"),
               {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">;expires=3600")});
    ASSERT_EQ(registeredEvents.size(), 2u);
    // Taken as a starting count, since the stop may have raised an event of its own. What matters
    // is that the old un-REGISTER adds none: its timeout after 32 s would report the new
    // registration as ended.
    const std::size_t unregistered = unregisterEvents.size();
    clock.advance(40000); // past the old un-REGISTER's timeout
    EXPECT_EQ(unregisterEvents.size(), unregistered);
    EXPECT_TRUE(ua->registrator().registered());
    EXPECT_EQ(ua->transactions().countTransactions(), 0u);
}

TEST_F(RegistratorTest, RegisteringIsADebugLine) {
    // Has to exist before the agent starts, because the first REGISTER and its log line come out
    // of startConnected.
    LogCapture capture;
    startConnected();
    bool seen = false;
    for (const LogLine& line : capture.lines())
        if (line.message.startsWith(QLatin1String("Registering with expires"))) {
            seen = true;
            EXPECT_EQ(line.type, QtDebugMsg);
        }
    // Without this the test would pass when the line is not logged at all, as the type is checked
    // only on a match.
    EXPECT_TRUE(seen);
}

TEST_F(RegistratorTest, TimeoutAndTransportErrorAreFailures) {
    startConnected();
    // 64 * T1 with the default T1 of 500 ms.
    clock.advance(32000);
    ASSERT_EQ(failedEvents.size(), 1u);
    EXPECT_EQ(failedEvents[0], ErrorCause(408, sipErrorCause(408), QStringLiteral("Request Timeout")));

    // The socket refuses the next REGISTER.
    socket->sendResult = false;
    // Called directly, so the test does not wait for the retry that the timeout has scheduled. The
    // refused send is reported before the call returns, with no move of the clock.
    ua->registrator().register_();
    ASSERT_EQ(failedEvents.size(), 2u);
    EXPECT_EQ(failedEvents[1], ErrorCause(500, sipErrorCause(500), QStringLiteral("Connection Error")));
    EXPECT_FALSE(ua->registrator().registering());
}

// The agent's T1 setting reaches its transactions: a REGISTER with no answer times
// out at 64 * T1, not before.
TEST_F(RegistratorTest, TimeoutFollowsTheAgentsT1) {
    Settings s = settings();
    // 64 * 100 ms = 6400 ms, well under the 32 s of the default, so an agent that ignored its
    // setting would show no failure here.
    s.t1_ms = 100;
    startConnected(s);
    clock.advance(6399);
    EXPECT_TRUE(failedEvents.empty());
    clock.advance(1);
    ASSERT_EQ(failedEvents.size(), 1u);
    EXPECT_EQ(failedEvents[0], ErrorCause(408, sipErrorCause(408), QStringLiteral("Request Timeout")));
}

// ---- a registration that fails while the agent runs is tried again (RFC 5626 section 4.5)

enum class Failure { Timeout, ServerError, Forbidden, SendRefused };

struct RetryCase {
    const char* name;
    Failure failure;
};

// Runs the same retry rules over four ways to fail: no answer, a server error, a refusal and a
// send that the socket rejects. The expected waits are the same for all, since the backoff counts
// failures and not their kind.
class RegistratorRetryTest : public RegistratorTest, public ::testing::WithParamInterface<RetryCase> {
protected:
    static constexpr qint64 kBase = 4000; // ms: the setting below

    // A registration of 16 s (refreshed after 11 s).
    void registerShortly() {
        Settings s = settings();
        s.register_expires = 16;
        // The setting is in seconds while the waits in these tests are in milliseconds, hence the
        // division.
        s.registration_retry_base_time = kBase / 1000;
        startConnected(s);
        answerLast(200, QStringLiteral("OK"),
                   {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">;expires=16")});
        ASSERT_EQ(registeredEvents.size(), 1u);
    }

    // Makes the REGISTER that goes out now (the advance of `ms` sends it) fail.
    void failNext(qint64 ms) {
        // Set before the clock moves, since the REGISTER is sent inside the advance, and restored
        // right after it, so that the retry can go out.
        if (GetParam().failure == Failure::SendRefused) socket->sendResult = false;
        const int sent = socket->sent.size();
        clock.advance(ms);
        socket->sendResult = true;
        if (GetParam().failure == Failure::SendRefused) return; // refused, nothing on the wire
        ASSERT_EQ(socket->sent.size(), sent + 1);
        switch (GetParam().failure) {
        case Failure::Timeout:
            // The wait before the retry is counted from the timeout and not from the send, so
            // these 32 s are spent here and are no part of the wait the caller checks next.
            clock.advance(32000);
            break;
        case Failure::ServerError:
            answerLast(503, QStringLiteral("Service Unavailable"));
            break;
        case Failure::Forbidden:
            answerLast(403, QStringLiteral("Forbidden"));
            break;
        // Already returned above; listed so that the switch names each value of the enum.
        case Failure::SendRefused:
            break;
        }
    }

    // The next try comes no earlier than half of `wait` and no later than all of it.
    void expectRetryWithin(qint64 wait) {
        ASSERT_TRUE(ua->registrator().retryPending());
        const int sent = socket->sent.size();
        // For a wait of 8000 ms: still silent after 3999, and exactly one REGISTER by 8000. The
        // random part of the backoff moves the try within the upper half, so only the two ends can
        // be checked.
        clock.advance(wait / 2 - 1);
        EXPECT_EQ(socket->sent.size(), sent) << "too early";
        clock.advance(wait / 2 + 1);
        ASSERT_EQ(socket->sent.size(), sent + 1) << "not within " << wait << " ms";
        EXPECT_TRUE(lastSentText().startsWith(QStringLiteral("REGISTER ")));
    }
};

TEST_P(RegistratorRetryTest, AFailedRefreshIsTriedAgainWithAGrowingRandomBackoffUntilItSucceeds) {
    registerShortly();
    failNext(11000);
    ASSERT_EQ(failedEvents.size(), 1u);
    // The refresh failed while the agent was registered, so the registration ends with it. The
    // retry that fails next finds it already ended and raises a failure alone.
    ASSERT_EQ(unregisterEvents.size(), 1u);
    EXPECT_FALSE(ua->registrator().registered());

    // base * 2^1, of which 50 to 100 %: then base * 2^2
    expectRetryWithin(2 * kBase);
    answerLast(503, QStringLiteral("Service Unavailable"));
    EXPECT_EQ(failedEvents.size(), 2u);
    EXPECT_EQ(unregisterEvents.size(), 1u) << "no second unregistration";
    expectRetryWithin(4 * kBase);

    answerLast(200, QStringLiteral("OK"),
               {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">;expires=16")});
    EXPECT_EQ(registeredEvents.size(), 2u);
    EXPECT_EQ(failedEvents.size(), 2u);
    EXPECT_FALSE(ua->registrator().retryPending());
    EXPECT_TRUE(ua->registrator().refreshPending());
    // A success resets the count of failures, which sets the exponent of the wait. That is why the
    // later failure below waits up to 8 s again and not up to 32 s.
    EXPECT_EQ(ua->registrator().consecutiveFailures(), 0);

    // A later failure starts from the base again.
    failNext(11000);
    EXPECT_EQ(failedEvents.size(), 3u);
    expectRetryWithin(2 * kBase);
}

TEST_P(RegistratorRetryTest, NoTryAfterTheAgentStopsOrItsTransportGoes) {
    registerShortly();
    failNext(11000);
    ASSERT_TRUE(ua->registrator().retryPending());
    // The transport goes: its return registers, once.
    socket->fail(1006, QStringLiteral("gone"));
    // The retry is dropped with the transport. Were it kept, the reconnection and the retry would
    // each send a REGISTER.
    EXPECT_FALSE(ua->registrator().retryPending());
    const int sent = socket->sent.size();
    clock.advance(2000);
    socket->open();
    ASSERT_EQ(socket->sent.size(), sent + 1);
    answerLast(503, QStringLiteral("Service Unavailable"));
    ASSERT_TRUE(ua->registrator().retryPending());
    ua->stop();
    // An hour is longer than the longest wait of the backoff, so a retry that survived the stop
    // would show.
    clock.advance(3600 * 1000);
    // The entry at index sent is the REGISTER of the reconnection, so the search starts behind it.
    // Messages of other methods are let through.
    for (qsizetype i = sent + 1; i < socket->sent.size(); ++i)
        EXPECT_FALSE(socket->sent[i].startsWith(QStringLiteral("REGISTER ")))
            << socket->sent[i].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, RegistratorRetryTest,
                         ::testing::Values(RetryCase{"Timeout", Failure::Timeout},
                                           RetryCase{"ServerError", Failure::ServerError},
                                           RetryCase{"Forbidden", Failure::Forbidden},
                                           RetryCase{"SendRefused", Failure::SendRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wait doubles up to half an hour, and is never the same for every agent.
TEST_F(RegistratorTest, TheBackoffDoublesUpToHalfAnHourAndVaries) {
    startConnected();
    QSet<qint64> waits;
    for (int failure = 1; failure <= 8; ++failure) {
        ASSERT_TRUE(lastSentText().startsWith(QStringLiteral("REGISTER ")));
        const int sent = socket->sent.size();
        answerLast(503, QStringLiteral("Service Unavailable"));
        // Doubles from 60 s: 120, 240, 480 and 960 s follow, and the sixth would be 1920 s but is
        // cut to 1800 s.
        const qint64 wait = std::min<qint64>(1800000, 30000 * (qint64(1) << failure));
        qint64 waited = 0;
        // The clock moves in steps of one second, so waited is the true wait rounded up. The loop
        // gives up once waited is past the limit, and the check below then reports the failure
        // number.
        while (socket->sent.size() == sent && waited <= wait) {
            clock.advance(1000);
            waited += 1000;
        }
        ASSERT_EQ(socket->sent.size(), sent + 1) << "failure " << failure;
        EXPECT_GE(waited, wait / 2) << "failure " << failure;
        // From the sixth failure on the upper limit is the same 1800 s, so different waits can
        // come from the random part alone and not from the doubling.
        if (failure >= 6) waits.insert(waited);
    }
    EXPECT_GT(waits.size(), 1) << "the same wait each time";
}

TEST_F(RegistratorTest, LosingTheTransportUnregistersAndTheNextConnectionRegistersAgain) {
    registerWithChallenge();
    const auto before = lastSent();
    socket->fail(1006, QStringLiteral("gone"));
    ASSERT_EQ(unregisterEvents.size(), 1u);
    // Code 0 and an empty reason, since no response ended the registration.
    EXPECT_EQ(unregisterEvents[0], ErrorCause(0, QStringLiteral("unregistered"), QString()));
    EXPECT_EQ(ua->status(), UA::STATUS_NOT_READY);
    EXPECT_FALSE(ua->registrator().refreshPending());

    clock.advance(2000); // the transport's reconnection delay
    socket->open();
    EXPECT_EQ(ua->status(), UA::STATUS_READY);
    const auto again = lastSent();
    // A new connection does not begin a new registration: the Call-ID stays and the CSeq counts
    // on, so the registrar sees a later request of the same series.
    EXPECT_EQ(again->call_id, before->call_id);
    EXPECT_EQ(again->cseq, before->cseq + 1);
}

TEST_F(RegistratorTest, StopUnregistersThenDisconnectsAfterTheGrace) {
    registerWithChallenge();
    ua->stop();
    EXPECT_EQ(ua->status(), UA::STATUS_USER_CLOSED);
    // An expiry of 0 is how SIP removes a binding, and it has to stand in the Contact and in the
    // Expires header alike.
    EXPECT_TRUE(headerValue(lastSentText(), QStringLiteral("Contact")).endsWith(QLatin1String(";expires=0")));
    EXPECT_EQ(headerValue(lastSentText(), QStringLiteral("Expires")), QStringLiteral("0"));
    // Still authenticated with the stored HA1.
    EXPECT_EQ(socket->state(), FakeSocket::State::Open);

    // Requests are dropped while closed, responses still processed.
    answerLast(200, QStringLiteral("OK"));
    // This 200 has no Contact, which would be a failure for a REGISTER but is the expected answer
    // to an un-REGISTER.
    ASSERT_EQ(unregisterEvents.size(), 1u);
    EXPECT_EQ(unregisterEvents[0], ErrorCause(200, QStringLiteral("unregistered"), QStringLiteral("OK")));

    // The disconnect waits out the full two seconds although the answer has already come.
    clock.advance(1999);
    EXPECT_EQ(socket->state(), FakeSocket::State::Open);
    clock.advance(1);
    EXPECT_EQ(socket->state(), FakeSocket::State::Closed);
}

TEST_F(RegistratorTest, ExtraContactUriParamsGoIntoTheContactUri) {
    Settings s = settings();
    s.register_extra_contact_uri_params = ContactUriParams{{QStringLiteral("X-Pn"), QStringLiteral("tok")},
                                                           {QStringLiteral("flag"), std::nullopt}};
    s.register_extra_headers = QStringList{QStringLiteral("X-Extra: 1")};
    startConnected(s);
    const QString contact = headerValue(lastSentText(), QStringLiteral("Contact"));
    // The parameters stand inside the angle brackets and so belong to the URI, ahead of +sip.ice,
    // which belongs to the header. The name is sent in lower case, and a parameter without a value
    // is written as its bare name.
    EXPECT_TRUE(contact.startsWith(QStringLiteral("<") + ownContactUri() +
                                   QStringLiteral(";x-pn=tok;flag>;+sip.ice")))
        << contact.toStdString();
    EXPECT_EQ(headerValue(lastSentText(), QStringLiteral("X-Extra")), QStringLiteral("1"));
}

TEST_F(RegistratorTest, TheLogOfAWholeRegistrationHoldsNoSecret) {
    LogCapture capture;
    // The HA1 is looked for as well as the password, because it is enough by itself to answer a
    // digest challenge for this realm.
    const QString ha1 = md5(QStringLiteral("alice:calvoro.test:") + QString::fromLatin1(kPassword));
    registerWithChallenge();
    ua->stop();
    answerLast(200, QStringLiteral("OK"));
    clock.advance(2000);
    const QString log = capture.text();
    // An empty log would pass both searches below, so this makes sure that something was captured.
    EXPECT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(QString::fromLatin1(kPassword)));
    EXPECT_FALSE(log.contains(ha1));
}

} // namespace
} // namespace calvoro::sip::testing

namespace calvoro::sip::testing {
namespace {

TEST_F(RegistratorTest, AListenerForExpiringTakesTheRefreshOver) {
    startConnected();
    int expiring = 0;
    // Subscribing is what changes the behaviour: in the tests without such a listener the agent
    // sends the refresh by itself at this same moment.
    ua->on<EventRegistrationExpiring>(this, [&](const EventRegistrationExpiring&) { ++expiring; });
    answerLast(200, QStringLiteral("OK"),
               {QStringLiteral("Contact: <") + ownContactUri() + QStringLiteral(">;expires=60")});
    const int sent = socket->sent.size();
    clock.advance(55000);
    EXPECT_EQ(expiring, 1);
    EXPECT_EQ(socket->sent.size(), sent); // the listener decides when to register
    ua->registrator().register_();
    EXPECT_EQ(socket->sent.size(), sent + 1);
}

// The values are kept without their quotes, and the semicolons inside the quotes are part of the
// URI and do not end the parameter. Before the 200 the agent has no GRUU to offer.
TEST_F(RegistratorTest, GruusOfOurContactAreKept) {
    startConnected();
    EXPECT_FALSE(ua->contactHasGruu());
    answerLast(
        200, QStringLiteral("OK"),
        {QStringLiteral("Contact: <") + ownContactUri() +
         QStringLiteral(">;expires=60;pub-gruu=\"sip:alice@calvoro.test;gr=urn:uuid:1\";temp-gruu=\"sip:tg1@"
                        "calvoro.test;gr\"")});
    EXPECT_EQ(ua->contact().pub_gruu, QStringLiteral("sip:alice@calvoro.test;gr=urn:uuid:1"));
    EXPECT_EQ(ua->contact().temp_gruu, QStringLiteral("sip:tg1@calvoro.test;gr"));
    EXPECT_TRUE(ua->contactHasGruu());
}

} // namespace
} // namespace calvoro::sip::testing
