/*
 * Runs a real UA against a fake socket, clock, peer connection factory and user media, with the
 * test playing the far end. Requests and responses are built as raw SIP text and fed in through
 * socket->receive(), and the agent's output is read back from socket->sent by start line or
 * header. Sessions announced through EventNewRTCSession get a SessionRecord, which collects their
 * events in order for later assertions. Later messages are derived from earlier ones: caller
 * requests use lastInvite and the tag in the agent's latest 180, and callee messages copy from the
 * agent's latest INVITE. A test must therefore have rung or dialled before it builds them. Work
 * queued on the fake clock waits until a helper or the test runs it.
 */
#pragma once

#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/call_layer_hooks.h"
#include "sip/rtc_session/rtc_session.h"
#include "sip/rtc_session/session_events.h"
#include "sip/ua/config.h"
#include "sip/ua/ua.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/fake_socket.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace calvoro::sip::testing {

// Stands in for the call layer: `live` is the answer a test wants hasLiveCalls() to give, and
// ringBacks counts the playRingBack() calls, so a test can tell one request from two.
class FakeHooks final : public CallLayerHooks {
public:
    bool hasLiveCalls() const override { return live; }
    void playRingBack() override { ++ringBacks; }
    bool live = false;
    int ringBacks = 0;
};

// What one session reported, in order.
struct SessionRecord {
    // Weak, so that recording a session does not keep it alive; lock() gives null once its owners
    // have let it go.
    std::weak_ptr<RTCSession> session;
    // Two kinds of entry carry a suffix: progress with a status code of 180 is stored as
    // "progress180", and a stream event as "stream:" plus its originator.
    QStringList
        events; // "connecting", "progress", "accepted", "confirmed", "failed_", "failed", "ended", ...
    // Stays empty until a failed or ended event arrives; the other listeners do not touch it.
    std::optional<ErrorCause> cause;
    QString originator;
    // Seen by the EventCallFailed/EventCallEnded listener.
    int statusAtEnd = -1;
    // Taken inside the end listener, so it shows whether the agent still counted the session at
    // the moment of the event, not afterwards.
    std::size_t registeredAtEnd = 0;
};

// Records what `session` reports into `r`, with listeners under `key`; `ua` is read
// when the call ends.
inline void recordEvents(const void* key, const std::shared_ptr<RTCSession>& session, SessionRecord& record,
                         const UA& ua) {
    // The listeners keep this bare pointer, so the record must stay at the same address for as
    // long as the session can emit. watch() ensures a stable address by allocating it on the heap.
    SessionRecord* r = &record;
    r->session = session;
    auto add = [r](const char* name) { r->events << QString::fromLatin1(name); };
    session->on<EventCallConnecting>(key, [add](const EventCallConnecting&) { add("connecting"); });
    // The code is appended only when both the cause and its status_code are set; a progress event
    // without them is recorded as plain "progress".
    session->on<EventCallProgress>(key, [r](const EventCallProgress& e) {
        r->events << QStringLiteral("progress") + (e.cause && e.cause->status_code
                                                       ? QString::number(*e.cause->status_code)
                                                       : QString());
    });
    session->on<EventCallAccepted>(key, [add](const EventCallAccepted&) { add("accepted"); });
    session->on<EventCallConfirmed>(key, [add](const EventCallConfirmed&) { add("confirmed"); });
    session->on<EventFailedUnderScore>(key, [add](const EventFailedUnderScore&) { add("failed_"); });
    session->on<EventStream>(
        key, [r](const EventStream& e) { r->events << QStringLiteral("stream:") + e.originator; });
    session->on<EventSending>(key, [add](const EventSending&) { add("sending"); });
    const UA* agent = &ua;
    // Shared by failed and ended, so both fill the same fields and differ only in the name pushed.
    // If the session is already gone, statusAtEnd keeps its -1.
    auto end = [agent, r](const char* name, const CallOutcomeEvent& e) {
        r->events << QString::fromLatin1(name);
        r->cause = e.cause;
        r->originator = e.originator;
        if (auto s = e.session.lock()) r->statusAtEnd = s->status();
        r->registeredAtEnd = agent->sessionCount();
    };
    session->on<EventCallFailed>(key, [end](const EventCallFailed& e) { end("failed", e); });
    session->on<EventCallEnded>(key, [end](const EventCallEnded& e) { end("ended", e); });
}

// The caller's offer, plain RTP as a SIP phone sends it.
inline QString offerSdp() {
    return QStringLiteral("v=0\r\no=bob 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n");
}

