#pragma once

#include "sip/dialog/dialog.h"
#include "sip/dialog/dialog_owner.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/ua_fixture.h"

#include <functional>
#include <memory>
#include <vector>

namespace calvoro::sip::testing {

// A call session as its dialog sees it: it records the requests the dialog passes
// on, and may answer them.
class RecordingOwner final : public DialogOwner {
public:
    std::vector<std::shared_ptr<IncomingRequest>> received;
    bool ended = false;
    std::function<void(const std::shared_ptr<IncomingRequest>&)> onRequest;

    void receiveRequest(const std::shared_ptr<IncomingRequest>& request) override {
        received.push_back(request);
        if (onRequest) onRequest(request);
    }
    bool isEnded() const override { return ended; }
};

// What a caller of Dialog::sendRequest heard, one name per event.
struct OutcomeRecorder {
    std::shared_ptr<EventManager> handlers = std::make_shared<EventManager>();
    QStringList heard;
    ListenerScope scope{this};

    OutcomeRecorder() {
        scope.on<EventOnSuccessResponse>(*handlers, [this](const EventOnSuccessResponse& e) {
            heard << QStringLiteral("success %1").arg(e.response->status_code);
        });
        scope.on<EventOnErrorResponse>(*handlers, [this](const EventOnErrorResponse& e) {
            heard << QStringLiteral("error %1").arg(e.response->status_code);
        });
        scope.on<EventOnDialogError>(
            *handlers, [this](const EventOnDialogError&) { heard << QStringLiteral("dialog error"); });
        scope.on<EventOnRequestTimeout>(
            *handlers, [this](const EventOnRequestTimeout&) { heard << QStringLiteral("timeout"); });
        scope.on<EventOnTransportError>(
            *handlers, [this](const EventOnTransportError&) { heard << QStringLiteral("transport error"); });
        scope.on<EventOnAuthenticated>(*handlers, [this](const EventOnAuthenticated& e) {
            heard << QStringLiteral("authenticated %1").arg(e.request->cseq());
        });
    }
};

// The agent (alice, tag a1) on the fake socket, and a peer (bob, tag b1) in call c1
// whose messages the test writes. Both dialog types get the id (c1, a1, b1).
class DialogTest : public UaTest {
protected:
    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();

    void SetUp() override {
        Settings s = settings();
        s.register_ = false;
        startConnected(s);
    }

    static QByteArray body(const QString& text) {
        return QStringLiteral("Content-Type: application/sdp\r\nContent-Length: %1\r\n\r\n")
                   .arg(text.toUtf8().size())
                   .toUtf8() +
               text.toUtf8();
    }

    // A request of bob to alice. `toTag` empty for an initial request.
    QByteArray peerRequest(const QString& method, qint64 cseq, const QStringList& lines = {},
                           const QString& content = {}, const QString& toTag = QStringLiteral("a1"),
                           const QString& callId = QStringLiteral("c1")) {
        QString text = method + QStringLiteral(" sip:alice@10.0.0.9;transport=ws SIP/2.0\r\n") +
                       QStringLiteral("Via: SIP/2.0/WSS 10.0.0.1;branch=z9hG4bKpeer%1\r\n").arg(++_branch) +
                       QStringLiteral("Max-Forwards: 70\r\nTo: <sip:alice@calvoro.test>") +
                       (toTag.isEmpty() ? QString() : QStringLiteral(";tag=") + toTag) +
                       QStringLiteral("\r\nFrom: <sip:bob@calvoro.test>;tag=b1\r\nCall-ID: ") + callId +
                       QStringLiteral("\r\nCSeq: %1 ").arg(cseq) + method + QStringLiteral("\r\n");
        for (const QString& line : lines)
            text += line + QStringLiteral("\r\n");
        QByteArray out = text.toUtf8();
        out += content.isEmpty() ? QByteArray("Content-Length: 0\r\n\r\n") : body(content);
        return out;
    }

    // A response of bob to alice's INVITE with CSeq 10.
    static QByteArray peerResponse(int code, const QString& reason, const QStringList& lines,
                                   const QString& callId = QStringLiteral("c1"),
                                   const QString& toTag = QStringLiteral("b1"),
                                   const QString& fromTag = QStringLiteral("a1")) {
        QString text = QStringLiteral("SIP/2.0 %1 ").arg(code) + reason +
                       QStringLiteral("\r\nVia: SIP/2.0/WSS x.invalid;branch=z9hG4bKinv\r\n") +
                       QStringLiteral("To: <sip:bob@calvoro.test>;tag=") + toTag +
                       QStringLiteral("\r\nFrom: <sip:alice@calvoro.test>;tag=") + fromTag +
                       QStringLiteral("\r\nCall-ID: ") + callId + QStringLiteral("\r\nCSeq: 10 INVITE\r\n");
        for (const QString& line : lines)
            text += line + QStringLiteral("\r\n");
        return text.toUtf8() + "Content-Length: 0\r\n\r\n";
    }

    template <class M> std::shared_ptr<M> parse(const QByteArray& text) {
        return std::dynamic_pointer_cast<M>(parseMessage(text, ua.get()));
    }

    // alice's dialog as callee of bob's INVITE (CSeq 10), with alice's tag set as the
    // answering session sets it.
    std::unique_ptr<Dialog>
    uasDialog(const QStringList& lines = {QStringLiteral("Contact: <sip:bob@10.0.0.2>")},
              std::optional<Dialog::State> state = std::nullopt) {
        auto invite = parse<IncomingRequest>(peerRequest(QStringLiteral("INVITE"), 10, lines, {}, {}));
        invite->to_tag = QStringLiteral("a1");
        return std::make_unique<Dialog>(*ua, owner, invite, Dialog::Type::UAS, state);
    }
    // alice's dialog as caller, from bob's response to her INVITE (CSeq 10).
    std::unique_ptr<Dialog>
    uacDialog(int code = 200, const QStringList& lines = {QStringLiteral("Contact: <sip:bob@10.0.0.2>")},
              std::optional<Dialog::State> state = std::nullopt) {
        auto response = parse<IncomingResponse>(peerResponse(code, QStringLiteral("X"), lines));
        return std::make_unique<Dialog>(*ua, owner, response, Dialog::Type::UAC, state);
    }

    // The status lines the agent sent since `from`, without the automatic 100s.
    QStringList answersSince(qsizetype from) const {
        QStringList lines;
        for (qsizetype i = from; i < socket->sent.size(); ++i) {
            const QString line = socket->sent[i].section(QStringLiteral("\r\n"), 0, 0);
            if (line.startsWith(QLatin1String("SIP/2.0 ")) && !line.startsWith(QLatin1String("SIP/2.0 100 ")))
                lines << line.mid(8);
        }
        return lines;
    }
    // The last request the agent sent, parsed.
    std::shared_ptr<IncomingRequest> lastRequest() const {
        for (qsizetype i = socket->sent.size() - 1; i >= 0; --i)
            if (!socket->sent[i].startsWith(QLatin1String("SIP/2.0 ")))
                return std::dynamic_pointer_cast<IncomingRequest>(
                    parseMessage(socket->sent[i].toUtf8(), nullptr));
        return nullptr;
    }

private:
    int _branch = 0;
};

} // namespace calvoro::sip::testing
