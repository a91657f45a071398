#pragma once

#include "sip/dialog/dialog_fixture.h"

#include "base/errors.h"
#include "sip/rtc_session/dtmf.h"
#include "sip/rtc_session/info.h"
#include "sip/rtc_session/mid_call_session.h"
#include "sip/rtc_session/refer_notifier.h"
#include "sip/rtc_session/refer_subscriber.h"

#include <memory>
#include <vector>

namespace calvoro::sip::testing {

// The call session as the mid-call helpers see it, over a real confirmed dialog on
// the agent's fake socket: it routes the INFO, NOTIFY and REFER requests of the
// dialog to the helpers as the session does, and records what they ask of it.
class MidCallPeer final : public MidCallSession,
                          public DialogOwner,
                          public std::enable_shared_from_this<MidCallPeer> {
public:
    explicit MidCallPeer(UA& ua) : ua(&ua) {}

    UA* ua;
    std::unique_ptr<Dialog> dialog;
    int status = kStatusConfirmed;
    int timeouts = 0, transportErrors = 0, dialogErrors = 0;
    // EventNewDTMF and EventNewInfo as the session would raise them (null: a tone sent).
    std::vector<std::shared_ptr<IncomingRequest>> newDTMFs, newInfos;
    ReferSubscribers subscribers;
    std::vector<std::shared_ptr<ReferNotifier>> notifiers;
    int refused = 0; // REFERs that acceptRefer refused

    int sessionStatus() const override { return status; }
    std::shared_ptr<OutgoingRequest> sendRequest(SipMethod method,
                                                 const DialogRequestOptions& options) override {
        if (!dialog) throw InvalidStateError(QStringLiteral("sendRequest() | no dialog"));
        return dialog->sendRequest(method, options);
    }
    void onRequestTimeout() override { ++timeouts; }
    void onTransportError() override { ++transportErrors; }
    void onDialogError() override { ++dialogErrors; }
    void newDTMF(const std::shared_ptr<IncomingRequest>& request) override { newDTMFs.push_back(request); }
    void newInfo(const std::shared_ptr<IncomingRequest>& request) override { newInfos.push_back(request); }
    QString contactValue() const override { return QStringLiteral("<sip:alice@10.0.0.9;transport=ws>"); }
    std::shared_ptr<URI> localIdentity() const override { return ua->configuration().uriValue(); }

    void receiveRequest(const std::shared_ptr<IncomingRequest>& request) override {
        switch (request->method.value_or(SipMethod::OPTIONS)) {
        case SipMethod::INFO:
            receiveInfo(shared_from_this(), request);
            return;
        case SipMethod::NOTIFY:
            subscribers.receiveNotify(request);
            return;
        case SipMethod::REFER:
            if (auto notifier = acceptRefer(shared_from_this(), request))
                notifiers.push_back(notifier);
            else
                ++refused;
            return;
        default:
            request->reply(501);
        }
    }
    bool isEnded() const override { return status == kStatusTerminated; }
};

// alice (the agent, tag a1) in a confirmed call c1 with bob (tag b1), who sent the
// INVITE with CSeq 10; the test plays bob.
class MidCallTest : public DialogTest {
protected:
    std::shared_ptr<MidCallPeer> peer;
    int _cseq = 10;

    void SetUp() override {
        DialogTest::SetUp();
        peer = std::make_shared<MidCallPeer>(*ua);
        auto invite = parse<IncomingRequest>(peerRequest(
            QStringLiteral("INVITE"), 10, {QStringLiteral("Contact: <sip:bob@10.0.0.2>")}, {}, {}));
        invite->to_tag = QStringLiteral("a1");
        peer->dialog = std::make_unique<Dialog>(*ua, peer, invite, Dialog::Type::UAS);
    }

    // A request of bob in the call, with the next CSeq, a Content-Type and a body.
    QByteArray bobRequest(const QString& method, QStringList lines, const QString& contentType = {},
                          const QString& content = {}) {
        if (!contentType.isEmpty()) lines << QStringLiteral("Content-Type: ") + contentType;
        QByteArray text = peerRequest(method, ++_cseq, lines);
        text.chop(QByteArrayLiteral("Content-Length: 0\r\n\r\n").size());
        const QByteArray bytes = content.toUtf8();
        return text + "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
    }
    // bob sends a request; the status line alice answered with (without "SIP/2.0 ").
    QString bobSends(const QString& method, const QStringList& lines, const QString& contentType = {},
                     const QString& content = {}) {
        const qsizetype from = socket->sent.size();
        socket->receive(bobRequest(method, lines, contentType, content));
        const QStringList answers = answersSince(from);
        return answers.isEmpty() ? QString() : answers.last();
    }

    // The requests alice sent of a method, as texts.
    QStringList sentRequests(const QString& method) const {
        QStringList out;
        for (const QString& text : socket->sent)
            if (text.startsWith(method + QLatin1Char(' '))) out << text;
        return out;
    }
    static QString bodyOf(const QString& text) { return text.section(QStringLiteral("\r\n\r\n"), 1); }
    // bob answers one of alice's requests.
    void bobAnswers(const QString& requestText, int code, const QString& reason,
                    const QStringList& lines = {}) {
        socket->receive(responseTo(requestText, code, reason, lines));
    }
};

} // namespace calvoro::sip::testing
