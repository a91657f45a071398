#pragma once

#include "sip/facade/sip_ua_helper.h"
#include "sip/rtc_session/session_fixture.h"
#include "support/register_reply.h"

#include "base/random.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace calvoro::sip::testing {

// A listener that writes down what it hears: each call state as
// "<STATE>[ <originator>][ <code>][ <cause>]" (the cause text only for FAILED and
// ENDED), with the call it came with.
class RecordingListener final : public SipUaHelperListener {
public:
    static QString describe(const CallState& state) {
        QString text = nameOf(state.state);
        if (state.originator) text += QLatin1Char(' ') + *state.originator;
        if (state.cause && state.cause->status_code)
            text += QLatin1Char(' ') + QString::number(*state.cause->status_code);
        if ((state.state == CallStateEnum::FAILED || state.state == CallStateEnum::ENDED) && state.cause &&
            state.cause->cause)
            text += QLatin1Char(' ') + *state.cause->cause;
        return text;
    }

    void callStateChanged(const std::shared_ptr<SipCall>& call, const CallState& state) override {
        events << describe(state);
        calls.push_back(call);
        states.push_back(state);
        // The call already holds the state it is notified with.
        storedFirst = storedFirst && call->state().state == state.state;
        if (onCall) onCall(call, state);
        if (throws) throw std::runtime_error("listener failure");
    }
    void registrationStateChanged(const RegistrationState& state) override {
        registrations.push_back(state);
        if (throws) throw std::runtime_error("listener failure");
    }
    void connectionStateChanged() override { ++connectionChanges; }
    void onNewMessage(const SIPMessageRequest& message) override { messages.push_back(message); }
    void onNewNotify(const Notify& notify) override { notifies.push_back(notify); }

    // The calls heard, each once, in order.
    std::vector<std::shared_ptr<SipCall>> distinctCalls() const {
        std::vector<std::shared_ptr<SipCall>> out;
        for (const auto& call : calls)
            if (std::find(out.begin(), out.end(), call) == out.end()) out.push_back(call);
        return out;
    }
    // The states heard for one call.
    QStringList eventsOf(const std::shared_ptr<SipCall>& call) const {
        QStringList out;
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call) out << events[int(i)];
        return out;
    }

    QStringList events;
    std::vector<std::shared_ptr<SipCall>> calls;
    std::vector<CallState> states;
    std::vector<RegistrationState> registrations;
    int connectionChanges = 0;
    std::vector<SIPMessageRequest> messages;
    std::vector<Notify> notifies;
    bool storedFirst = true;
    bool throws = false;
    std::function<void(const std::shared_ptr<SipCall>&, const CallState&)> onCall;
};

// The facade over the fake socket, clock and peer connection; the test plays the far
// end through the session fixture's helpers (never its own agent).
class FacadeTest : public SessionTest {
public:
    RecordingListener listener;
    std::unique_ptr<SIPUAHelper> facade;
    // Made fresh for each test: nothing secret lives in the source.
    QString password = QStringLiteral("pw-") + createRandomToken(12);

    void SetUp() override {
        SessionTest::SetUp();
        FacadeServices services{&factory, &media, &hooks, [this](const UaSettings&) { return socket; }};
        facade = std::make_unique<SIPUAHelper>(clock, services);
        facade->addSipUaHelperListener(&listener);
    }
    void TearDown() override {
        facade->removeSipUaHelperListener(&listener);
        facade.reset();
    }

    UaSettings settings() const {
        UaSettings s;
        s.transportType = TransportType::WS;
        s.uri = QStringLiteral("sip:alice@calvoro.test");
        s.webSocketUrl = QStringLiteral("wss://127.0.0.1:8089/ws");
        s.authorizationUser = QStringLiteral("alice");
        s.password = password;
        s.displayName = QStringLiteral("Alice");
        return s;
    }
    // Starts the facade and opens the socket; the REGISTER is left unanswered
    // unless `registered`.
    void startFacade(bool registered = true) {
        ASSERT_FALSE(facade->start(settings()).has_value());
        socket->open();
        if (registered) answerRegister(200, QStringLiteral("OK"));
    }
    void answerRegister(int code, const QString& reason) {
        const QString reg = lastWith(QStringLiteral("REGISTER "));
        ASSERT_FALSE(reg.isEmpty());
        socket->receive(calvoro::testing::registerReply(reg, code, reason));
    }
    // The far end's answer to a request the agent sent.
    static QByteArray responseTo(const QString& sent, int code, const QString& reason) {
        QString text = QStringLiteral("SIP/2.0 ") + QString::number(code) + QLatin1Char(' ') + reason +
                       QStringLiteral("\r\n");
        for (const QString& line : sent.split(QStringLiteral("\r\n")))
            if (line.startsWith(QLatin1String("Via:")) || line.startsWith(QLatin1String("From:")) ||
                line.startsWith(QLatin1String("To:")) || line.startsWith(QLatin1String("Call-ID:")) ||
                line.startsWith(QLatin1String("CSeq:")))
                text += line + QStringLiteral("\r\n");
        return (text + QStringLiteral("Content-Length: 0\r\n\r\n")).toUtf8();
    }
    // A request of the caller in the incoming call's dialog with a body of `type`.
    QByteArray callerRequestWithBody(const QString& method, int cseq, const QStringList& extra,
                                     const QString& type, const QString& body) const {
        QString text = QString::fromUtf8(
            callerRequest(method, cseq, {}, extra + QStringList{QStringLiteral("Content-Type: ") + type}));
        text.replace(QStringLiteral("Content-Length: 0\r\n\r\n"), QStringLiteral("Content-Length: ") +
                                                                      QString::number(body.toUtf8().size()) +
                                                                      QStringLiteral("\r\n\r\n") + body);
        return text.toUtf8();
    }
    // An incoming call rings at the facade.
    std::shared_ptr<SipCall> ringFacade(const Invite& invite = {}) {
        const std::size_t before = listener.distinctCalls().size();
        lastInvite = invite;
        socket->receive(inviteText(invite));
        const auto calls = listener.distinctCalls();
        return calls.size() > before ? calls.back() : nullptr;
    }
    // Places a call through the facade and lets its first steps run.
    std::shared_ptr<SipCall> dialFacade(const QString& target = QStringLiteral("sip:bob@calvoro.test"),
                                        CallRequest request = {}) {
        const std::size_t before = listener.distinctCalls().size();
        request.voiceonly = true;
        if (!facade->call(target, request)) return nullptr;
        clock.runDue();
        const auto calls = listener.distinctCalls();
        return calls.size() > before ? calls.back() : nullptr;
    }
    // Answers a ringing call as the application does.
    void answerFacade(const std::shared_ptr<SipCall>& call) {
        CallOptions options = facade->_options(true);
        call->answer(options, nullptr);
        clock.runDue();
    }
};

} // namespace calvoro::sip::testing