// An INVITE the far end sends to the agent.
struct Invite {
    // The defaults describe one call. A second simultaneous call needs its own callId, fromTag and
    // branch, or it would look like a repeat of the first.
    QString callId = QStringLiteral("c1@10.0.0.1");
    QString fromTag = QStringLiteral("f1");
    QString branch = QStringLiteral("z9hG4bKinv1");
    // nullopt and an empty string have the same effect in inviteText(): no Content-Type line and a
    // Content-Length of 0, which makes an INVITE without an offer.
    std::optional<QString> body = offerSdp();
    QString contentType = QStringLiteral("application/sdp");
    bool contact = true;
    // Complete header lines without the line ending; inviteText() adds the CRLF.
    QStringList extra;
};

// An agent on the fake socket, the fake clock and the scripted media layer, with a
// recorder of every session it announces. The test plays the far end: it feeds
// requests and responses to the socket and reads what the agent sent.
class SessionTest : public ::testing::Test {
public:
    // Declared before the factory and media, which are constructed from it. The agent comes after
    // the clock, factory, media and hooks it is given, so it is destroyed before them.
    FakeClock clock;
    std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
    FakePeerConnectionFactory factory{clock};
    FakeUserMedia media{clock};
    FakeHooks hooks;
    std::unique_ptr<UA> ua;
    // Holds pointers rather than records because the listeners keep the address of their record,
    // which must not move when the vector grows. The index is the order in which the sessions were
    // announced.
    std::vector<std::shared_ptr<SessionRecord>> records;
    // The last INVITE the far end sent: its Call-ID and From tag are those of the
    // caller's later requests unless a test says otherwise.
    Invite lastInvite;
    // The agent's T1, set before start().
    int t1Ms = 500;

    // Same value as the default Invite::callId, so it names the call that ring() makes without
    // arguments.
    static inline const QString kCallId = QStringLiteral("c1@10.0.0.1");

    // A derived fixture that overrides SetUp() must call this one before it starts calls, or the
    // gathering mode is left at the factory's own default.
    void SetUp() override { factory.gatherMode = FakePeerConnection::GatherMode::Auto; }

    // Reads t1Ms once, so changing it afterwards has no effect on this agent. With `listen` false
    // nothing is recorded: records stays empty and ring() returns null even when the agent took
    // the call. The listener is attached before ua->start(), so no session can be announced ahead
    // of it.
    void start(bool listen = true, bool withHooks = true) {
        Settings s;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.password = QStringLiteral("pw-session");
        s.register_ = false;
        s.transport_type = TransportType::WS;
        s.sockets = {socket};
        s.t1_ms = t1Ms;
        ua = std::make_unique<UA>(clock, s, callServices(&factory, &media, withHooks ? &hooks : nullptr));
        if (listen)
            ua->on<EventNewRTCSession>(this,
                                       [this](const EventNewRTCSession& e) { watch(e.session.lock()); });
        ua->start();
        socket->open();
    }

    // Needs a non-null session, because recordEvents() subscribes through it at once.
    void watch(const std::shared_ptr<RTCSession>& session) {
        auto record = std::make_shared<SessionRecord>();
        records.push_back(record);
        recordEvents(this, session, *record, *ua);
    }

    // Null means either that there is no record at this index or that the session has been
    // destroyed. record() differs: a bad index throws std::out_of_range.
    std::shared_ptr<RTCSession> session(std::size_t i = 0) const {
        return i < records.size() ? records[i]->session.lock() : nullptr;
    }
    SessionRecord& record(std::size_t i = 0) { return *records.at(i); }

