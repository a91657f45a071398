/*
 * Tests the agent from outside, through the fake socket and its public state. Table tests feed it
 * one request and compare the status lines it sends back: for requests it can answer without a
 * call, for malformed ones, and for ones addressed elsewhere. The remaining tests follow its life
 * from construction through start, connection loss and stop to its destruction, and check what
 * happens to transactions, senders and requests that are still held. Most switch registration off,
 * so that a REGISTER does not mix with the texts under test.
 */
#include "sip/ua/ua.h"

#include "sip/ua/ua_fixture.h"

#include "base/errors.h"
#include "sip/message/configuration_error.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/message.h"
#include "sip/ua/request_sender.h"

#include <functional>

namespace calvoro::sip::testing {
namespace {

// A request to the agent as the exchange would relay it.
QByteArray request(const QString& method, const QString& ruri, const QString& extra = {},
                   bool toTag = false) {
    // The branch is derived from the method, so OPTIONS gets z9hG4bKoptions1, while the Call-ID,
    // the From tag and CSeq 7 stay the same. Lines in extra must each end in CRLF, because
    // Content-Length follows directly. The To tag marks the request as belonging to a dialog.
    QString text =
        method + QLatin1Char(' ') + ruri + QStringLiteral(" SIP/2.0\r\n") +
        QStringLiteral("Via: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bK") + method.toLower() +
        QStringLiteral("1\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>") +
        (toTag ? QStringLiteral(";tag=t1") : QString()) +
        QStringLiteral("\r\nFrom: <sip:bob@calvoro.test>;tag=f1\r\nCall-ID: c1@10.0.0.1\r\nCSeq: 7 ") +
        method + QStringLiteral("\r\n") + extra + QStringLiteral("Content-Length: 0\r\n\r\n");
    return text.toUtf8();
}

// One request and the answers expected to it. The table fills the fields by position, so their
// order must match the rows.
struct AnswerCase {
    const char* name;
    QString method;
    bool toTag;
    QString extra;
    bool listener;   // listeners for new messages/options and out-of-dialog NOTIFY
    QString answers; // status lines the agent sent, joined by "|"; empty: none
};

// Joins the agent's fixture with the table, so that each row runs against a new agent and socket.
class UaAnswerTest : public UaTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UaAnswerTest, AnswersRequestsThatNeedNoCall) {
    Settings s = settings();
    // With registration on, a REGISTER would be the first text in the sent list and spoil the
    // comparison of answers.
    s.register_ = false;
    startConnected(s);
    int heard = 0;
    if (GetParam().listener) {
        ua->on<EventNewMessage>(this, [&](const EventNewMessage& e) {
            ++heard;
            EXPECT_EQ(e.originator, QStringLiteral("remote"));
            // The event carries only a weak handle to the message, which must still be valid while
            // the listener runs.
            EXPECT_FALSE(e.message.expired());
            EXPECT_TRUE(socket->sent.isEmpty()); // the listener hears it before the 200
        });
        ua->on<EventNewOptions>(this, [&](const EventNewOptions&) { ++heard; });
        ua->on<EventSipEvent>(this, [&](const EventSipEvent&) { ++heard; });
    }
    // The user is taken from the agent's own contact, because a request for an unknown user gets
    // 404 before its method matters.
    const QString ruri = QStringLiteral("sip:") + ua->contact().uri->user().value_or(QString()) +
                         QStringLiteral("@10.0.0.9;transport=ws");
    // The fake socket delivers at once, so the answers can be read on the next line without
    // waiting.
    socket->receive(request(GetParam().method, ruri, GetParam().extra, GetParam().toTag));
    // Keeps just the first line of each sent text. Joining them checks number and order as well as
    // content: an INVITE must give "SIP/2.0 100 Trying|SIP/2.0 480 Temporarily Unavailable", and
    // an extra answer would fail.
    QStringList lines;
    for (const QString& text : socket->sent)
        lines << text.section(QStringLiteral("\r\n"), 0, 0);
    EXPECT_EQ(lines.join(QLatin1Char('|')), GetParam().answers);
    // SUBSCRIBE is left out because it is refused with 405 even when listeners are attached, so
    // there is no event to count.
    if (GetParam().listener && GetParam().method != QLatin1String("SUBSCRIBE")) {
        EXPECT_EQ(heard, 1);
    }
}

// The rows show what decides the answer. OPTIONS gets 200 with or without a listener, but MESSAGE
// gets 405 when nobody listens. A To tag without a matching dialog leads to 481 for INFO and
// NOTIFY, while INFO without a tag gets 405. An ACK is never answered, so its row expects an empty
// text. An INVITE gets its 100 before the final refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, UaAnswerTest,
    ::testing::Values(
        AnswerCase{"OptionsWithoutListener", "OPTIONS", false, {}, false, "SIP/2.0 200 OK"},
        AnswerCase{"OptionsWithListener", "OPTIONS", false, {}, true, "SIP/2.0 200 OK"},
        AnswerCase{"MessageWithoutListener", "MESSAGE", false, {}, false, "SIP/2.0 405 Method Not Allowed"},
        AnswerCase{"MessageWithListener", "MESSAGE", false, {}, true, "SIP/2.0 200 OK"},
        AnswerCase{"Subscribe", "SUBSCRIBE", false, {}, true, "SIP/2.0 405 Method Not Allowed"},
        AnswerCase{"SubscribeInDialog", "SUBSCRIBE", true, {}, false, "SIP/2.0 405 Method Not Allowed"},
        AnswerCase{"NotifyOutsideDialog", "NOTIFY", false, QStringLiteral("Event: check-sync\r\n"), true,
                   "SIP/2.0 200 OK"},
        AnswerCase{
            "NotifyWithoutDialog", "NOTIFY", true, {}, false, "SIP/2.0 481 Subscription does not exist"},
        AnswerCase{
            "InfoWithoutDialog", "INFO", true, {}, false, "SIP/2.0 481 Call/Transaction Does Not Exist"},
        AnswerCase{"AckWithoutDialog", "ACK", true, {}, false, ""},
        AnswerCase{"ByeWithoutToTag", "BYE", false, {}, false, "SIP/2.0 481 Call/Transaction Does Not Exist"},
        AnswerCase{"InfoWithoutToTag", "INFO", false, {}, false, "SIP/2.0 405 Method Not Allowed"},
        AnswerCase{"ReplacesWithoutDialog", "INVITE", false,
                   QStringLiteral("Replaces: x@h;to-tag=a;from-tag=b\r\n"), false,
                   "SIP/2.0 100 Trying|SIP/2.0 481 Call/Transaction Does Not Exist"},
        // Nobody takes calls: the call is refused instead of left ringing.
        AnswerCase{"InitialInvite",
                   "INVITE",
                   false,
                   {},
                   false,
                   "SIP/2.0 100 Trying|SIP/2.0 480 Temporarily Unavailable"},
        AnswerCase{"CancelWithoutInvite",
                   "CANCEL",
                   false,
                   {},
                   false,
                   "SIP/2.0 481 Call/Transaction Does Not Exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests that break the rules of their lines or values: the agent answers 400
// (an ACK never), whatever the request was for.
struct RefusalCase {
    const char* name;
    QString method;
    // Receives the valid request and returns the broken one, so a row states only the difference.
    std::function<QByteArray(QByteArray)> edit;
    QString answers; // status lines the agent sent, joined by "|"; empty: none
};

// Replaces every occurrence in its own copy. If the searched text is not found, the request comes
// back unchanged and without an error.
QByteArray replaced(QByteArray text, const char* from, const char* to) {
    return text.replace(from, to);
}

class UaRefusalTest : public UaTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UaRefusalTest, AnswersABrokenRequest400) {
    Settings s = settings();
    s.register_ = false;
    startConnected(s);
    const QString ruri = QStringLiteral("sip:") + ua->contact().uri->user().value_or(QString()) +
                         QStringLiteral("@10.0.0.9;transport=ws");
    const QByteArray text = GetParam().edit(request(GetParam().method, ruri));
    // Catches a row whose search text no longer fits what request() builds; otherwise a valid
    // request would be tested as a broken one.
    ASSERT_NE(text, request(GetParam().method, ruri));
    socket->receive(text);
    QStringList lines;
    for (const QString& sent : socket->sent)
        lines << sent.section(QStringLiteral("\r\n"), 0, 0);
    EXPECT_EQ(lines.join(QLatin1Char('|')), GetParam().answers);
    // A refused request must not leave a server transaction behind, so the 400 is sent without
    // one.
    EXPECT_EQ(ua->transactions().countTransactions(), 0u);
}

// Shared by the rows that expect a refusal; the ACK rows use an empty text instead.
const QString k400 = QStringLiteral("SIP/2.0 400 Bad Request");

// Each row breaks one rule. Without its CR, the line end after Max-Forwards no longer counts as
// one, so the To line becomes part of that header and the request has no To. The CSeq 4294967296
// is 2^32, one more than 32 bits can hold. The ACK rows have faults of the same kind but expect
// silence.
INSTANTIATE_TEST_SUITE_P(
    Table, UaRefusalTest,
    ::testing::Values(
        RefusalCase{"OnlyAnUnderscoreCallId", "OPTIONS",
                    [](QByteArray t) { return replaced(t, "Call-ID:", "Call_ID:"); }, k400},
        RefusalCase{"WithoutFromToAndCallId", "OPTIONS",
                    [](QByteArray t) {
                        // The line ends are removed together with the headers. A CRLF left behind
                        // would form an empty line and end the header section too early.
                        t = replaced(t, "To: <sip:alice@calvoro.test>\r\n", "");
                        t = replaced(t, "From: <sip:bob@calvoro.test>;tag=f1\r\n", "");
                        return replaced(t, "Call-ID: c1@10.0.0.1\r\n", "");
                    },
                    k400},
        RefusalCase{"FromWithJunkBeforeItsTag", "OPTIONS",
                    [](QByteArray t) {
                        return replaced(t, "From: <sip:bob@calvoro.test>", "From: sip:bob@calvoro.test x");
                    },
                    k400},
        RefusalCase{"ToOfTwoValues", "OPTIONS",
                    [](QByteArray t) {
                        // To may hold one address only, so a comma list is an error even though
                        // both entries are well formed.
                        return replaced(t, "To: <sip:alice@calvoro.test>",
                                        "To: <sip:alice@calvoro.test>, <sip:b@h>");
                    },
                    k400},
        RefusalCase{"ViaWithJunk", "OPTIONS",
                    [](QByteArray t) { return replaced(t, "10.0.0.1;branch", "10.0.0.1 junk;branch"); },
                    k400},
        RefusalCase{"BareLfSwallowsTheTo", "OPTIONS",
                    [](QByteArray t) { return replaced(t, "Max-Forwards: 70\r\n", "Max-Forwards: 70\n"); },
                    k400},
        RefusalCase{"CSeqBeyond32Bits", "OPTIONS",
                    [](QByteArray t) { return replaced(t, "CSeq: 7 ", "CSeq: 4294967296 "); }, k400},
        RefusalCase{"RepeatedFromTag", "MESSAGE",
                    [](QByteArray t) { return replaced(t, ";tag=f1", ";tag=f1;tag=f2"); }, k400},
        RefusalCase{"AckWithoutCallId", "ACK",
                    [](QByteArray t) { return replaced(t, "Call-ID:", "Call_ID:"); }, QString()},
        RefusalCase{"AckWithJunk", "ACK",
                    [](QByteArray t) { return replaced(t, "CSeq: 7 ACK", "CSeq: 7 ACK x"); }, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// A request whose target alone decides the answer; an empty answer means that nothing is sent.
struct AddressCase {
    const char* name;
    QString method;
    QString ruri;
    QString answer;
};

class UaAddressTest : public UaTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(UaAddressTest, RequestsForSomeoneElseOrOverSipsAreAnsweredWithoutTransaction) {
    Settings s = settings();
    s.register_ = false;
    startConnected(s);
    // Unlike in the other tables, the target comes straight from the row, since it is what is
    // being tested.
    socket->receive(request(GetParam().method, GetParam().ruri));
    QStringList lines;
    for (const QString& text : socket->sent)
        lines << text.section(QStringLiteral("\r\n"), 0, 0);
    EXPECT_EQ(lines.join(QLatin1Char('|')), GetParam().answer);
    // The answer leaves no state in the agent, so requests meant for others don't pile up as
    // transactions.
    EXPECT_EQ(ua->transactions().countTransactions(), 0u);
}

// The sips row names the agent's own user and still gets 416, so the scheme is judged apart from
// the user. A target without a user counts as unknown and gets 404, and an ACK for another user is
// dropped silently.
INSTANTIATE_TEST_SUITE_P(
    Table, UaAddressTest,
    ::testing::Values(AddressCase{"OtherUser", "INVITE", "sip:carol@calvoro.test", "SIP/2.0 404 Not Found"},
                      AddressCase{"OtherUserAck", "ACK", "sip:carol@calvoro.test", ""},
                      AddressCase{"NoUser", "OPTIONS", "sip:calvoro.test", "SIP/2.0 404 Not Found"},
                      AddressCase{"Sips", "OPTIONS", "sips:alice@calvoro.test",
                                  "SIP/2.0 416 Unsupported URI Scheme"}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks through the statuses: INIT after construction, READY once the socket is open, USER_CLOSED
// after stop(), and INIT again on the next start() until the socket opens.
TEST_F(UaTest, StartStopAndStatuses) {
    Settings s = settings();
    s.register_ = false;
    makeUa(s);
    EXPECT_EQ(ua->status(), UA::STATUS_INIT);
    ua->start();
    EXPECT_EQ(socket->connectCalls, 1);
    socket->open();
    EXPECT_EQ(ua->status(), UA::STATUS_READY);
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(socket->sent.isEmpty()); // register off

    ua->start(); // already running: no second connection
    EXPECT_EQ(socket->connectCalls, 1);

    // Nothing live: the socket closes at once.
    ua->stop();
    EXPECT_EQ(ua->status(), UA::STATUS_USER_CLOSED);
    EXPECT_EQ(socket->state(), FakeSocket::State::Closed);
    // The timer would only be needed to wait for transactions still running; here there are none.
    EXPECT_FALSE(ua->closeTimerPending());
    EXPECT_FALSE(ua->dynamicSettings().has_value());
    // A second stop() has no effect: the count below stays at 1.
    ua->stop();
    EXPECT_EQ(socket->disconnectCalls, 1);

    // A request after stop is dropped.
    socket->receive(request(QStringLiteral("OPTIONS"), QStringLiteral("sip:alice@calvoro.test")));
    EXPECT_TRUE(socket->sent.isEmpty());

    ua->start();
    EXPECT_EQ(socket->connectCalls, 2);
    EXPECT_EQ(ua->status(), UA::STATUS_INIT);
    // The dynamic settings were gone after stop(). They are set up again here and still carry the
    // configured choice not to register.
    EXPECT_EQ(ua->dynamicSettings()->register_, false);
}

TEST_F(UaTest, ADisconnectReachesEveryTransaction) {
    Settings s = settings();
    s.register_ = false;
    startConnected(s);
    auto outcome = std::make_shared<EventManager>();
    int transportErrors = 0;
    // The sender reports its result to this event manager, so the test can count errors apart from
    // the agent's own events.
    outcome->on<EventOnTransportError>(this, [&](const EventOnTransportError&) { ++transportErrors; });
    for (int i = 0; i < 2; ++i) {
        auto options =
            std::make_shared<OutgoingRequest>(SipMethod::OPTIONS, URI::parse("sip:calvoro.test"), ua.get());
        // The sender is not kept, and no answer is ever fed in, so both requests stay open as
        // transactions until the connection fails.
        RequestSender::create(*ua, options, outcome)->send();
    }
    EXPECT_EQ(ua->transactions().countTransactions(), 2u);
    // 1006 is the WebSocket code for a connection that ended without a close frame. Both
    // transactions must have reported and gone by the time this call returns.
    socket->fail(1006, QStringLiteral("gone"));
    EXPECT_EQ(transportErrors, 2);
    EXPECT_EQ(ua->transactions().countTransactions(), 0u);
    // The agent reports the loss once, however many transactions were open.
    EXPECT_EQ(disconnected, 1);
}

TEST_F(UaTest, ASenderMadeWhileClosedReportsTheTransportErrorAndSendsNothing) {
    Settings s = settings();
    s.register_ = false;
    startConnected(s);
    ua->stop();
    // Counted after stop(), so that anything sent while stopping would not be blamed on the
    // sender.
    const int sent = socket->sent.size();
    auto outcome = std::make_shared<EventManager>();
    int transportErrors = 0;
    // Must be attached before create(), which already reports the error when the agent is closed.
    outcome->on<EventOnTransportError>(this, [&](const EventOnTransportError&) { ++transportErrors; });
    auto options =
        std::make_shared<OutgoingRequest>(SipMethod::OPTIONS, URI::parse("sip:calvoro.test"), ua.get());
    auto sender = RequestSender::create(*ua, options, outcome);
    EXPECT_EQ(transportErrors, 1);
    // Calling send() after the failure must be harmless: nothing reaches the socket and no
    // transaction appears.
    sender->send();
    EXPECT_EQ(socket->sent.size(), sent);
    EXPECT_EQ(ua->transactions().countTransactions(), 0u);
}

TEST_F(UaTest, SetChangesOnlyTheCredentialsAndTheDisplayName) {
    makeUa(settings());
    EXPECT_TRUE(ua->set(QStringLiteral("realm"), QStringLiteral("r")));
    EXPECT_TRUE(ua->set(QStringLiteral("ha1"), QStringLiteral("0123456789abcdef0123456789abcdef")));
    // With an HA1 set, the configuration holds no plain password.
    EXPECT_FALSE(ua->configuration().password.has_value());
    EXPECT_TRUE(ua->set(QStringLiteral("display_name"), QStringLiteral("Alice")));
    EXPECT_EQ(ua->configuredDisplayName(), QStringLiteral("Alice"));
    // The result tells whether the key may be changed. A refused key leaves the old value in
    // place, as the next line checks.
    EXPECT_FALSE(ua->set(QStringLiteral("uri"), QStringLiteral("sip:mallory@x")));
    EXPECT_EQ(ua->configuredUri()->user(), QStringLiteral("alice"));
}

TEST_F(UaTest, ConfigurationIsDerivedAtConstruction) {
    Settings s = settings();
    // Has no scheme, mixed case in the host, a port and a parameter, so that the checks below show
    // what each derived value keeps.
    s.uri = QStringLiteral("alice@Calvoro.Test:5061;transport=ws");
    s.no_answer_timeout = 30;
    makeUa(s);
    const Settings& c = ua->configuration();
    EXPECT_EQ(c.authorization_user, QStringLiteral("alice"));
    EXPECT_EQ(c.ua_id->size(), 5);
    // Given in seconds and held in milliseconds: 30 becomes 30000.
    EXPECT_EQ(c.no_answer_timeout, 30000);
    // The registrar address drops the user and the parameter but keeps the port, with the host in
    // lower case. The target domain below keeps the parameter as well.
    EXPECT_EQ(c.registrarServerValue()->toString(), QStringLiteral("sip:calvoro.test:5061"));
    EXPECT_EQ(c.target_domain, QStringLiteral("calvoro.test:5061;transport=ws"));
    // The stored configuration does not hold on to the sockets it was given.
    EXPECT_TRUE(c.sockets.empty());
    EXPECT_TRUE(c.instance_id.has_value());

    // A configured contact URI gives the Via host.
    Settings withContact = settings();
    withContact.contact_uri = QStringLiteral("sip:alice-dev@desk.example.net;transport=ws");
    // Never started; the Via host and the contact are already settled by the constructor.
    UA second(clock, withContact);
    EXPECT_EQ(second.viaHost(), QStringLiteral("desk.example.net"));
    EXPECT_EQ(second.contact().toString(), QStringLiteral("<sip:alice-dev@desk.example.net;transport=ws>"));
}

TEST_F(UaTest, AConfigurationThatDoesNotLoadRaises) {
    Settings s = settings();
    // Without a socket the agent has no way to connect, so the constructor throws and no
    // half-built agent remains.
    s.sockets.clear();
    EXPECT_THROW(UA(clock, s), ConfigurationError);
}

// The fields are set one after another on the same object, so each step shows which one wins. The
// public GRUU replaces the plain URI along with its ";ob" mark. Anonymity then hides the public
// GRUU behind the anonymous address, and a temporary GRUU, once present, is used instead of that
// address.
TEST(ContactTest, TextForm) {
    Contact contact;
    contact.uri = URI::parse(QStringLiteral("sip:abcd1234@x.invalid;transport=ws"));
    EXPECT_EQ(contact.toString(), QStringLiteral("<sip:abcd1234@x.invalid;transport=ws>"));
    contact.outbound = true;
    EXPECT_EQ(contact.toString(), QStringLiteral("<sip:abcd1234@x.invalid;transport=ws;ob>"));
    contact.pub_gruu = QStringLiteral("sip:alice@calvoro.test;gr=urn:uuid:1");
    EXPECT_EQ(contact.toString(), QStringLiteral("<sip:alice@calvoro.test;gr=urn:uuid:1>"));
    contact.anonymous = true;
    EXPECT_EQ(contact.toString(), QStringLiteral("<sip:anonymous@anonymous.invalid;transport=ws;ob>"));
    contact.temp_gruu = QStringLiteral("sip:tgruu.1@calvoro.test;gr");
    EXPECT_EQ(contact.toString(), QStringLiteral("<sip:tgruu.1@calvoro.test;gr>"));
}

} // namespace
} // namespace calvoro::sip::testing

namespace calvoro::sip::testing {
namespace {

// A request held by the application can outlive the agent. It must then notice that the agent and
// the transport are gone, and its reply methods must do nothing.
TEST_F(UaTest, ARequestKeptPastTheAgentRepliesNothing) {
    Settings s = settings();
    s.register_ = false;
    startConnected(s);
    std::shared_ptr<IncomingRequest> kept;
    ua->on<EventNewMessage>(this, [&](const EventNewMessage& e) {
        // Marking the message as replied keeps the agent from sending its own 200 when the
        // listener returns. The handle is weak, so it has to be locked and checked first.
        kept = e.request;
        // The application answers later, itself.
        if (auto message = e.message.lock()) message->replied = true;
    });
    const QString ruri = QStringLiteral("sip:") + ua->contact().uri->user().value_or(QString()) +
                         QStringLiteral("@10.0.0.9;transport=ws");
    socket->receive(request(QStringLiteral("MESSAGE"), ruri));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(socket->sent.isEmpty());
    EXPECT_EQ(kept->ua, ua.get());
    EXPECT_FALSE(kept->transport.gone());

    // Destroys the agent while the test still owns the request; the socket survives through the
    // fixture's pointer.
    ua.reset();
    EXPECT_TRUE(kept->ua.gone());
    EXPECT_TRUE(kept->transport.gone());
    // Tries both ways of replying. Neither may touch the destroyed agent, and the socket must stay
    // empty.
    kept->reply(200);
    kept->reply_sl(500);
    EXPECT_TRUE(socket->sent.isEmpty());
}

} // namespace
} // namespace calvoro::sip::testing
