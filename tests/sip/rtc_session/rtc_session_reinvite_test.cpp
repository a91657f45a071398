// Hold, mute, renegotiation, the peer's re-INVITE and UPDATE, and the session timers
// of a real call session: the agent on the fake socket, clock and peer connection,
// the test playing the far end.
#include "sip/rtc_session/hold_sdp.h"
#include "sip/rtc_session/session_fixture.h"
#include "sip/sdp/sdp.h"

namespace calvoro::sip::testing {
namespace {

// ---------------------------------------------------------------------------
// The directions a hold writes

struct DirectionCase {
    const char* name;
    // Passed to holdDirections as its second and third arguments: `local` for a hold of ours,
    // `remote` for one by the far end. Both may be set at once.
    bool local;
    bool remote;
    const char* given; // "" for a section without a direction
    // The text expected from directionName, or "" when the section should still have no direction
    // line of its own.
    const char* wanted;
};
class HoldDirectionsTest : public ::testing::TestWithParam<DirectionCase> {};

// Despite the name, the direction goes into the audio and the video section alike, and an empty
// one leaves the line out of both. The session level and the data channel section carry a fixed
// sendrecv, so a rewrite that reaches too far shows up as a changed value there.
QString withAudioDirection(const QString& direction) {
    return QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=sendrecv\r\n"
                          "m=audio 9 RTP/AVP 0\r\n") +
           (direction.isEmpty() ? QString() : QStringLiteral("a=") + direction + QStringLiteral("\r\n")) +
           QStringLiteral("m=video 9 RTP/AVP 96\r\n") +
           (direction.isEmpty() ? QString() : QStringLiteral("a=") + direction + QStringLiteral("\r\n")) +
           QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sendrecv\r\n");
}

TEST_P(HoldDirectionsTest, AudioAndVideoTakeTheHoldDirectionOthersStay) {
    const auto& c = GetParam();
    const auto out = sdp::SessionDescription::parse(
        holdDirections(withAudioDirection(QString::fromLatin1(c.given)), c.local, c.remote));
    // Stops the test here if a section is lost, since the checks below index the list up to 2.
    ASSERT_EQ(out.media.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const auto direction = out.media[i].direction();
        // A section without its own line compares as an empty string. For NoHoldNone this means
        // direction() reports nothing for the section, although the session level says sendrecv:
        // it does not inherit.
        EXPECT_EQ(direction ? sdp::directionName(*direction) : QString(), QString::fromLatin1(c.wanted))
            << out.media[i].type.toStdString();
    }
    EXPECT_EQ(out.media[2].direction(), sdp::Direction::SendRecv) << "other media stay";
    EXPECT_EQ(out.direction(), sdp::Direction::SendRecv) << "the session level stays";
}

// A missing direction is treated like sendrecv. A local hold takes away the receiving half:
// sendrecv becomes sendonly and recvonly becomes inactive. With both holds set, each starting
// direction ends as inactive. With neither set the text keeps what it had, including the absence
// of a line.
INSTANTIATE_TEST_SUITE_P(
    Table, HoldDirectionsTest,
    ::testing::Values(DirectionCase{"LocalNone", true, false, "", "sendonly"},
                      DirectionCase{"LocalSendrecv", true, false, "sendrecv", "sendonly"},
                      DirectionCase{"LocalRecvonly", true, false, "recvonly", "inactive"},
                      DirectionCase{"LocalSendonly", true, false, "sendonly", "sendonly"},
                      DirectionCase{"LocalInactive", true, false, "inactive", "inactive"},
                      DirectionCase{"BothNone", true, true, "", "inactive"},
                      DirectionCase{"BothSendrecv", true, true, "sendrecv", "inactive"},
                      DirectionCase{"BothRecvonly", true, true, "recvonly", "inactive"},
                      DirectionCase{"BothSendonly", true, true, "sendonly", "inactive"},
                      DirectionCase{"BothInactive", true, true, "inactive", "inactive"},
                      DirectionCase{"RemoteNone", false, true, "", "recvonly"},
                      DirectionCase{"RemoteSendrecv", false, true, "sendrecv", "recvonly"},
                      DirectionCase{"RemoteRecvonly", false, true, "recvonly", "inactive"},
                      DirectionCase{"RemoteSendonly", false, true, "sendonly", "sendonly"},
                      DirectionCase{"RemoteInactive", false, true, "inactive", "inactive"},
                      DirectionCase{"NoHoldNone", false, false, "", ""},
                      DirectionCase{"NoHoldRecvonly", false, false, "recvonly", "recvonly"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HoldDirections, ATextThatIsNoSdpComesBackUnchanged) {
    // Both flags are set, so a rewrite would be due if the text could be parsed; what cannot be
    // parsed is handed back as it came.
    EXPECT_EQ(holdDirections(QStringLiteral("not sdp"), true, true), QStringLiteral("not sdp"));
}

struct OfferHoldCase {
    const char* name;
    const char* sessionLevel; // "" for none
    const char* audio;
    // nullptr and "" differ here: nullptr leaves out the whole section, while "" gives a section
    // without a direction line.
    const char* video; // nullptr: no video section
    bool holds;
};
class OfferHoldsTest : public ::testing::TestWithParam<OfferHoldCase> {};

TEST_P(OfferHoldsTest, EveryAudioAndVideoSectionSendonlyOrInactiveIsAHold) {
    const auto& c = GetParam();
    // Looks at the first character of its argument, so it must not be given nullptr. That is why
    // the video section is guarded by a test before its call.
    auto line = [](const char* d) {
        return *d ? QStringLiteral("a=") + QString::fromLatin1(d) + QStringLiteral("\r\n") : QString();
    };
    QString text = QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") +
                   line(c.sessionLevel) + QStringLiteral("m=audio 9 RTP/AVP 0\r\n") + line(c.audio);
    if (c.video) text += QStringLiteral("m=video 9 RTP/AVP 96\r\n") + line(c.video);
    // This section still flows in each case of the table, so the cases expecting true also prove
    // that media other than audio and video have no say in the result.
    text += QStringLiteral("m=text 9 RTP/AVP 98\r\na=sendrecv\r\n");
    EXPECT_EQ(offerHolds(sdp::SessionDescription::parse(text)), c.holds);
}

// One flowing section is enough to make the offer no hold, whichever of the two it is.
// SessionLevel shows that offerHolds, unlike direction() on a section, falls back to the session's
// line when the section has none. Recvonly is no hold, since the offerer still takes our media.
INSTANTIATE_TEST_SUITE_P(
    Table, OfferHoldsTest,
    ::testing::Values(OfferHoldCase{"Sendonly", "", "sendonly", nullptr, true},
                      OfferHoldCase{"Inactive", "", "inactive", nullptr, true},
                      OfferHoldCase{"Sendrecv", "", "sendrecv", nullptr, false},
                      OfferHoldCase{"NoDirection", "", "", nullptr, false},
                      OfferHoldCase{"Recvonly", "", "recvonly", nullptr, false},
                      OfferHoldCase{"SessionLevel", "sendonly", "", nullptr, true},
                      OfferHoldCase{"BothHeld", "", "sendonly", "inactive", true},
                      OfferHoldCase{"VideoStillFlows", "", "sendonly", "sendrecv", false},
                      OfferHoldCase{"AudioStillFlows", "", "sendrecv", "sendonly", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The session

class ReinviteTest : public SessionTest {
public:
    // What the handlers of listen() heard, in order of arrival. Tests compare the whole list, so
    // an extra event fails them as surely as a missing one.
    QStringList events;
    // The number of the caller's latest request. peer() raises it before use, so the first request
    // after the call is set up carries 2, while peerAcks() reuses the current number.
    int cseq = 1;

    // The two flags of a mute event are written as digits, audio first: "muted:10" is audio
    // without video. A hold keeps its originator in the text, an unhold does not, so tests tell
    // the two sides of an unhold apart by isOnHold().
    void listen(const std::shared_ptr<RTCSession>& s) {
        s->on<EventCallHold>(this, [this](const EventCallHold& e) { events << "hold:" + e.originator; });
        s->on<EventCallUnhold>(this, [this](const EventCallUnhold&) { events << "unhold"; });
        s->on<EventCallMuted>(this, [this](const EventCallMuted& e) {
            events << QStringLiteral("muted:%1%2").arg(e.audio).arg(e.video);
        });
        s->on<EventCallUnmuted>(this, [this](const EventCallUnmuted& e) {
            events << QStringLiteral("unmuted:%1%2").arg(e.audio).arg(e.video);
        });
        s->on<EventReinvite>(this, [this](const EventReinvite&) { events << "reinvite"; });
        s->on<EventUpdate>(this, [this](const EventUpdate&) { events << "update"; });
    }
    // A confirmed incoming call with the INVITE's extra lines and session-timer option.
    std::shared_ptr<RTCSession> confirmed(const QStringList& inviteExtra = {}, QVariant expires = 120) {
        // Listening starts after the ACK, so `events` holds nothing from the call's setup and
        // tests can compare it from empty. The default of 120 seconds is what the timer tests
        // count with: a refresh falls due after 60000 ms.
        Invite invite;
        invite.extra = inviteExtra;
        auto s = ring(invite);
        CallOptions options;
        options.sessionTimersExpires = expires;
        answer(s, options);
        ack();
        listen(s);
        return s;
    }
    std::shared_ptr<FakePeerConnection> pc() const { return factory.last(); }
    std::shared_ptr<FakeMediaTrack> audioTrack() const { return media.tracks().at(0); }

    // Works by replacing the sendrecv lines of offerSdp(), so asking for "sendrecv" returns that
    // offer as it is. Everything but the direction stays equal between two offers made here.
    static QString peerSdp(const QString& direction) {
        QString text = offerSdp();
        return text.replace(QStringLiteral("a=sendrecv"), QStringLiteral("a=") + direction);
    }
    // The caller's request in the call with the next CSeq; a body is typed `contentType`.
    QByteArray peer(const QString& method, const QString& body = {}, QStringList extra = {},
                    const QString& contentType = QStringLiteral("application/sdp")) {
        // The request is first built without a body, and the empty body's header is then replaced
        // by the real one, which lets a test choose any content type. This depends on
        // callerRequest ending in exactly that Content-Length text; otherwise the body would be
        // dropped without a sign. The length is counted in UTF-8 bytes, not in characters.
        QString text = QString::fromUtf8(callerRequest(method, ++cseq, {}, extra));
        if (!body.isEmpty())
            text.replace(QStringLiteral("Content-Length: 0\r\n\r\n"),
                         QStringLiteral("Content-Type: ") + contentType +
                             QStringLiteral("\r\nContent-Length: ") + QString::number(body.toUtf8().size()) +
                             QStringLiteral("\r\n\r\n") + body);
        return text.toUtf8();
    }
    // Sends the caller's request and lets the session finish; the status lines of the
    // answers.
    QStringList peerSends(const QString& method, const QString& body = {}, const QStringList& extra = {},
                          const QString& contentType = QStringLiteral("application/sdp")) {
        // Marks where the sent messages end now, so that answers to earlier requests are not read
        // again.
        const qsizetype from = socket->sent.size();
        socket->receive(peer(method, body, extra, contentType));
        clock.runDue();
        QStringList out;
        // Requests of the agent and the provisional 100 are left out. A test that compares the
        // result with one status line therefore also proves that no second answer was sent.
        for (const QString& line : startLines(from))
            if (line.startsWith(QLatin1String("SIP/2.0")) && line != QLatin1String("SIP/2.0 100 Trying"))
                out << line;
        return out;
    }
    // The ACK of the caller for its last re-INVITE.
    void peerAcks(const QString& body = {}) {
        // The ACK of a 2xx carries the CSeq number of its INVITE, so `cseq` is not raised. Call
        // this before the caller sends its next request, or the ACK will name the wrong one.
        socket->receive(callerRequest(QStringLiteral("ACK"), cseq, body));
        clock.runDue();
    }
    // The far end's answer to a request the agent sent.
    static QByteArray responseTo(const QString& sent, int code, const QString& reason,
                                 const QString& body = {}, const QStringList& extra = {}) {
        // The five headers copied from the request tie the response to its transaction and dialog:
        // the Via finds the transaction, the tags and Call-ID the dialog. The To line already has
        // its tag, because these requests are sent inside the call.
        QString text = QStringLiteral("SIP/2.0 ") + QString::number(code) + QLatin1Char(' ') + reason +
                       QStringLiteral("\r\n");
        for (const QString& line : sent.split(QStringLiteral("\r\n")))
            if (line.startsWith(QLatin1String("Via:")) || line.startsWith(QLatin1String("From:")) ||
                line.startsWith(QLatin1String("To:")) || line.startsWith(QLatin1String("Call-ID:")) ||
                line.startsWith(QLatin1String("CSeq:")))
                text += line + QStringLiteral("\r\n");
        text += QStringLiteral("Contact: <sip:bob@10.0.0.1;transport=ws>\r\n");
        for (const QString& line : extra)
            text += line + QStringLiteral("\r\n");
        if (!body.isEmpty()) text += QStringLiteral("Content-Type: application/sdp\r\n");
        text += QStringLiteral("Content-Length: ") + QString::number(body.toUtf8().size()) +
                QStringLiteral("\r\n\r\n") + body;
        return text.toUtf8();
    }
    void peerAnswers(const QString& method, int code, const QString& reason, const QString& body = {},
                     const QStringList& extra = {}) {
        // Answers the latest request of that method without remembering that it did so. Calling it
        // twice in a row thus plays a repeated response, which the hold test uses for a second
        // 200.
        socket->receive(responseTo(lastWith(method + QLatin1Char(' ')), code, reason, body, extra));
        clock.runDue();
    }
    // The last re-INVITE the agent sent (the first INVITE was the caller's).
    QString reinvite() const { return lastWith(QStringLiteral("INVITE ")); }
    static QString audioDirection(const QString& message) {
        // Takes a whole message and reads the first media section of its body. The result is empty
        // when there is no usable SDP, and "none" when the section has no direction line. For a
        // bare SDP text, callers put a blank line in front so that bodyOf finds it.
        const auto parsed = sdp::SessionDescription::tryParse(bodyOf(message));
        if (!parsed || parsed->media.empty()) return {};
        const auto direction = parsed->media.front().direction();
        return direction ? sdp::directionName(*direction) : QStringLiteral("none");
    }
    // Counts over the whole life of the peer connection, not since the last check, so the expected
    // number grows with each answer a test lets through.
    int remoteAnswersApplied() const {
        return int(pc()->calls().count(QStringLiteral("setRemoteDescription(answer)")));
    }
};

TEST_F(ReinviteTest, HoldSendsSendonlyAcksEachOkAppliesTheAnswerOnceAndUnholdResumes) {
    // hold() itself changes the state and returns; the offer is made and sent when the clock runs
    // its due work. The checks before runDue() therefore see the call held with its request not
    // yet sent.
    auto s = confirmed();
    EXPECT_TRUE(audioTrack()->enabled());
    ASSERT_TRUE(s->hold());
    // The hold is heard and the tracks are off before anything is sent.
    EXPECT_EQ(events, QStringList{"hold:local"});
    EXPECT_FALSE(audioTrack()->enabled());
    EXPECT_TRUE(s->isOnHold().local);
    // The repeated call is refused by its return value and must leave no second event or offer
    // behind.
    EXPECT_FALSE(s->hold()) << "held already";
    clock.runDue();
    const QString sent = reinvite();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(audioDirection(sent), "sendonly");
    EXPECT_EQ(header(sent, "Content-Type"), "application/sdp");
    EXPECT_TRUE(header(sent, "Contact").startsWith("<sip:"));
    // In a request, uac is the sender of that request, so this names the agent as the one that
    // refreshes.
    EXPECT_EQ(header(sent, "Session-Expires"), "120;refresher=uac");
    // The peer connection keeps its own sendrecv description.
    EXPECT_EQ(audioDirection(QStringLiteral("\r\n\r\n") + pc()->localDescription()->sdp), "sendrecv");

    // The second identical 200 plays a repeat by a far end that missed our ACK. It must be
    // acknowledged again or it would keep coming, but its answer must not be applied again: the
    // peer connection is already stable and has no offer open for it.
    peerAnswers("INVITE", 200, "OK", answerSdp());
    peerAnswers("INVITE", 200, "OK", answerSdp());
    EXPECT_EQ(sentWith("ACK ").size(), 2) << "each 200 is acknowledged";
    EXPECT_EQ(remoteAnswersApplied(), 1) << "the answer is applied once";
    EXPECT_EQ(pc()->signalingState(), SignalingState::Stable);
    EXPECT_FALSE(audioTrack()->enabled());
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);

    // The hold switched the track off without touching the mute flag. Keeping the two apart is
    // what lets unhold() know that the track may go on again.
    EXPECT_FALSE(s->isMuted().audio);
    ASSERT_TRUE(s->unhold());
    EXPECT_TRUE(audioTrack()->enabled());
    EXPECT_EQ(events.last(), "unhold");
    clock.runDue();
    EXPECT_EQ(audioDirection(reinvite()), "sendrecv");
    peerAnswers("INVITE", 200, "OK", answerSdp());
    EXPECT_EQ(remoteAnswersApplied(), 2);
    EXPECT_FALSE(s->unhold()) << "not held";
}

struct HoldFailureCase {
    const char* name;
    bool unhold;
    // A code other than 0 is sent as the plain refusal of the re-INVITE.
    int code; // 0: a 200 whose answer the peer connection refuses
    const char* phrase;
};
class ReinviteHoldFailureTest : public ReinviteTest, public ::testing::WithParamInterface<HoldFailureCase> {};

TEST_P(ReinviteHoldFailureTest, AFailedHoldOrUnholdEndsTheCallWith500) {
    const auto& c = GetParam();
    auto s = confirmed();
    // An unhold needs a hold that went through, so that exchange is completed first. It leaves one
    // INVITE and one ACK behind, which the counts below allow for.
    if (c.unhold) {
        ASSERT_TRUE(s->hold());
        clock.runDue();
        peerAnswers("INVITE", 200, "OK", answerSdp());
        ASSERT_TRUE(s->unhold());
    } else {
        ASSERT_TRUE(s->hold());
    }
    clock.runDue();
    // Counted anew because the unhold cases already have the ACK of their first hold.
    const qsizetype acks = sentWith("ACK ").size();
    if (c.code) {
        peerAnswers("INVITE", c.code, "Refused");
    } else {
        // The 200 itself is fine and has to be acknowledged even though its answer cannot be used;
        // the call is ended after that.
        pc()->failStep(FakeStep::SetRemoteDescription);
        peerAnswers("INVITE", 200, "OK", answerSdp());
        EXPECT_EQ(sentWith("ACK ").size(), acks + 1) << "acknowledged first";
    }
    EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(record().events.last(), "ended");
    EXPECT_EQ(record().cause, ErrorCause(500, QStringLiteral("WebRTC Error"), QString::fromLatin1(c.phrase)));
    EXPECT_EQ(header(lastWith("BYE "), "Reason"),
              QStringLiteral("SIP ;cause=500; text=\"") + c.phrase + "\"");
    // A 491 would normally invite another try after a pause. Here it ends the call like any other
    // refusal, so the count stays at one re-INVITE for a hold and two for a hold followed by an
    // unhold. The INVITE that set up the call was received, not sent.
    EXPECT_EQ(sentWith("INVITE ").size(), c.unhold ? 2 : 1) << "no retry";
}

INSTANTIATE_TEST_SUITE_P(Table, ReinviteHoldFailureTest,
                         ::testing::Values(HoldFailureCase{"Hold491", false, 491, "Hold Failed"},
                                           HoldFailureCase{"Hold488", false, 488, "Hold Failed"},
                                           HoldFailureCase{"HoldBadAnswer", false, 0, "Hold Failed"},
                                           HoldFailureCase{"Unhold491", true, 491, "Unhold Failed"},
                                           HoldFailureCase{"UnholdBadAnswer", true, 0, "Unhold Failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReinviteTest, ARemoteHoldIsSeenTurnsTheTracksOffAndIsLifted) {
    auto s = confirmed();
    EXPECT_EQ(peerSends("INVITE", peerSdp("sendonly")), QStringList{"SIP/2.0 200 OK"});
    // The offer is announced first and the hold found in it second, so a listener already knows of
    // the re-INVITE when the hold is heard.
    EXPECT_EQ(events, (QStringList{"reinvite", "hold:remote"}));
    EXPECT_TRUE(s->isOnHold().remote);
    EXPECT_FALSE(audioTrack()->enabled());
    // The 200 has gone out, and the session leaves this state when the ACK comes. This is why each
    // re-INVITE the peer sends here is followed by peerAcks().
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ACK);
    peerAcks();
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);

    // Our own offers while the peer holds receive only.
    ASSERT_TRUE(s->renegotiate());
    clock.runDue();
    // The direction that holdDirections gives a sendrecv section when the remote flag alone is
    // set.
    EXPECT_EQ(audioDirection(reinvite()), "recvonly");
    peerAnswers("INVITE", 200, "OK", answerSdp());

    // Inactive is a hold too: no new event.
    EXPECT_EQ(peerSends("INVITE", peerSdp("inactive")), QStringList{"SIP/2.0 200 OK"});
    peerAcks();
    // Going from sendonly to inactive leaves the remote side on hold, so the state does not change
    // and the count stays at one over both re-INVITEs.
    EXPECT_EQ(events.count("hold:remote"), 1);

    EXPECT_EQ(peerSends("INVITE", peerSdp("sendrecv")), QStringList{"SIP/2.0 200 OK"});
    peerAcks();
    EXPECT_EQ(events.last(), "unhold");
    EXPECT_FALSE(s->isOnHold().remote);
    EXPECT_TRUE(audioTrack()->enabled());
}

// The held party must not hear us because its own re-INVITE came.
TEST_F(ReinviteTest, OurAnswerWhileWeHoldSaysSendonlyAndIsNot488) {
    auto s = confirmed();
    ASSERT_TRUE(s->hold());
    clock.runDue();
    peerAnswers("INVITE", 200, "OK", answerSdp());
    // The peer asks for media both ways while we hold. The offer is accepted, and our hold is kept
    // by the direction written into the answer.
    const QStringList answers = peerSends("INVITE", peerSdp("sendrecv"));
    ASSERT_EQ(answers, QStringList{"SIP/2.0 200 OK"});
    EXPECT_EQ(audioDirection(lastWith("SIP/2.0 200")), "sendonly");
    peerAcks();
    // An UPDATE's answer too.
    ASSERT_EQ(peerSends("UPDATE", peerSdp("sendrecv")), QStringList{"SIP/2.0 200 OK"});
    EXPECT_EQ(audioDirection(lastWith("SIP/2.0 200")), "sendonly");
    EXPECT_FALSE(audioTrack()->enabled());
}

TEST_F(ReinviteTest, MuteAndUnmuteSwitchTheTracksWithEventsOnlyOnAChange) {
    auto s = confirmed();
    s->mute(true, false);
    EXPECT_FALSE(audioTrack()->enabled());
    EXPECT_TRUE(s->isMuted().audio);
    EXPECT_FALSE(s->isMuted().video);
    // Three calls that change nothing: audio is muted already, the second names neither track, and
    // the third lifts a video mute that was never set. The list must still hold the one event from
    // the first call.
    s->mute(true, false);
    s->mute(false, false);
    s->unmute(false, true);
    EXPECT_EQ(events, QStringList{"muted:10"});
    s->mute(false, true);
    // The call named video alone, yet the event says 11: it carries the full mute state after the
    // change, not just the part that changed.
    EXPECT_EQ(events.last(), "muted:11");
    // Without arguments both flags are lifted together, which gives a single event for the two.
    s->unmute();
    EXPECT_EQ(events.last(), "unmuted:11");
    EXPECT_TRUE(audioTrack()->enabled());
    EXPECT_EQ(events.size(), 3);
    EXPECT_TRUE(sentWith("INVITE ").isEmpty()) << "muting sends nothing";
}

TEST_F(ReinviteTest, UnmuteDuringALocalHoldClearsTheFlagSilentlyAndUnholdTurnsTheTrackOn) {
    auto s = confirmed();
    s->mute();
    ASSERT_TRUE(s->hold());
    clock.runDue();
    peerAnswers("INVITE", 200, "OK", answerSdp());
    // Drops the mute and hold events, so that the empty list below speaks for unmute() alone.
    events.clear();
    s->unmute();
    // The track stays off because of the hold, so nothing a listener could notice has changed. The
    // flag must still be cleared, or unhold() would leave the track off.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(s->isMuted().audio);
    EXPECT_FALSE(audioTrack()->enabled());
    ASSERT_TRUE(s->unhold());
    EXPECT_TRUE(audioTrack()->enabled());
}

TEST_F(ReinviteTest, RenegotiateIsFalseWhileRingingAndUseUpdateFalseSendsAnUpdate) {
    auto ringing = ring();
    EXPECT_FALSE(ringing->renegotiate());
    answer(ringing);
    ack();
    auto s = ringing;
    RTCSession::RenegotiateOptions options;
    // With false the offer travels in an UPDATE; the call with default options further down sends
    // a re-INVITE.
    options.useUpdate = false;
    options.extraHeaders << QStringLiteral("X-Why: test");
    ASSERT_TRUE(s->renegotiate(options));
    EXPECT_FALSE(s->renegotiate()) << "its offer is being made";
    clock.runDue();
    const QString update = lastWith("UPDATE ");
    ASSERT_FALSE(update.isEmpty());
    EXPECT_EQ(sentWith("INVITE ").size(), 0);
    EXPECT_EQ(header(update, "Content-Type"), "application/sdp");
    EXPECT_EQ(header(update, "X-Why"), "test");
    EXPECT_EQ(audioDirection(update), "sendrecv");
    // The same refusal as above at a later stage: a second offer is turned away while the first is
    // being made and also once it is sent, until the answer arrives.
    EXPECT_FALSE(s->renegotiate()) << "its offer is unanswered";
    peerAnswers("UPDATE", 200, "OK", answerSdp());
    EXPECT_EQ(remoteAnswersApplied(), 1);
    // An UPDATE is finished by its final response; the ACK belongs to INVITE.
    EXPECT_TRUE(sentWith("ACK ").isEmpty());
    ASSERT_TRUE(s->renegotiate());
    clock.runDue();
    EXPECT_FALSE(reinvite().isEmpty());
    // A refused renegotiation ends the call.
    peerAnswers("INVITE", 488, "Not Acceptable Here");
    EXPECT_EQ(record().cause,
              ErrorCause(500, QStringLiteral("WebRTC Error"), QStringLiteral("Media Renegotiation Failed")));
}

TEST_F(ReinviteTest, IceDisconnectedSendsAReinviteWhenReadyAndNothingWhileAnOfferIsPending) {
    auto s = confirmed();
    ASSERT_TRUE(s->hold());
    clock.runDue();
    // Taken after the hold's re-INVITE went out, so any message caused by the lost connection
    // would raise it.
    const qsizetype before = socket->sent.size();
    pc()->setIceConnectionState(IceConnectionState::Disconnected);
    clock.runDue();
    EXPECT_EQ(socket->sent.size(), before) << "the hold's offer is unanswered";
    peerAnswers("INVITE", 200, "OK", answerSdp());
    const qsizetype invites = sentWith("INVITE ").size();
    // Back to connected first, so that the next line is a change of state again and not a repeat
    // of the old one.
    pc()->setIceConnectionState(IceConnectionState::Connected);
    pc()->setIceConnectionState(IceConnectionState::Disconnected);
    clock.runDue();
    ASSERT_EQ(sentWith("INVITE ").size(), invites + 1);
    // The new offer asks for fresh ICE credentials; without them a re-INVITE would not restart the
    // connectivity checks.
    EXPECT_TRUE(pc()->offerOptions().back().iceRestart);
    EXPECT_EQ(audioDirection(reinvite()), "sendonly") << "still held";
}

TEST_F(ReinviteTest, GlareOnALiveSession) {
    auto s = confirmed();
    // The peer's re-INVITE is still being answered: no hold, nothing sent.
    socket->receive(peer("INVITE", peerSdp("sendrecv")));
    // The clock has not run since the request came in, so its answer is still being made. The
    // count is taken after the receive and thus leaves out what the request itself caused to be
    // sent at once.
    const qsizetype before = socket->sent.size();
    EXPECT_FALSE(s->hold());
    EXPECT_FALSE(s->isOnHold().local);
    EXPECT_EQ(socket->sent.size(), before);
    clock.runDue();
    peerAcks();
    // Ours is pending: the peer's gets 491 and is not taken.
    ASSERT_TRUE(s->hold());
    clock.runDue();
    events.clear();
    // SIP's answer to two crossing re-INVITEs is 491 for the one that arrives while ours is open.
    // The refused offer must leave no trace, so neither its event nor its sendonly may show
    // afterwards.
    EXPECT_EQ(peerSends("INVITE", peerSdp("sendonly")), QStringList{"SIP/2.0 491 Request Pending"});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(s->isOnHold().remote);
}

// The hold's offer is still being made when the peer's arrives: the peer's is refused
// as it would be once ours is sent, and ours still goes out.
TEST_F(ReinviteTest, ThePeersOfferCrossingOursBeingMadeGets491AndOursStillGoes) {
    auto s = confirmed();
    ASSERT_TRUE(s->hold());
    // No runDue() since hold(): our offer exists as pending work but not yet as a message. The
    // peer's two requests must be refused on that ground alone.
    const qsizetype from = socket->sent.size();
    socket->receive(peer("INVITE", peerSdp("sendrecv")));
    socket->receive(peer("UPDATE", peerSdp("sendrecv")));
    // Both refusals come at once, without the clock running. The INVITE gets a 100 before its 491,
    // the UPDATE just the 491.
    EXPECT_EQ(startLines(from), (QStringList{"SIP/2.0 100 Trying", "SIP/2.0 491 Request Pending",
                                             "SIP/2.0 491 Request Pending"}));
    clock.runDue();
    EXPECT_EQ(audioDirection(reinvite()), "sendonly");
    peerAnswers("INVITE", 200, "OK", answerSdp());
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_TRUE(events.contains("hold:local"));
    EXPECT_FALSE(events.contains("reinvite"));
}

TEST_F(ReinviteTest, AnOfferThePeerConnectionRefusesGets488AndTheCallGoesOn) {
    auto s = confirmed();
    pc()->failStep(FakeStep::SetRemoteDescription);
    EXPECT_EQ(peerSends("INVITE", peerSdp("sendonly")), QStringList{"SIP/2.0 488 Not Acceptable Here"});
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    // The offer said sendonly, but a refused offer changes nothing, so the hold it asked for must
    // not be recorded.
    EXPECT_FALSE(s->isOnHold().remote);
    pc()->clearFailure(FakeStep::SetRemoteDescription);
    // A good offer after the refused one is accepted, which shows that the failure left no
    // half-finished negotiation behind.
    EXPECT_EQ(peerSends("INVITE", peerSdp("sendrecv")), QStringList{"SIP/2.0 200 OK"});
}

TEST_F(ReinviteTest, AReinviteWithoutSdpGetsOurOfferAndTheAckCarriesTheAnswer) {
    auto s = confirmed();
    ASSERT_EQ(peerSends("INVITE"), QStringList{"SIP/2.0 200 OK"});
    const QString ok = lastWith("SIP/2.0 200");
    EXPECT_EQ(header(ok, "Content-Type"), "application/sdp");
    EXPECT_EQ(audioDirection(ok), "sendrecv");
    EXPECT_EQ(s->status(), RTCSession::STATUS_WAITING_FOR_ACK);
    EXPECT_FALSE(s->hold()) << "our offer waits for its answer in the ACK";
    // No ACK yet: the 200 is repeated after 500 ms.
    clock.advance(500);
    // The three are the answer to the call's first INVITE, the 200 to this re-INVITE and its one
    // repeat.
    EXPECT_EQ(sentWith("SIP/2.0 200").size(), 3);
    peerAcks(answerSdp());
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(remoteAnswersApplied(), 1);
    EXPECT_EQ(pc()->signalingState(), SignalingState::Stable);
    // With the answer from the ACK applied our offer is closed, so the hold refused above is
    // possible now.
    EXPECT_TRUE(s->hold());
}

TEST_F(ReinviteTest, TextMediaIsDroppedFromThePeersOfferBeforeThePeerConnectionSeesIt) {
    auto s = confirmed();
    // The extra section is added at the end, after the audio section that must survive.
    const QString offer =
        peerSdp("sendrecv") + QStringLiteral("m=text 4002 RTP/AVP 98\r\na=rtpmap:98 t140/1000\r\n");
    ASSERT_EQ(peerSends("INVITE", offer), QStringList{"SIP/2.0 200 OK"});
    // Reads the description the peer connection was given, not the one the peer sent, because the
    // section has to be gone by then.
    const auto applied = sdp::SessionDescription::parse(pc()->remoteDescription()->sdp);
    ASSERT_EQ(applied.media.size(), 1u);
    EXPECT_EQ(applied.media.front().type, "audio");
}

struct ReinviteContentTypeCase {
    const char* name;
    const char* method;
};
class ReinviteContentTypeTest : public ReinviteTest,
                                public ::testing::WithParamInterface<ReinviteContentTypeCase> {};

TEST_P(ReinviteContentTypeTest, AnSdpTypeWithAParameterIsRefused415) {
    auto s = confirmed();
    // The base type is right and the body is valid SDP; the added parameter alone leads to the
    // refusal. It comes before the offer is looked at, so the sendonly in it does not count as a
    // hold.
    EXPECT_EQ(peerSends(GetParam().method, peerSdp("sendonly"), {},
                        QStringLiteral("application/sdp; charset=utf-8")),
              QStringList{"SIP/2.0 415 Unsupported Media Type"});
    EXPECT_FALSE(s->isOnHold().remote);
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
}

INSTANTIATE_TEST_SUITE_P(Table, ReinviteContentTypeTest,
                         ::testing::Values(ReinviteContentTypeCase{"Reinvite", "INVITE"},
                                           ReinviteContentTypeCase{"Update", "UPDATE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReinviteTest, AnUpdateWithoutBodyGetsContactAndSessionExpiresAndWithSdpTheAnswer) {
    auto s = confirmed();
    ASSERT_EQ(peerSends("UPDATE"), QStringList{"SIP/2.0 200 OK"});
    const QString ok = lastWith("SIP/2.0 200");
    EXPECT_TRUE(header(ok, "Contact").startsWith("<sip:"));
    // In a response, uas is the side that answers, so the agent is still the refresher. The same
    // role is written as uac when the agent sends the request.
    EXPECT_EQ(header(ok, "Session-Expires"), "120;refresher=uas");
    EXPECT_TRUE(bodyOf(ok).isEmpty());
    EXPECT_EQ(events, QStringList{"update"});

    // An UPDATE with an offer is negotiated like a re-INVITE, hold included, but it is complete
    // with its 200, so no peerAcks() follows.
    ASSERT_EQ(peerSends("UPDATE", peerSdp("sendonly")), QStringList{"SIP/2.0 200 OK"});
    const QString answered = lastWith("SIP/2.0 200");
    EXPECT_EQ(header(answered, "Content-Type"), "application/sdp");
    EXPECT_FALSE(audioDirection(answered).isEmpty());
    EXPECT_EQ(events.last(), "hold:remote");
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED) << "an UPDATE waits for no ACK";
}

// ---------------------------------------------------------------------------
// Session timers

TEST_F(ReinviteTest, AShortIntervalIsRaisedAndThisSideRefreshesByUpdateAtHalfOfIt) {
    // The caller asks for 30 seconds and names no refresher. The answer gives 120, the session's
    // own value, and takes the refreshing on itself.
    auto s = confirmed({QStringLiteral("Session-Expires: 30")});
    EXPECT_EQ(header(lastWith("SIP/2.0 200"), "Session-Expires"), "120;refresher=uas");
    // Half of 120 seconds is 60000 ms. Stopping one millisecond short and then taking the last one
    // pins the moment from both sides.
    clock.advance(59999);
    EXPECT_TRUE(sentWith("UPDATE ").isEmpty());
    clock.advance(1);
    const QString update = lastWith("UPDATE ");
    ASSERT_FALSE(update.isEmpty());
    // The refresh prolongs the session without a new offer, so it has no body.
    EXPECT_TRUE(bodyOf(update).isEmpty());
    EXPECT_EQ(header(update, "Content-Length"), "0");
    EXPECT_EQ(header(update, "Session-Expires"), "120;refresher=uac");
    EXPECT_TRUE(header(update, "Contact").startsWith("<sip:"));
}

TEST_F(ReinviteTest, ThePeerRefreshingEndsTheCallAt132SecondsWithoutARefreshAndEachRefreshRearms) {
    auto s = confirmed({QStringLiteral("Session-Expires: 120;refresher=uac")});
    EXPECT_EQ(header(lastWith("SIP/2.0 200"), "Session-Expires"), "120;refresher=uac");
    // A refresh at 100 s restarts the wait.
    clock.advance(100000);
    ASSERT_EQ(peerSends("UPDATE", {}, {QStringLiteral("Session-Expires: 120;refresher=uac")}),
              QStringList{"SIP/2.0 200 OK"});
    // The limit is 132000 ms, the interval of 120 seconds plus a tenth. Had the refresh at 100
    // seconds not restarted the wait, the call would have ended 32 seconds into this step.
    clock.advance(131999);
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_TRUE(sentWith("UPDATE ").isEmpty()) << "the peer refreshes";
    clock.advance(1);
    EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(record().cause,
              ErrorCause(408, QStringLiteral("Request Timeout"), QStringLiteral("Session Timer Expired")));
    EXPECT_EQ(header(lastWith("BYE "), "Reason"), "SIP ;cause=408; text=\"Session Timer Expired\"");
}

// A hold's re-INVITE, answered, re-arms the refresh; a refused refresh keeps it, and
// its second try, answered, re-arms it too.
TEST_F(ReinviteTest, ACallHeldForTenMinutesIsStillUp) {
    auto s = confirmed();
    clock.advance(10000);
    ASSERT_TRUE(s->hold());
    clock.runDue();
    peerAnswers("INVITE", 200, "OK", answerSdp(), {QStringLiteral("Session-Expires: 120;refresher=uac")});
    // The hold's 200 names us refresher again, from now on.
    clock.advance(59999);
    // The hold was made 10 seconds into the call. A timer still counting from the answer to the
    // first INVITE would have sent its UPDATE after 50 of these seconds.
    EXPECT_TRUE(sentWith("UPDATE ").isEmpty());
    clock.advance(1);
    int refused = 0;
    // Time since the hold's 200, which is when the first UPDATE has just gone out. An accepted
    // refresh adds 60 seconds and a refused one 30, so three refreshes take 150 seconds. The loop
    // runs for refreshes 1 to 11, the last at 570000 ms, and refuses numbers 3, 6 and 9.
    qint64 elapsed = 60000;
    for (int refresh = 1; elapsed < 600000; ++refresh) {
        ASSERT_EQ(sentWith("UPDATE ").size(), refresh) << "at " << elapsed << " ms";
        // Two accepted refreshes stand between refusals, so a refused one is followed by a second
        // try that succeeds.
        const bool refuse = refresh % 3 == 0;
        if (refuse) {
            peerAnswers("UPDATE", 501, "Not Implemented");
            ++refused;
        } else {
            peerAnswers("UPDATE", 200, "OK", {}, {QStringLiteral("Session-Expires: 120;refresher=uac")});
        }
        ASSERT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
        const int wait = refuse ? 30000 : 60000; // a refused one is tried again at 3/4 of the interval
        clock.advance(wait - 1);
        ASSERT_EQ(sentWith("UPDATE ").size(), refresh);
        clock.advance(1);
        elapsed += wait;
    }
    EXPECT_GE(refused, 3);
    EXPECT_TRUE(s->isOnHold().local);
    EXPECT_TRUE(sentWith("BYE ").isEmpty());
}

struct RefusedRefreshCase {
    const char* name;
    int code;
    // Whether the code ends the call on the first refusal, without a second try.
    bool ends;
};
class ReinviteRefusedRefreshTest : public ReinviteTest,
                                   public ::testing::WithParamInterface<RefusedRefreshCase> {};

// A refusal that says the dialog is gone ends the call at once; any other keeps it,
// the refresh is tried once more, and with no refresh through by the end of the
// interval the call ends with a BYE (RFC 4028 section 10): the peer has ended it too.
TEST_P(ReinviteRefusedRefreshTest, ARefusedRefreshUpdate) {
    auto s = confirmed();
    clock.advance(60000);
    ASSERT_EQ(sentWith("UPDATE ").size(), 1);
    peerAnswers("UPDATE", GetParam().code, "Refused");
    if (GetParam().ends) {
        EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
        return;
    }
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    // The first try came at 60 seconds; 30 more make 90, three quarters of the 120.
    clock.advance(30000);
    ASSERT_EQ(sentWith("UPDATE ").size(), 2);
    peerAnswers("UPDATE", GetParam().code, "Refused");
    // From 90 seconds this reaches one millisecond before the end of the interval. The count of
    // two below shows that no third try is made in between.
    clock.advance(29999);
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(sentWith("UPDATE ").size(), 2);
    EXPECT_TRUE(sentWith("BYE ").isEmpty());
    clock.advance(1);
    EXPECT_EQ(s->status(), RTCSession::STATUS_TERMINATED);
    EXPECT_EQ(record().cause,
              ErrorCause(408, QStringLiteral("Request Timeout"), QStringLiteral("Session Timer Expired")));
    // One BYE in total: the step before found none, so it was sent exactly when the interval ran
    // out.
    EXPECT_EQ(sentWith("BYE ").size(), 1);
}

// A refresh refused once and accepted on its second try starts a new interval.
TEST_F(ReinviteTest, ARefreshThatSucceedsOnItsSecondTryStartsANewInterval) {
    auto s = confirmed();
    clock.advance(60000);
    peerAnswers("UPDATE", 500, "Server Internal Error");
    clock.advance(30000);
    ASSERT_EQ(sentWith("UPDATE ").size(), 2);
    peerAnswers("UPDATE", 200, "OK", {}, {QStringLiteral("Session-Expires: 120;refresher=uac")});
    // The second try was accepted at 90 seconds, so the next refresh is due at 150. The old
    // interval would have ended the call at 120, in the middle of this step.
    clock.advance(59999);
    EXPECT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_EQ(sentWith("UPDATE ").size(), 2);
    clock.advance(1);
    EXPECT_EQ(sentWith("UPDATE ").size(), 3);
    EXPECT_TRUE(sentWith("BYE ").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ReinviteRefusedRefreshTest,
                         ::testing::Values(RefusedRefreshCase{"NotImplemented", 501, false},
                                           RefusedRefreshCase{"ServerError", 500, false},
                                           RefusedRefreshCase{"Pending", 491, false},
                                           RefusedRefreshCase{"Timeout", 408, true},
                                           RefusedRefreshCase{"NoDialog", 481, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The origin line of what the agent sent.
sdp::Origin originOf(const QString& message) {
    // A message without readable SDP gives an empty origin, so tests that compare two origins
    // should first make sure that one of them has a session id.
    const auto parsed = sdp::SessionDescription::tryParse(ReinviteTest::bodyOf(message));
    return parsed ? parsed->origin : sdp::Origin{};
}
quint64 versionOf(const QString& message) {
    // The version is text in the SDP and is turned into a number so that tests can add to it. Text
    // that is not a number gives 0.
    return originOf(message).sessionVersion.toULongLong();
}

// A strict peer checks that each offer of ours carries the version after the one we
// sent before, with the same session id: the offer the peer connection makes for
// the 2xx of our INVITE never goes out and must not count.
TEST_F(ReinviteTest, EachOfferOfAPlacedCallRaisesOurOriginsVersionByOne) {
    // A placed call needs the agent started before dial().
    start();
    auto s = dial();
    socket->receive(responseToInvite(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp()));
    clock.runDue();
    ASSERT_EQ(sentWith("ACK ").size(), 1);
    const QString first = lastWith("INVITE ");
    ASSERT_TRUE(s->hold());
    clock.runDue();
    // Copied now, because reinvite() returns the latest INVITE and would give the unhold's after
    // the next step. With a first version of n, the hold must carry n + 1 and the unhold n + 2.
    const QString held = reinvite();
    peerAnswers("INVITE", 200, "OK", answerSdp());
    ASSERT_TRUE(s->unhold());
    clock.runDue();
    const QString resumed = reinvite();
    EXPECT_EQ(originOf(held).sessionId, originOf(first).sessionId);
    EXPECT_EQ(originOf(resumed).sessionId, originOf(first).sessionId);
    EXPECT_EQ(versionOf(held), versionOf(first) + 1);
    EXPECT_EQ(versionOf(resumed), versionOf(first) + 2);
}

// Our answer has an origin of its own, not the offer's (which webrtcbin copies). The
// descriptions after it keep our session id; an answer that repeats what we sent
// keeps the version, one that changes it takes the next, as an offer always does.
TEST_F(ReinviteTest, OurAnswerCarriesOurOwnOriginAndLaterDescriptionsFollowIt) {
    auto s = confirmed();
    const sdp::Origin offered = originOf(QStringLiteral("\r\n\r\n") + offerSdp());
    const QString answer = lastWith("SIP/2.0 200");
    ASSERT_FALSE(originOf(answer).sessionId.isEmpty());
    EXPECT_NE(originOf(answer).sessionId, offered.sessionId);
    EXPECT_NE(originOf(answer).username, offered.username);

    // The same offer as in the first INVITE, with nothing changed on our side in between, so our
    // answer should come out the same and keep its version.
    ASSERT_EQ(peerSends("INVITE", offerSdp()), QStringList{"SIP/2.0 200 OK"});
    peerAcks();
    const QString sameAnswer = lastWith("SIP/2.0 200");
    EXPECT_EQ(originOf(sameAnswer), originOf(answer)) << "nothing changed";

    ASSERT_TRUE(s->hold());
    clock.runDue();
    const QString held = reinvite();
    EXPECT_EQ(originOf(held).sessionId, originOf(answer).sessionId);
    EXPECT_EQ(versionOf(held), versionOf(answer) + 1);
    peerAnswers("INVITE", 200, "OK", answerSdp());

    ASSERT_EQ(peerSends("INVITE", offerSdp()), QStringList{"SIP/2.0 200 OK"});
    const QString heldAnswer = lastWith("SIP/2.0 200");
    EXPECT_EQ(audioDirection(heldAnswer), "sendonly");
    EXPECT_EQ(originOf(heldAnswer).sessionId, originOf(answer).sessionId);
    // With a first answer of version n, the repeated answer keeps n, the hold's offer takes n + 1
    // and this answer n + 2. It differs from the offer before it, so it may not reuse that
    // version.
    EXPECT_EQ(versionOf(heldAnswer), versionOf(held) + 1);
}

TEST_F(ReinviteTest, APlacedCallRunsTheTimerFromItsOkAndHoldsOnlyAfterItsAck) {
    start();
    CallOptions options = voiceOptions();
    options.sessionTimersExpires = 120;
    auto s = dial(options);
    // Confirmed by its status before the answer is applied and the ACK sent: no offer yet.
    socket->receive(responseToInvite(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp()));
    // No runDue() yet: the status changes as soon as the 200 is received, ahead of the work on its
    // answer. A hold must not rely on the status alone.
    ASSERT_EQ(s->status(), RTCSession::STATUS_CONFIRMED);
    EXPECT_FALSE(s->hold());
    clock.runDue();
    ASSERT_EQ(sentWith("ACK ").size(), 1);
    // The time runs from the 200, and the agent that placed the call is the one to refresh, again
    // at half of 120 seconds.
    clock.advance(59999);
    EXPECT_TRUE(sentWith("UPDATE ").isEmpty());
    clock.advance(1);
    EXPECT_EQ(header(lastWith("UPDATE "), "Session-Expires"), "120;refresher=uac");
    // The same request that was refused above: with the answer applied and the ACK sent, the first
    // exchange is closed and a new offer may be made. The refresh just sent has no offer in it and
    // does not stand in the way.
    EXPECT_TRUE(s->hold());
}

} // namespace
} // namespace calvoro::sip::testing