    // --- what the agent sent --------------------------------------------------------
    QStringList startLines(qsizetype from = 0) const {
        // To see only what one step sent, take socket->sent.size() before it and pass that as
        // `from`. If nothing was sent since, `from` equals the size and the list is empty.
        QStringList out;
        for (qsizetype i = from; i < socket->sent.size(); ++i)
            out << socket->sent[i].section(QStringLiteral("\r\n"), 0, 0);
        return out;
    }
    // The match is a plain prefix, case-sensitive. Keep the trailing space after a method, as in
    // "REFER ", so that a longer word beginning the same way does not match.
    QStringList sentWith(const QString& startLinePrefix) const {
        QStringList out;
        for (const QString& text : socket->sent)
            if (text.startsWith(startLinePrefix)) out << text;
        return out;
    }
    // Gives an empty string when nothing matches, so a following header() or bodyOf() is empty too
    // rather than failing.
    QString lastWith(const QString& startLinePrefix) const {
        const QStringList all = sentWith(startLinePrefix);
        return all.isEmpty() ? QString() : all.last();
    }
    static std::shared_ptr<IncomingMessage> parse(const QString& text) {
        return parseMessage(text.toUtf8(), nullptr);
    }
    // Returns the first match, trimmed; "CSeq: 2 REFER" with name "CSeq" gives "2 REFER". The
    // colon is part of the comparison, so "To" cannot match a longer name. Compact header forms
    // are not recognised.
    static QString header(const QString& text, const QString& name) {
        for (const QString& line : text.split(QStringLiteral("\r\n")))
            if (line.startsWith(name + QLatin1Char(':'), Qt::CaseInsensitive))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    // For headers that may occur more than once: keeps their order in the message, where header()
    // stops at the first.
    static QStringList headers(const QString& text, const QString& name) {
        QStringList out;
        for (const QString& line : text.split(QStringLiteral("\r\n")))
            if (line.startsWith(name + QLatin1Char(':'), Qt::CaseInsensitive))
                out << line.mid(name.size() + 1).trimmed();
        return out;
    }
    // Takes everything after the first blank line, so later blank lines inside the body survive. A
    // message without that separator gives an empty string.
    static QString bodyOf(const QString& text) { return text.section(QStringLiteral("\r\n\r\n"), 1); }

    // --- the far end: an incoming call ---------------------------------------------------
    QByteArray inviteText(const Invite& invite) const {
        // The To header has no tag, which marks this as the start of a new dialog. The CSeq is
        // fixed at 1, and ack() relies on that number.
        QString text = QStringLiteral("INVITE sip:alice@calvoro.test SIP/2.0\r\n"
                                      "Via: SIP/2.0/WSS 10.0.0.1;branch=") +
                       invite.branch +
                       QStringLiteral("\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>\r\n"
                                      "From: \"Bob\" <sip:bob@calvoro.test>;tag=") +
                       invite.fromTag + QStringLiteral("\r\nCall-ID: ") + invite.callId +
                       QStringLiteral("\r\nCSeq: 1 INVITE\r\n");
        if (invite.contact) text += QStringLiteral("Contact: <sip:bob@10.0.0.1;transport=ws>\r\n");
        for (const QString& line : invite.extra)
            text += line + QStringLiteral("\r\n");
        const QString body = invite.body.value_or(QString());
        if (!body.isEmpty())
            text += QStringLiteral("Content-Type: ") + invite.contentType + QStringLiteral("\r\n");
        // The length is counted in UTF-8 bytes, not in QString characters: "é" is one character
        // but two bytes. A character count would cut the body short.
        text += QStringLiteral("Content-Length: ") + QString::number(body.toUtf8().size()) +
                QStringLiteral("\r\n\r\n") + body;
        return text.toUtf8();
    }
    // Receives the INVITE; the session rings.
    std::shared_ptr<RTCSession> ring(const Invite& invite = {}) {
        if (!ua) start();
        // Comparing the count before and after keeps an older session from being returned when
        // this INVITE produced no new one; the result is then null.
        const std::size_t before = records.size();
        lastInvite = invite;
        socket->receive(inviteText(invite));
        return records.size() > before ? session(records.size() - 1) : nullptr;
    }
    // The To tag the agent gave the call (from its 180).
    QString localTag() const {
        // Looks at the latest 180 sent on the socket. With two incoming calls this is the tag of
        // the one that rang last, so requests for the earlier call must pass their tags and
        // Call-ID explicitly.
        const QString ringing = lastWith(QStringLiteral("SIP/2.0 180"));
        auto message = parse(ringing);
        return message && message->to_tag ? *message->to_tag : QString();
    }
    // A request of the caller in the incoming call's dialog.
    QByteArray callerRequest(const QString& method, int cseq, const QString& body = {},
                             const QStringList& extra = {}, const QString& toTag = {},
                             const QString& fromTagGiven = {}, const QString& callIdGiven = {}) const {
        // An empty argument means "use the last INVITE", so these parameters cannot produce an
        // empty tag or Call-ID.
        const QString fromTag = fromTagGiven.isEmpty() ? lastInvite.fromTag : fromTagGiven;
        const QString callId = callIdGiven.isEmpty() ? lastInvite.callId : callIdGiven;
        // Shared by the whole test process and raised on each call, so two otherwise identical
        // requests get different branches and count as new transactions instead of
        // retransmissions.
        static int branch = 0;
        QString text =
            method +
            QStringLiteral(" sip:alice@calvoro.test SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bK") +
            method.toLower() + QString::number(++branch) +
            QStringLiteral("\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>;tag=") +
            (toTag.isEmpty() ? localTag() : toTag) +
            QStringLiteral("\r\nFrom: \"Bob\" <sip:bob@calvoro.test>;tag=") + fromTag +
            QStringLiteral("\r\nCall-ID: ") + callId + QStringLiteral("\r\nCSeq: ") + QString::number(cseq) +
            QLatin1Char(' ') + method + QStringLiteral("\r\n");
        for (const QString& line : extra)
            text += line + QStringLiteral("\r\n");
        // A non-empty body is labelled as SDP here; other content types go through
        // callerRequestWithBody().
        if (!body.isEmpty()) text += QStringLiteral("Content-Type: application/sdp\r\n");
        text += QStringLiteral("Content-Length: ") + QString::number(body.toUtf8().size()) +
                QStringLiteral("\r\n\r\n") + body;
        return text.toUtf8();
    }
    // A request of the caller with its own body and Content-Type; the dialog as for
    // callerRequest.
    QByteArray callerRequestWithBody(const QString& method, int cseq, const QString& contentType,
                                     const QString& body, QStringList extra = {}, const QString& toTag = {},
                                     const QString& fromTag = {}, const QString& callId = {}) const {
        // The request is first built with an empty body, so callerRequest() does not add its own
        // application/sdp line beside this one.
        extra << QStringLiteral("Content-Type: ") + contentType;
        QString text = QString::fromUtf8(callerRequest(method, cseq, {}, extra, toTag, fromTag, callId));
        // Depends on the exact ending callerRequest() writes for an empty body. For "SIP/2.0 200
        // OK" the 0 becomes 14 and the text follows the blank line. If that ending changes,
        // replace() finds nothing and the body is silently left out.
        text.replace(QStringLiteral("Content-Length: 0\r\n\r\n"), QStringLiteral("Content-Length: ") +
                                                                      QString::number(body.toUtf8().size()) +
                                                                      QStringLiteral("\r\n\r\n") + body);
        return text.toUtf8();
    }
    // The far end's answer to a request the agent sent.
    static QByteArray responseTo(const QString& sent, int code, const QString& reason) {
        // Echoes the headers that tie a response to its transaction. To is copied unchanged, so
        // this suits requests inside a dialog, where it already has a tag; responseToInvite() adds
        // one for a first INVITE.
        QString text = QStringLiteral("SIP/2.0 ") + QString::number(code) + QLatin1Char(' ') + reason +
                       QStringLiteral("\r\n");
        for (const QString& line : sent.split(QStringLiteral("\r\n")))
            if (line.startsWith(QLatin1String("Via:")) || line.startsWith(QLatin1String("From:")) ||
                line.startsWith(QLatin1String("To:")) || line.startsWith(QLatin1String("Call-ID:")) ||
                line.startsWith(QLatin1String("CSeq:")))
                text += line + QStringLiteral("\r\n");
        text += QStringLiteral("Content-Length: 0\r\n\r\n");
        return text.toUtf8();
    }
    // ACK of the INVITE (same branch rules as a 2xx ACK: a new branch).
    void ack(const QString& body = {}) { socket->receive(callerRequest(QStringLiteral("ACK"), 1, body)); }

    // Answers the ringing session and lets the media layer finish.
    void answer(const std::shared_ptr<RTCSession>& s, CallOptions options = {}) {
        // Audio without video is only a default; constraints set by the test are kept.
        if (!options.mediaConstraints)
            options.mediaConstraints =
                QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
        s->answer(options);
        // Without this, work due on the fake clock would still be pending when the test goes on to
        // ack().
        clock.runDue();
    }
    // Rings, answers and acknowledges: a confirmed incoming call.
    std::shared_ptr<RTCSession> confirmedIncoming(const Invite& invite = {}) {
        // The order matters: ring() sets lastInvite and makes the agent send its 180, and ack()
        // takes the Call-ID and both tags from those two.
        auto s = ring(invite);
        answer(s);
        ack();
        return s;
    }

    // --- the far end: an outgoing call ---------------------------------------------------
    CallOptions voiceOptions() const {
        CallOptions options;
        options.mediaConstraints =
            QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("video"), false}};
        options.pcConfig = QVariantMap{{QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}};
        return options;
    }
    std::shared_ptr<RTCSession> dial(const CallOptions& options) {
        if (!ua) start();
        auto s = call(*ua, QStringLiteral("sip:bob@calvoro.test"), options);
        // Lets the offer be made and the INVITE go out, since respond() answers the last INVITE
        // found on the socket.
        clock.runDue();
        return s;
    }
    std::shared_ptr<RTCSession> dial() { return dial(voiceOptions()); }
    // Also used for re-INVITE answers, where a test swaps "a=sendrecv" for another direction; that
    // replacement needs the attribute spelled exactly so.
    static QString answerSdp() {
        return QStringLiteral("v=0\r\no=bob 2 2 IN IP4 10.0.0.2\r\ns=-\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                              "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n");
    }
    // A response of the callee to the INVITE the agent sent.
    QByteArray responseToInvite(int code, const QString& reason,
                                const QString& toTag = QStringLiteral("callee1"), const QString& body = {},
                                bool contact = true, const QStringList& extra = {}) const {
        // Answers the most recent INVITE. It is meant for the first one of a call, whose To has no
        // tag yet; after a re-INVITE, use responseTo().
        const QString invite = lastWith(QStringLiteral("INVITE "));
        QString text = QStringLiteral("SIP/2.0 ") + QString::number(code) + QLatin1Char(' ') + reason +
                       QStringLiteral("\r\n");
        for (const QString& line : invite.split(QStringLiteral("\r\n"))) {
            // Copied as sent, so that the agent can match the response to its INVITE. Only To is
            // altered: an empty toTag leaves it without a tag, as a 100 Trying may have.
            if (line.startsWith(QLatin1String("Via:")) || line.startsWith(QLatin1String("From:")) ||
                line.startsWith(QLatin1String("Call-ID:")) || line.startsWith(QLatin1String("CSeq:")))
                text += line + QStringLiteral("\r\n");
            else if (line.startsWith(QLatin1String("To:")))
                text += line + (toTag.isEmpty() ? QString() : QStringLiteral(";tag=") + toTag) +
                        QStringLiteral("\r\n");
        }
        // The Contact is the same whoever was dialled, so later requests in the dialog are
        // addressed to bob's URI even when the call was to carol.
        if (contact) text += QStringLiteral("Contact: <sip:bob@10.0.0.2;transport=ws>\r\n");
        for (const QString& line : extra)
            text += line + QStringLiteral("\r\n");
        if (!body.isEmpty()) text += QStringLiteral("Content-Type: application/sdp\r\n");
        text += QStringLiteral("Content-Length: ") + QString::number(body.toUtf8().size()) +
                QStringLiteral("\r\n\r\n") + body;
        return text.toUtf8();
    }
    // Keep one toTag through the responses of a call. A different tag in the 200 than in the 180
    // would describe another dialog, as when a call is forked.
    void respond(int code, const QString& reason, const QString& toTag = QStringLiteral("callee1"),
                 const QString& body = {}, bool contact = true) {
        socket->receive(responseToInvite(code, reason, toTag, body, contact));
        clock.runDue();
    }
    // Both responses carry "callee1", the tag calleeRequest() writes into From, so requests built
    // there belong to this dialog.
    std::shared_ptr<RTCSession> confirmedOutgoing() {
        auto s = dial();
        respond(180, QStringLiteral("Ringing"));
        respond(200, QStringLiteral("OK"), QStringLiteral("callee1"), answerSdp());
        return s;
    }
    // A request of the callee in the outgoing call's dialog.
    QByteArray calleeRequest(const QString& method, int cseq, const QString& toTagOverride = {}) const {
        // The roles are reversed against the INVITE: the agent's From tag becomes the To tag, and
        // the callee's tag goes into From. Because Call-ID and tag come from the latest INVITE, a
        // second outgoing call redirects these requests to itself.
        const QString invite = lastWith(QStringLiteral("INVITE "));
        auto parsed = parse(invite);
        static int branch = 0;
        // The override lets a test send a request with a To tag that does not belong to the
        // dialog.
        const QString ourTag = toTagOverride.isEmpty() ? parsed->from_tag.value_or(QString()) : toTagOverride;
        // Addressed to the agent's own Contact URI, as requests inside a dialog are, whereas
        // callerRequest() uses alice's public address.
        const QString text =
            method + QStringLiteral(" ") + ua->contact().uri->toString() +
            QStringLiteral(" SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.2;branch=z9hG4bKcallee") +
            QString::number(++branch) +
            QStringLiteral("\r\nMax-Forwards: 70\r\nFrom: <sip:bob@calvoro.test>;tag=callee1\r\nTo: "
                           "<sip:alice@calvoro.test>;tag=") +
            ourTag + QStringLiteral("\r\nCall-ID: ") + parsed->call_id + QStringLiteral("\r\nCSeq: ") +
            QString::number(cseq) + QLatin1Char(' ') + method +
            QStringLiteral("\r\nContent-Length: 0\r\n\r\n");
        return text.toUtf8();
    }
};

} // namespace calvoro::sip::testing
