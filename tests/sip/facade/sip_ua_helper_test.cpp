// The facade on the fake socket, clock and peer connection: the states its listeners
// hear for each road of a call, the call ids, the late STREAM, the listener set,
// placing calls, transfers and the agent's start and stop.
#include "sip/facade/facade_fixture.h"

#include "base/log.h"
#include "base/text.h"
#include "sip/rtc_session/refer_events.h"
#include "sip/ua/ua.h"

#include <QRegularExpression>

namespace calvoro::sip::testing {
namespace {

using Events = QStringList;

// The clock moves only when the test moves it, so the expected list fixes the exact order of the
// states, including where the two delayed STREAMs fall among them.
TEST_F(FacadeTest, AnOutgoingCallGoesThroughItsStatesAndIsForgottenAtItsEnd) {
    startFacade();
    auto call = dialFacade();
    ASSERT_TRUE(call);
    // An outgoing call has no id at this point; an incoming one takes its id from the INVITE, as
    // CallIdTest shows.
    EXPECT_FALSE(call->id().has_value());
    EXPECT_EQ(call->direction(), QStringLiteral("OUTGOING"));
    // The local stream came with the media, before the INVITE; its STREAM comes 100 ms
    // later, after the states notified meanwhile.
    clock.advance(99);
    // One millisecond short of the delay. Both replies below arrive at this moment, so PROGRESS,
    // ACCEPTED and CONFIRMED are heard before the stream that existed first.
    EXPECT_FALSE(listener.events.contains(QStringLiteral("STREAM local")));
    respond(180, QStringLiteral("Ringing"));
    respond(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp());
    clock.advance(1);
    EXPECT_EQ(listener.events.last(), QStringLiteral("STREAM local"));
    // The remote stream has a delay of its own: it was not yet heard at 100 ms, and this second
    // step brings it in before the hangup can end the call.
    clock.advance(100);
    call->hangup({});
    EXPECT_EQ(listener.events,
              (Events{"CALL_INITIATION", "CONNECTING", "PROGRESS remote 180", "ACCEPTED", "CONFIRMED",
                      "STREAM local", "STREAM remote", "ENDED local 200 Terminated"}));
    // The flag is cleared by any callback whose call does not yet hold the notified state, so this
    // one check covers the whole list above.
    EXPECT_TRUE(listener.storedFirst);
    EXPECT_EQ(facade->calls().size(), 0u);
    EXPECT_EQ(hooks.ringBacks, 1);
}

// PROGRESS comes before CONNECTING here, the reverse of an outgoing call: ringing starts with the
// INVITE, while connecting starts only with the answer.
TEST_F(FacadeTest, AnIncomingCallRingsLocallyAndIsAnsweredWithTheFacadeOptions) {
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->direction(), QStringLiteral("INCOMING"));
    EXPECT_EQ(call->remote_identity(), QStringLiteral("bob"));
    EXPECT_EQ(call->remote_display_name(), QStringLiteral("Bob"));
    answerFacade(call);
    // The caller's ACK closes the INVITE handshake.
    ack();
    clock.advance(100);
    EXPECT_EQ(listener.events, (Events{"CALL_INITIATION", "PROGRESS local", "CONNECTING", "ACCEPTED",
                                       "CONFIRMED", "STREAM local", "STREAM remote"}));
    EXPECT_EQ(facade->calls().size(), 1u);
    // The answer asked for audio only.
    ASSERT_FALSE(media.requests().empty());
    // `back()` is the media request made for the answer; the fixture answers with
    // `_options(true)`, the voice-only form.
    EXPECT_FALSE(media.requests().back().video);
}

struct CallIdCase {
    const char* name;
    QStringList extra;
    QString id;
};

// Takes the fixture and the parameter separately, since FacadeTest is shared with tests that have
// no parameter.
class CallIdTest : public FacadeTest, public ::testing::WithParamInterface<CallIdCase> {};

TEST_P(CallIdTest, AnIncomingCallTakesItsIdFromTheInvite) {
    startFacade();
    Invite invite;
    // Fixed, because one case expects it back as the id. In the other case it differs from both
    // header values, so falling back to it by mistake would show.
    invite.callId = QStringLiteral("abc-123@10.0.0.1");
    invite.extra = GetParam().extra;
    auto call = ringFacade(invite);
    ASSERT_TRUE(call);
    ASSERT_TRUE(call->id().has_value());
    EXPECT_EQ(*call->id(), GetParam().id);
}

// With two X-Notifuuid headers the first one wins, giving 7f3c-first; with none, the id is the
// Call-ID itself.
INSTANTIATE_TEST_SUITE_P(Facade, CallIdTest,
                         ::testing::Values(CallIdCase{"FirstNotifuuid",
                                                      {QStringLiteral("X-Notifuuid: 7f3c-first"),
                                                       QStringLiteral("X-Notifuuid: second")},
                                                      QStringLiteral("7f3c-first")},
                                           CallIdCase{
                                               "WithoutNotifuuid", {}, QStringLiteral("abc-123@10.0.0.1")}),
                         [](const auto& info) { return std::string(info.param.name); });

// A call that ends before it is answered fails with its cause, and is forgotten.
struct FailedCallCase {
    const char* name;
    bool incoming;
    // Receives the running fixture, because these functions are made outside any test and need its
    // socket and far-end helpers.
    std::function<void(FacadeTest&, const std::shared_ptr<SipCall>&)> end;
    QString last;
};

class FailedCallTest : public FacadeTest, public ::testing::WithParamInterface<FailedCallCase> {};

TEST_P(FailedCallTest, FailsWithItsCause) {
    const FailedCallCase& c = GetParam();
    startFacade();
    auto call = c.incoming ? ringFacade() : dialFacade();
    ASSERT_TRUE(call);
    // SIP lets a caller send CANCEL only after a provisional reply, so an outgoing call has to
    // ring before the case that hangs up.
    if (!c.incoming) respond(180, QStringLiteral("Ringing"));
    c.end(*this, call);
    clock.runDue();
    ASSERT_FALSE(listener.events.isEmpty());
    EXPECT_EQ(listener.events.last(), c.last);
    // Cancelling gives two occasions to report the failure, the hangup and the 487 that follows;
    // exactly one FAILED may be heard.
    EXPECT_EQ(listener.events.count(c.last), 1);
    EXPECT_EQ(facade->calls().size(), 0u);
    // The facade has dropped the call, but this shared pointer keeps it alive with its final state
    // readable.
    EXPECT_EQ(call->state().state, CallStateEnum::FAILED);
}

INSTANTIATE_TEST_SUITE_P(
    Facade, FailedCallTest,
    ::testing::Values(
        FailedCallCase{"RejectedByTheCallee", false,
                       [](FacadeTest& t, const auto&) { t.respond(486, QStringLiteral("Busy Here")); },
                       "FAILED remote 486 Busy"},
        FailedCallCase{"CanceledByTheCaller", false,
                       [](FacadeTest& t, const auto& call) {
                           // The hangup cancels the INVITE, and the 487 is the callee's final
                           // reply to it. The expected state names this side and code 100, not the
                           // code of that reply.
                           call->hangup({});
                           t.respond(487, QStringLiteral("Request Terminated"));
                       },
                       "FAILED local 100 Canceled"},
        FailedCallCase{"RejectedHere", true,
                       [](FacadeTest&, const auto& call) {
                           // The code given here is the one reported; without options an
                           // unanswered incoming call is rejected with 480, as the listener set
                           // test shows.
                           RTCSession::TerminateOptions options;
                           options.status_code = 603;
                           call->hangup(options);
                       },
                       "FAILED local 603 Rejected"},
        FailedCallCase{"CanceledByTheCaller_Incoming", true,
                       [](FacadeTest& t, const auto&) {
                           // The CANCEL is made out of the INVITE itself, because it must carry
                           // the same Via branch, Call-ID, From and CSeq number to be matched to
                           // it.
                           QString cancel = QString::fromUtf8(t.inviteText(t.lastInvite));
                           // Keeps the part before the blank line, that is the headers without the
                           // body; the last header loses its line end in the cut.
                           cancel = cancel.section(QStringLiteral("\r\n\r\n"), 0, 0);
                           cancel.replace(QStringLiteral("INVITE sip:"), QStringLiteral("CANCEL sip:"));
                           cancel.replace(QStringLiteral("CSeq: 1 INVITE"), QStringLiteral("CSeq: 1 CANCEL"));
                           // Drops Content-Type and whatever follows it, as the CANCEL has no
                           // body. Without such a header the text passes through whole.
                           cancel = cancel.section(QStringLiteral("Content-Type"), 0, 0);
                           // After a cut at Content-Type the text already ends with a line end;
                           // after an uncut pass it does not, and the next header would run into
                           // the last one.
                           if (!cancel.endsWith(QStringLiteral("\r\n"))) cancel += QStringLiteral("\r\n");
                           // Takes out a Content-Length that stood before the cut, so the zero
                           // length added below is the only one.
                           cancel.replace(QRegularExpression(QStringLiteral("Content-Length: \\d+\\r\\n")),
                                          QString());
                           t.socket->receive((cancel + QStringLiteral("Content-Length: 0\r\n\r\n")).toUtf8());
                       },
                       "FAILED remote 487 Canceled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacadeTest, AStreamOfACallThatEndedMeanwhileIsDroppedAsNotFound) {
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    answerFacade(call);
    ack();
    // Read while the call is up, for the log line expected once it is gone.
    const QString sessionId = call->session()->id();
    // CSeq 2 follows the INVITE's 1; requests within a dialog must count upwards.
    socket->receive(callerRequest(QStringLiteral("BYE"), 2));
    // Starts after the call has ended, so what it captures comes from the delayed STREAM and not
    // from the call's earlier steps.
    LogCapture log;
    // The clock has stood still since the answer, so the full 100 ms is still to run when the BYE
    // ends the call. The timer then finds no call under the session's id.
    clock.advance(100);
    EXPECT_EQ(listener.events.last(), QStringLiteral("ENDED remote 200 Terminated"));
    EXPECT_FALSE(listener.events.contains(QStringLiteral("STREAM local")));
    EXPECT_TRUE(log.contains(QStringLiteral("Call ") + sessionId + QStringLiteral(" not found!")))
        << log.text().toStdString();
}

// One listener that throws and one that does not share the facade, so a failure leaking from the
// first would show as a gap in what the second heard.
TEST_F(FacadeTest, ListenersAreASetCalledInOrderEachInItsOwnGuard) {
    RecordingListener second;
    facade->addSipUaHelperListener(&second);
    // If this counted as another entry, `listener` would hear each state twice and its list would
    // no longer equal that of `second`.
    facade->addSipUaHelperListener(&listener); // already there
    // The recording listener writes an event down before it throws, so its list stays complete and
    // `ringFacade` can still find the call in it.
    listener.throws = true;
    LogCapture log;
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    // The first one threw each time; the second still heard every state, once.
    EXPECT_EQ(second.events, (Events{"CALL_INITIATION", "PROGRESS local"}));
    EXPECT_EQ(listener.events, second.events);
    // The registration notice is guarded in the same way: `listener` threw on it as well.
    EXPECT_EQ(second.registrations.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("listener failure")));

    facade->removeSipUaHelperListener(&second);
    facade->removeSipUaHelperListener(&second); // not there: nothing happens
    call->hangup({});
    // Still the two events from before the removal, although the hangup gave `listener` a further
    // one.
    EXPECT_EQ(second.events.size(), 2);
    EXPECT_EQ(listener.events.last(), QStringLiteral("FAILED local 480 Rejected"));
}

TEST_F(FacadeTest, AListenerRemovedDuringANotificationIsNotCalledAgain) {
    RecordingListener second;
    facade->addSipUaHelperListener(&second);
    // `listener` was added first, in SetUp, so it is called first and removes `second` in the
    // middle of that round. Later rounds repeat the removal, which does nothing.
    listener.onCall = [&](const auto&, const auto&) { facade->removeSipUaHelperListener(&second); };
    startFacade();
    ASSERT_TRUE(ringFacade());
    // Empty, so the removal held even for the notification already under way: a round must check
    // that a listener is still in the set before calling it.
    EXPECT_TRUE(second.events.isEmpty());
}

TEST_F(FacadeTest, CallGivesFalseWithoutAConnectedAgentOrForATargetTheSessionRefuses) {
    // No start has happened, so there is no agent to place the call.
    EXPECT_FALSE(facade->call(QStringLiteral("bob")));
    ASSERT_FALSE(facade->start(settings()).has_value());
    // Still connecting.
    EXPECT_FALSE(facade->connected());
    // Now there is an agent, but its socket is not open yet.
    EXPECT_FALSE(facade->call(QStringLiteral("bob")));
    socket->open();
    // The REGISTER has not been answered, so `connected()` speaks of the transport and not of the
    // registration.
    EXPECT_TRUE(facade->connected());
    LogCapture log;
    // With the connection up, only the target can be the reason: it has a scheme but neither user
    // nor host. The refusal is a false result with a log line, and no INVITE leaves.
    EXPECT_FALSE(facade->call(QStringLiteral("sip:")));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid target")));
    EXPECT_TRUE(sentWith(QStringLiteral("INVITE ")).isEmpty());
}

TEST_F(FacadeTest, AConsultationCallToABareNumberIsLinkedToItsCallToTransfer) {
    startFacade();
    auto first = ringFacade();
    ASSERT_TRUE(first);
    CallRequest request;
    // `dialFacade` takes the request by value, so this link is still set when the same request is
    // used for the third call.
    request.callToTransfer = first;
    auto second = dialFacade(QStringLiteral("1002"), request);
    ASSERT_TRUE(second);
    // The waiting entry is keyed by the target as given. "1002" equals the new call's remote user,
    // so the link is made and the entry taken out.
    EXPECT_EQ(second->callToTransfer(), first);
    EXPECT_TRUE(facade->callsToTransfer().empty());

    // A full SIP URI never equals a remote user: no link, and the entry stays.
    auto third = dialFacade(QStringLiteral("sip:1003@calvoro.test"), request);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->callToTransfer(), nullptr);
    EXPECT_EQ(facade->callsToTransfer().count(QStringLiteral("sip:1003@calvoro.test")), 1u);
}

TEST_F(FacadeTest, AReceivedReferIsReportedThenItsTargetIsCalledAudioOnly) {
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    answerFacade(call);
    ack();
    // Answering the call has already asked for media, so only growth beyond this count belongs to
    // the call the REFER sets off.
    const std::size_t mediaBefore = media.requests().size();
    socket->receive(callerRequest(QStringLiteral("REFER"), 5, {},
                                  {QStringLiteral("Refer-To: <sip:carol@calvoro.test>")}));
    // The report and the new call need queued steps to run before they can be checked.
    clock.runDue();
    ASSERT_TRUE(listener.eventsOf(call).contains(QStringLiteral("REFER")));
    // The listener adds to `events` and `states` together, so an index in one fits the other. The
    // reference holds only until another state is recorded.
    const auto& referState = listener.states[std::size_t(listener.events.indexOf(QStringLiteral("REFER")))];
    ASSERT_TRUE(referState.refer);
    EXPECT_EQ(referState.refer->aor, QStringLiteral("sip:carol@calvoro.test"));

    const auto calls = listener.distinctCalls();
    ASSERT_EQ(calls.size(), 2u);
    const auto transfer = calls.back();
    // `value(0)` gives an empty string for an empty list, so a call without events fails the
    // comparison instead of stopping the program.
    EXPECT_EQ(listener.eventsOf(transfer).value(0), QStringLiteral("CALL_INITIATION"));
    EXPECT_EQ(transfer->direction(), QStringLiteral("OUTGOING"));
    EXPECT_EQ(transfer->remote_identity(), QStringLiteral("carol"));
    // Makes sure that `back()` below is a new request: the answered call was audio only too and
    // would pass the same checks.
    ASSERT_GT(media.requests().size(), mediaBefore);
    EXPECT_TRUE(media.requests().back().audio.has_value());
    EXPECT_FALSE(media.requests().back().video);
    EXPECT_TRUE(
        lastWith(QStringLiteral("INVITE ")).startsWith(QStringLiteral("INVITE sip:carol@calvoro.test")));
}

TEST_F(FacadeTest, HoldResumeMuteAndUnmuteOfEitherSideAreHeardAsStates) {
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    answerFacade(call);
    ack();
    clock.advance(100);
    // Skips the events of ringing, answering and the two streams, so that only what follows is
    // compared.
    const qsizetype from = listener.events.size();
    // Our answer to each re-INVITE of ours, with SDP.
    auto answerReinvite = [&] {
        // The reply repeats the Via, From, To, Call-ID and CSeq of the re-INVITE. Its empty ending
        // is then replaced by a Contact, the content type, the body's length in UTF-8 bytes and
        // the body.
        QString ok =
            QString::fromUtf8(responseTo(lastWith(QStringLiteral("INVITE ")), 200, QStringLiteral("OK")));
        const QString body = answerSdp();
        ok.replace(
            QStringLiteral("Content-Length: 0\r\n\r\n"),
            QStringLiteral("Contact: <sip:bob@10.0.0.1;transport=ws>\r\nContent-Type: application/sdp\r\n"
                           "Content-Length: ") +
                QString::number(body.toUtf8().size()) + QStringLiteral("\r\n\r\n") + body);
        socket->receive(ok.toUtf8());
        clock.runDue();
    };
    call->hold();
    // The re-INVITE must have been sent before it is answered: `answerReinvite` takes the last
    // INVITE found, which after the unhold would otherwise be the one for the hold.
    clock.runDue();
    answerReinvite();
    EXPECT_EQ(call->state().state, CallStateEnum::HOLD);
    call->unhold();
    clock.runDue();
    answerReinvite();
    call->mute(true, false);
    // Copied at once, since the call keeps only its latest state and the unmute replaces it.
    const CallState muted = call->state();
    call->unmute(true, false);
    const CallState unmuted = call->state();

    // The peer holds and resumes.
    QString held = offerSdp();
    // An offer that only sends tells this side to stop sending, which is how the peer puts a call
    // on hold. The unchanged offer further down resumes it.
    held.replace(QStringLiteral("a=sendrecv"), QStringLiteral("a=sendonly"));
    socket->receive(
        callerRequestWithBody(QStringLiteral("INVITE"), 2, {}, QStringLiteral("application/sdp"), held));
    clock.runDue();
    // An ACK carries the CSeq number of the INVITE it confirms: 2 for the hold, 3 for the resume.
    socket->receive(callerRequest(QStringLiteral("ACK"), 2));
    socket->receive(callerRequestWithBody(QStringLiteral("INVITE"), 3, {}, QStringLiteral("application/sdp"),
                                          offerSdp()));
    clock.runDue();
    socket->receive(callerRequest(QStringLiteral("ACK"), 3));
    // Gives a delayed STREAM time to come out; the list below has none, so renegotiating announces
    // no stream again.
    clock.advance(100);

    EXPECT_EQ(listener.events.mid(from),
              (Events{"HOLD local", "UNHOLD", "MUTED", "UNMUTED", "HOLD remote", "UNHOLD"}));
    EXPECT_EQ(muted.state, CallStateEnum::MUTED);
    // In MUTED the flags name what is now muted: audio was asked for, video was not.
    EXPECT_EQ(muted.audio, true);
    EXPECT_EQ(muted.video, false);
    EXPECT_EQ(unmuted.state, CallStateEnum::UNMUTED);
    // UNMUTED carries what is now not muted: video never was.
    EXPECT_EQ(unmuted.audio, true);
    EXPECT_EQ(unmuted.video, true);
    EXPECT_EQ(call->state().state, CallStateEnum::UNHOLD);
}

// The REFER's subscriber reaches the caller: a refused REFER and a failed transfer.
struct ReferOutcomeCase {
    const char* name;
    // The reply to the REFER itself. The outcome of the transfer comes separately, in the body of
    // a later NOTIFY.
    int referCode;
    QString notifyBody; // empty: no NOTIFY
    QString heard;
};

class ReferOutcomeTest : public FacadeTest, public ::testing::WithParamInterface<ReferOutcomeCase> {};

TEST_P(ReferOutcomeTest, ReachesAHandlerAddedThroughTheSubscriber) {
    const ReferOutcomeCase& c = GetParam();
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    answerFacade(call);
    ack();
    auto subscriber = call->refer(QStringLiteral("carol"));
    ASSERT_TRUE(subscriber);
    QStringList heard;
    // The handlers are added after the REFER was sent but before its reply is delivered, so none
    // comes too late. All three write to one list, so comparing it whole also shows that the
    // others kept silent.
    subscriber->on<EventReferRequestFailed>(this, [&](const auto&) { heard << "request failed"; });
    subscriber->on<EventReferFailed>(this, [&](const EventReferFailed& e) { heard << e.status_line; });
    subscriber->on<EventReferAccepted>(this, [&](const auto&) { heard << "accepted"; });
    // The reason text is arbitrary: the outcome has to follow from the code.
    socket->receive(responseTo(lastWith(QStringLiteral("REFER ")), c.referCode, QStringLiteral("Whatever")));
    if (!c.notifyBody.isEmpty()) {
        // The id in the Event header ties the NOTIFY to this subscriber, and the terminated state
        // marks it as the last one. CSeq 6 lies above the INVITE's, as the dialog requires.
        socket->receive(
            callerRequestWithBody(QStringLiteral("NOTIFY"), 6,
                                  {QStringLiteral("Event: refer;id=") + QString::number(subscriber->id()),
                                   QStringLiteral("Subscription-State: terminated;reason=noresource")},
                                  QStringLiteral("message/sipfrag"), c.notifyBody));
    }
    EXPECT_EQ(heard, QStringList{c.heard});
    // What the call itself does is unchanged: a failed transfer leaves it up.
    EXPECT_EQ(call->state().state, CallStateEnum::CONFIRMED);
}

// The 403 ends the matter at the REFER. The 202 only accepts the request, and the 503 in the
// NOTIFY body then reports the failure, whose status line reaches the handler unchanged.
INSTANTIATE_TEST_SUITE_P(Facade, ReferOutcomeTest,
                         ::testing::Values(ReferOutcomeCase{"Refused403", 403, {}, "request failed"},
                                           ReferOutcomeCase{"Notify503", 202,
                                                            QStringLiteral("SIP/2.0 503 Service Unavailable"),
                                                            "SIP/2.0 503 Service Unavailable"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacadeTest, AnAcceptedBlindTransferEndsTheCall) {
    startFacade();
    auto call = ringFacade();
    ASSERT_TRUE(call);
    answerFacade(call);
    ack();
    auto subscriber = call->refer(QStringLiteral("carol"));
    ASSERT_TRUE(subscriber);
    const QString refer = lastWith(QStringLiteral("REFER "));
    socket->receive(responseTo(refer, 202, QStringLiteral("Accepted")));
    // Differs from the failed transfer above only in the 200 of its body. There the call stayed up
    // after the same 202, so it is this final result that ends the call.
    socket->receive(
        callerRequestWithBody(QStringLiteral("NOTIFY"), 6,
                              {QStringLiteral("Event: refer;id=") + QString::number(subscriber->id()),
                               QStringLiteral("Subscription-State: terminated;reason=noresource")},
                              QStringLiteral("message/sipfrag"), QStringLiteral("SIP/2.0 200 OK")));
    EXPECT_EQ(listener.events.last(), QStringLiteral("ENDED local 200 Terminated"));
    // The end is carried to the caller too: this side sends the BYE.
    EXPECT_FALSE(lastWith(QStringLiteral("BYE ")).isEmpty());
}

// start reports its failure to the listeners and to the caller; nothing connects.
struct StartFailureCase {
    const char* name;
    // Changes one field of settings that are otherwise complete, so the error can come from that
    // field alone.
    std::function<void(UaSettings&)> spoil;
    bool realSocket; // without the test's socket maker
    QString error;
};

class StartFailureTest : public FacadeTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, IsHeardAsRegistrationFailedAndReturned) {
    const StartFailureCase& c = GetParam();
    std::unique_ptr<SIPUAHelper> own;
    SIPUAHelper* f = facade.get();
    // The fixture's socket maker returns its socket without looking at the settings, so a bad
    // WebSocket URL would go unnoticed there. An empty maker leaves the facade to make its own.
    if (c.realSocket) {
        own = std::make_unique<SIPUAHelper>(clock, FacadeServices{&factory, &media, &hooks, {}});
        // Both facades may share the listener, since the fixture's is not started in this case and
        // reports nothing.
        own->addSipUaHelperListener(&listener);
        f = own.get();
    }
    UaSettings s = settings();
    c.spoil(s);
    const std::optional<QString> error = f->start(s);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(c.error)) << error->toStdString();
    // The failure is told twice, in the returned text and in one registration state, and both must
    // name the field at fault.
    ASSERT_EQ(listener.registrations.size(), 1u);
    EXPECT_EQ(listener.registrations[0].state, RegistrationStateEnum::REGISTRATION_FAILED);
    ASSERT_TRUE(listener.registrations[0].cause);
    EXPECT_TRUE(listener.registrations[0].cause->reason_phrase.value_or(QString()).contains(c.error));
    // A failed start leaves no agent behind, unlike a stop, after which `ua()` is still set.
    EXPECT_EQ(f->ua(), nullptr);
    EXPECT_FALSE(f->connected());
    EXPECT_EQ(socket->connectCalls, 0);
    // Lets time pass so that a delayed connection attempt would show in the count.
    clock.advance(5000);
    EXPECT_EQ(socket->connectCalls, 0);
    if (own) own->removeSipUaHelperListener(&listener);
}

INSTANTIATE_TEST_SUITE_P(
    Facade, StartFailureTest,
    ::testing::Values(StartFailureCase{"NoTransportType", [](UaSettings& s) { s.transportType.reset(); },
                                       false, "transportType"},
                      StartFailureCase{"NoWebSocketUrl", [](UaSettings& s) { s.webSocketUrl.reset(); }, true,
                                       "webSocketUrl"},
                      StartFailureCase{"WebSocketUrlNotAbsolute",
                                       [](UaSettings& s) { s.webSocketUrl = QStringLiteral("127.0.0.1/ws"); },
                                       true, "webSocketUrl"},
                      StartFailureCase{"NoUri", [](UaSettings& s) { s.uri.reset(); }, false, "uri"},
                      StartFailureCase{"UriNotSip", [](UaSettings& s) { s.uri = QStringLiteral("alice"); },
                                       false, "uri"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacadeTest, StopUnregistersAndCompletesOnceTheTransportHasClosed) {
    startFacade();
    EXPECT_TRUE(facade->connected());
    bool done = false;
    facade->stop([&] { done = true; });
    // The helper answers the latest REGISTER, which after the stop is the one that unregisters.
    answerRegister(200, QStringLiteral("OK")); // the un-REGISTER
    ASSERT_FALSE(listener.registrations.empty());
    EXPECT_EQ(listener.registrations.back().state, RegistrationStateEnum::UNREGISTERED);
    // UNREGISTERED is heard before the stop is complete: the callback waits for the transport to
    // close, and that takes time on the clock.
    EXPECT_FALSE(done);
    clock.advance(2000);
    EXPECT_TRUE(done);
    EXPECT_FALSE(facade->connected());
    EXPECT_NE(facade->ua(), nullptr);
    // A second stop completes at once.
    bool again = false;
    // The clock is not moved between this call and its check, so the callback must run within
    // `stop` itself.
    facade->stop([&] { again = true; });
    EXPECT_TRUE(again);
}

TEST_F(FacadeTest, StopWithoutAnAgentWarnsAndCompletes) {
    LogCapture log;
    bool done = false;
    // Without an agent there is nothing to wait for, yet the callback still runs, so a caller
    // waiting on it is not left hanging.
    facade->stop([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(log.contains(QStringLiteral("no agent to stop")));
}

TEST_F(FacadeTest, ASecondStartStopsTheRunningAgentWhoseEventsStillArrive) {
    startFacade();
    auto oldSocket = socket;
    // Must come before the start: the fixture's maker hands out whatever `socket` holds at that
    // moment, and the old agent keeps the former one.
    socket = std::make_shared<FakeSocket>();
    ASSERT_FALSE(facade->start(settings()).has_value());
    // The old agent is kept until it has unregistered and closed, beside the new one.
    EXPECT_EQ(facade->retiringAgents(), 1u);
    // The old agent's un-REGISTER, answered on its socket, still reaches the listeners.
    std::swap(socket, oldSocket);
    answerRegister(200, QStringLiteral("OK"));
    std::swap(socket, oldSocket);
    EXPECT_EQ(listener.registrations.back().state, RegistrationStateEnum::UNREGISTERED);
    clock.advance(2000);
    EXPECT_EQ(oldSocket->state(), FakeSocket::State::Closed);
    // Once the old transport is closed the agent is let go, and the connected state below is that
    // of the new agent alone.
    EXPECT_EQ(facade->retiringAgents(), 0u);
    socket->open();
    EXPECT_TRUE(facade->connected());
}

TEST_F(FacadeTest, ConnectionChangesAndOutOfDialogRequestsReachTheListeners) {
    startFacade();
    EXPECT_GE(listener.connectionChanges, 2); // connecting, connected
    // The To header has no tag, so the request belongs to no dialog. The length of 4 is that of
    // the body "cdr!"; the MESSAGE below has 5 for "hello".
    const QString notify = QStringLiteral(
        "NOTIFY sip:alice@calvoro.test SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKn1\r\n"
        "Max-Forwards: 70\r\nTo: <sip:alice@calvoro.test>\r\nFrom: <sip:pbx@calvoro.test>;tag=p1\r\n"
        "Call-ID: n1@10.0.0.1\r\nCSeq: 1 NOTIFY\r\nEvent: Event_Refresh_CDR\r\n"
        "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\ncdr!");
    socket->receive(notify.toUtf8());
    ASSERT_EQ(listener.notifies.size(), 1u);
    EXPECT_EQ(listener.notifies[0].request->getHeader(QStringLiteral("Event")),
              QStringLiteral("Event_Refresh_CDR"));
    EXPECT_EQ(listener.notifies[0].request->body(), QStringLiteral("cdr!"));
    const QString message = QStringLiteral(
        "MESSAGE sip:alice@calvoro.test SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKm1\r\n"
        "Max-Forwards: 70\r\nTo: <sip:alice@calvoro.test>\r\nFrom: <sip:bob@calvoro.test>;tag=m1\r\n"
        "Call-ID: m1@10.0.0.1\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: "
        "5\r\n\r\nhello");
    socket->receive(message.toUtf8());
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0].request->body(), QStringLiteral("hello"));
    // One 200 for the NOTIFY and one for the MESSAGE: the agent answers both without help from the
    // listener.
    EXPECT_EQ(startLines().filter(QStringLiteral("SIP/2.0 200")).size(), 2);
    const int before = listener.connectionChanges;
    // 1006 is the WebSocket code for a connection lost without a closing handshake.
    socket->fail(1006, QStringLiteral("gone"));
    EXPECT_GT(listener.connectionChanges, before);
    EXPECT_FALSE(facade->connected());
}

// The first call should not pay for loading the media and making its certificate: the
// facade has that done once it is registered, before any call, and not before.
TEST_F(FacadeTest, TheMediaIsPreparedOnceTheAgentIsRegistered) {
    startFacade(false);
    // The socket is open by now, so being connected is not enough to start the preparation.
    EXPECT_EQ(factory.prepared, 0);
    answerRegister(200, QStringLiteral("OK"));
    ASSERT_EQ(listener.registrations.back().state, RegistrationStateEnum::REGISTERED);
    EXPECT_EQ(factory.prepared, 1);
}

TEST_F(FacadeTest, TheDebugLogOfAStartACallATransferAndAStopHoldsNoSecret) {
    const QString bearer = QStringLiteral("bearer-") + createRandomToken(20);
    const QString appToken = QStringLiteral("app-") + createRandomToken(20);
    // The digest's first hash, over user, realm and password. Digest replies can be computed from
    // it without the password, so it must stay out of the log as well. The realm matches the
    // challenge below.
    const QString ha1 = calculateMD5(QStringLiteral("alice:calvoro.test:") + password);
    // Opened before the start, so that the handling of the settings and their headers is captured
    // too.
    LogCapture log;
    UaSettings s = settings();
    s.webSocketSettings.extraHeaders = {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + bearer},
                                        {QStringLiteral("AppToken"), appToken}};
    ASSERT_FALSE(facade->start(s).has_value());
    socket->open();
    // A digest challenge, so that the password is put to use.
    const QString reg = lastWith(QStringLiteral("REGISTER "));
    // A 401 built from the REGISTER, with the challenge header slipped in before its closing
    // Content-Length line.
    QString challenge = QString::fromUtf8(responseTo(reg, 401, QStringLiteral("Unauthorized")));
    challenge.replace(QStringLiteral("Content-Length: 0"),
                      QStringLiteral("WWW-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n0nce1\", "
                                     "algorithm=MD5\r\nContent-Length: 0"));
    socket->receive(challenge.toUtf8());
    // Confirms that the password and its hash were really used; otherwise their absence from the
    // log would prove nothing.
    ASSERT_TRUE(lastWith(QStringLiteral("REGISTER ")).contains(QStringLiteral("Authorization: Digest")));
    answerRegister(200, QStringLiteral("OK"));
    ASSERT_EQ(listener.registrations.back().state, RegistrationStateEnum::REGISTERED);

    auto call = ringFacade();
    ASSERT_TRUE(call);
    answerFacade(call);
    ack();
    ASSERT_TRUE(call->refer(QStringLiteral("carol")));
    facade->stop();
    clock.advance(2000);
    // An empty log would pass the search below without showing anything.
    ASSERT_FALSE(log.text().isEmpty());
    for (const QString& secret : {password, ha1, bearer, appToken})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    // Something was logged with its value masked, so the secrets came by the log and were not
    // merely left unmentioned.
    EXPECT_TRUE(log.contains(QStringLiteral("<redacted>")));
}

class CallOptionsTest : public FacadeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallOptionsTest, BuildsTheMapsOfAPlacedOrAnsweredCall) {
    const bool voiceonly = GetParam();
    UaSettings s = settings();
    s.iceServers = {QVariantMap{{QStringLiteral("urls"), QStringLiteral("stun:127.0.0.1:3478")}}};
    // The options are built after a start because the ICE servers in them come from its settings.
    ASSERT_FALSE(facade->start(s).has_value());
    const CallOptions o = facade->buildCallOptions(voiceonly);
    ASSERT_TRUE(o.eventHandlers);
    // The options already carry the facade's own handlers, through which the events of a call can
    // become states.
    EXPECT_TRUE(o.eventHandlers->hasListeners<EventCallConfirmed>());
    EXPECT_TRUE(o.extraHeaders.isEmpty());
    ASSERT_TRUE(o.pcConfig);
    EXPECT_EQ(o.pcConfig->value(QStringLiteral("sdpSemantics")), QStringLiteral("unified-plan"));
    EXPECT_EQ(o.pcConfig->value(QStringLiteral("iceTransportPolicy")), QStringLiteral("all"));
    EXPECT_EQ(toRTCConfiguration(o.pcConfig).iceServers.size(), 1u);
    ASSERT_TRUE(o.mediaConstraints);
    EXPECT_EQ(o.mediaConstraints->value(QStringLiteral("audio")), QVariant(true));
    // Video follows `voiceonly` in both the captured media and the offer, while audio is asked for
    // either way.
    EXPECT_EQ(toMediaStreamConstraints(*o.mediaConstraints).video, !voiceonly);
    EXPECT_EQ(toOfferOptions(o.rtcOfferConstraints).offerToReceiveVideo, !voiceonly);
    EXPECT_EQ(toOfferOptions(o.rtcAnswerConstraints).offerToReceiveAudio, true);
    EXPECT_TRUE(toPeerConnectionConstraints(o.rtcConstraints).dtlsSrtpKeyAgreement);
    EXPECT_EQ(sessionTimersExpiry(o.sessionTimersExpires), 120);
    EXPECT_FALSE(o.mediaStream);
}

// Runs both values: false expects video, true expects none.
INSTANTIATE_TEST_SUITE_P(Facade, CallOptionsTest, ::testing::Bool());

} // namespace
} // namespace calvoro::sip::testing
