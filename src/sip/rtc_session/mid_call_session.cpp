/*
 * Guards and outcome handling shared by the requests sent within a call. The outcome of a request
 * arrives as events on a handler manager built here: answers go to the callbacks of the sender,
 * while a missing answer or a lost dialog goes to the session, which decides about the call. The
 * INFO variant builds on the general one and turns answers into success and failure events.
 */
#include "sip/rtc_session/mid_call_session.h"

#include "base/errors.h"
#include "base/log.h"
#include "sip/message/constants.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/call_events.h"
#include "sip/rtc_session/session_events.h"
#include "sip/transaction/transaction_events.h"

namespace calvoro::sip {

void requireInCall(const MidCallSession& session) {
    if (!session.inCall())
        throw InvalidStateError(QStringLiteral("Invalid status: ") +
                                QString::number(session.sessionStatus()));
}

// The listeners hold the session weakly, so a request still waiting for its answer does not
// prolong the call. Either callback may be empty; that outcome is then ignored.
std::shared_ptr<EventManager>
inDialogOutcome(std::weak_ptr<MidCallSession> session,
                std::function<void(const std::shared_ptr<IncomingResponse>&)> onSuccess,
                std::function<void(const std::shared_ptr<IncomingResponse>&)> onError) {
    auto handlers = std::make_shared<EventManager>();
    // The manager is the listeners' only holder; its address keys them.
    const ListenerKey key(handlers.get());
    handlers->on<EventOnSuccessResponse>(key, [onSuccess](const EventOnSuccessResponse& e) {
        if (onSuccess) onSuccess(e.response);
    });
    handlers->on<EventOnErrorResponse>(key, [onError](const EventOnErrorResponse& e) {
        if (onError) onError(e.response);
    });
    handlers->on<EventOnRequestTimeout>(key, [session](const EventOnRequestTimeout&) {
        if (auto s = session.lock()) s->onRequestTimeout();
    });
    handlers->on<EventOnTransportError>(key, [session](const EventOnTransportError&) {
        if (auto s = session.lock()) s->onTransportError();
    });
    handlers->on<EventOnDialogError>(key, [session](const EventOnDialogError&) {
        if (auto s = session.lock()) s->onDialogError();
    });
    return handlers;
}

std::shared_ptr<EventManager> infoOutcome(std::weak_ptr<MidCallSession> session,
                                          std::shared_ptr<EventManager> sender,
                                          std::shared_ptr<EventManager> also) {
    // Both callbacks below hold a copy of this, and with it the sender, for as long as the handler
    // manager exists.
    auto raise = [sender, also](const EventType& event) {
        sender->emit(event);
        // Without the comparison, a sender passed as its own second receiver would raise the event
        // twice.
        if (also && also != sender) also->emit(event);
    };
    return inDialogOutcome(
        std::move(session), [raise](const std::shared_ptr<IncomingResponse>&) { raise(EventSucceeded()); },
        [raise](const std::shared_ptr<IncomingResponse>& response) {
            Log::debug(logcat::session(), QStringLiteral("INFO refused: %1").arg(response->status_code));
            // The event names no session, as only the helper interface is known here. A 486, for
            // instance, arrives with its code, the cause derived from it and the phrase of the
            // response.
            raise(EventCallFailed(std::weak_ptr<RTCSession>(), QString(), QStringLiteral("remote"),
                                  ErrorCause(response->status_code, sipErrorCause(response->status_code),
                                             response->reason_phrase)));
        });
}

} // namespace calvoro::sip
