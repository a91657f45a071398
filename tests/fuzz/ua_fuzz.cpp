// Feeds arbitrary messages to a registering user agent, as the exchange's side of
// its connection, with time passing between them, while the agent has a live call.
// Whatever arrives, nothing may throw out of the agent, crash, hang or trip a
// sanitizer.
//
// The input is a list of parts separated by the byte 0x1E. Before a part is
// delivered, "@B@" becomes the Via branch of the last request the agent sent,
// "@C@" its Call-ID, "@S@" its CSeq number and "@U@" the user of the agent's
// Contact, so that answers can match the agent's transactions and requests can
// reach its routing; "@K@", "@F@" and "@T@" are the live call's Call-ID, the
// caller's tag and the agent's tag, so that requests can reach its dialog. A part's first byte, when it is a
// digit, lets that many seconds pass first (timers: refresh, transaction timeouts, grace); the parts "STOP"
// and "START" stop and start the agent.
#include "sip/grammar/uri.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/rtc_session.h"
#include "sip/transport/socket_interface.h"
#include "sip/ua/config.h"
#include "sip/ua/ua.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/fake_socket.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace calvoro;
using namespace calvoro::sip;

namespace {

using calvoro::sip::testing::FakeClock;
using calvoro::sip::testing::FakePeerConnectionFactory;
using calvoro::sip::testing::FakeSocket;
using calvoro::sip::testing::FakeUserMedia;

// The live call: a caller's INVITE, answered, and its ACK.
const QByteArray kCallId = "live-call@10.0.0.1";
const QByteArray kCallerTag = "caller1";
QByteArray liveCallRequest(const QByteArray& method, const QByteArray& toTag, const QByteArray& body = {}) {
    QByteArray text = method +
                      " sip:alice@calvoro.test SIP/2.0\r\nVia: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKlive" +
                      method + "\r\nMax-Forwards: 70\r\nTo: <sip:alice@calvoro.test>" +
                      (toTag.isEmpty() ? QByteArray() : ";tag=" + toTag) +
                      "\r\nFrom: <sip:bob@calvoro.test>;tag=" + kCallerTag + "\r\nCall-ID: " + kCallId +
                      "\r\nCSeq: 1 " + method + "\r\nContact: <sip:bob@10.0.0.1;transport=ws>\r\n";
    if (!body.isEmpty()) text += "Content-Type: application/sdp\r\n";
    return text + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray substitute(QByteArray message, const QString& lastSent, const UA& ua, const QByteArray& liveTag) {
    QString branch, callId, cseq;
    if (auto sent = parseMessage(lastSent.toUtf8(), nullptr)) {
        branch = sent->via_branch.value_or(QString());
        callId = sent->call_id;
        cseq = QString::number(sent->cseq);
    }
    message.replace("@B@", branch.toUtf8());
    message.replace("@C@", callId.toUtf8());
    message.replace("@S@", cseq.toUtf8());
    message.replace("@K@", kCallId);
    message.replace("@F@", kCallerTag);
    message.replace("@T@", liveTag);
    message.replace("@U@",
                    ua.contact().uri ? ua.contact().uri->user().value_or(QString()).toUtf8() : QByteArray());
    return message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "ua_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        FakeClock timers;
        // The exchange's side: the agent's connection opens when asked (below), and
        // what it sends is read back for the substitutions.
        auto socket = std::make_shared<FakeSocket>(QStringLiteral("sip:127.0.0.1:5060;transport=ws"));
        const auto openIfAsked = [&socket] {
            if (socket->state() == FakeSocket::State::Connecting) socket->open();
        };
        // Only the agent's latest message is read; the rest is dropped as it comes, so
        // a run's memory stays flat.
        QString last;
        const auto lastSent = [&socket, &last] {
            if (!socket->sent.isEmpty()) last = socket->sent.last();
            socket->sent.clear();
            return last;
        };
        Settings settings;
        settings.uri = QStringLiteral("sip:alice@calvoro.test");
        settings.password = QStringLiteral("fuzz");
        settings.transport_type = TransportType::WS;
        settings.sockets = {socket};
        FakePeerConnectionFactory peerConnections(timers);
        peerConnections.gatherMode = calvoro::sip::testing::FakePeerConnection::GatherMode::Auto;
        FakeUserMedia userMedia(timers);
        UA ua(timers, settings, callServices(&peerConnections, &userMedia, nullptr));
        // Every call the fuzzer starts rings; the first one is answered.
        std::vector<std::weak_ptr<RTCSession>> sessions;
        ua.on<EventNewRTCSession>(
            &sessions, [&sessions](const EventNewRTCSession& e) { sessions.push_back(e.session); });
        ua.start();
        openIfAsked();

        socket->receive(
            liveCallRequest("INVITE", {},
                            "v=0\r\no=bob 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                            "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"));
        QByteArray liveTag;
        if (auto live = sessions.empty() ? nullptr : sessions.front().lock()) {
            CallOptions answer;
            answer.mediaConstraints = QVariantMap{{QStringLiteral("audio"), true}};
            live->answer(answer);
            timers.runDue();
            if (live->dialog()) liveTag = live->dialog()->id().local_tag.toUtf8();
            socket->receive(liveCallRequest("ACK", liveTag));
        }

        for (QByteArray part : input.split('\x1e')) {
            if (!part.isEmpty() && part[0] >= '0' && part[0] <= '9') {
                timers.advance(qint64(part[0] - '0') * 1000);
                part.remove(0, 1);
                openIfAsked(); // the transport reconnects after a loss
            }
            if (part == "STOP") {
                ua.stop();
                continue;
            }
            if (part == "START") {
                ua.start();
                openIfAsked();
                continue;
            }
            if (socket->state() == FakeSocket::State::Open)
                socket->receive(substitute(part, lastSent(), ua, liveTag));
        }
        ua.stop();
        timers.advance(5000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the agent raised %s\n", e.what());
        std::abort();
    }
    return 0;
}
