/*
 * Handles the receiving side of a call transfer. A REFER is checked and answered, and an accepted
 * one gets a notifier that at once reports 100 to the referrer. Once attached to the new call, the
 * notifier turns that call's events into NOTIFY requests in the dialog of the original call. It
 * falls silent when a NOTIFY fails at the referrer or the original session is gone; neither stops
 * the new call.
 */
#include "sip/rtc_session/refer_notifier.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/text.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"
#include "sip/message/constants.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/call_events.h"
#include "sip/rtc_session/session_events.h"
#include "sip/transaction/transaction_events.h"

namespace calvoro::sip {

namespace {

void logNotifier(const QString& text) {
    Log::debug(logcat::session(), text);
}

} // namespace

ReferNotifier::ReferNotifier(std::weak_ptr<MidCallSession> session, qint64 id, int expires)
    : _session(std::move(session)), _id(id), _expires(expires) {}

void ReferNotifier::notify(int code, const std::optional<QString>& reason) {
    logNotifier(QStringLiteral("ReferNotifier.notify() %1").arg(code));
    if (!_active) return;
    std::shared_ptr<MidCallSession> session = _session.lock();
    if (!session) return;
    const QString phrase = reason ? *reason : reasonPhrase(code).value_or(QString());
    // With the default expiry, 180 gives "active;expires=300", while 200 or 486 gives the
    // terminated state.
    const QString state = code < 200 ? QStringLiteral("active;expires=") + QString::number(_expires)
                                     : QStringLiteral("terminated;reason=noresource");

    auto handlers = std::make_shared<EventManager>();
    // Weak, so a NOTIFY waiting for its answer does not keep the notifier alive. It is empty
    // unless a shared_ptr owns the notifier, and then no failure could stop it.
    const std::weak_ptr<ReferNotifier> weak = weak_from_this();
    auto stop = [weak](const auto&) {
        if (auto self = weak.lock()) self->_active = false;
    };
    handlers->on<EventOnErrorResponse>(handlers.get(), stop);
    // 408 and 481 (which the stack reports apart from other error responses), and
    // no answer at all: the referrer's subscription or dialog is gone.
    handlers->on<EventOnDialogError>(handlers.get(), stop);
    handlers->on<EventOnRequestTimeout>(handlers.get(), stop);

    DialogRequestOptions request;
    request.extraHeaders = {QStringLiteral("Event: refer;id=") + QString::number(_id),
                            QStringLiteral("Subscription-State: ") + state,
                            QStringLiteral("Content-Type: message/sipfrag;version=2.0")};
    // The body is a bare status line, such as "SIP/2.0 180 Ringing".
    request.body = QStringLiteral("SIP/2.0 ") + QString::number(code) + QLatin1Char(' ') + phrase;
    request.eventHandlers = handlers;
    // This also runs inside the new call's event listeners, where an exception from the old dialog
    // would disturb a call that has nothing to do with it.
    try {
        session->sendRequest(SipMethod::NOTIFY, request);
    } catch (const StackError& error) {
        Log::warning(logcat::session(),
                     QStringLiteral("ReferNotifier.notify() | not sent: ") + error.message());
    }
}

// Each listener owns the notifier, so it lives at least as long as the listeners stay registered
// on the new call. Calling this requires shared ownership already.
void ReferNotifier::follow(EventManager& newCall) {
    std::shared_ptr<ReferNotifier> self = shared_from_this();
    const ListenerKey key(this);
    newCall.on<EventCallProgress>(key, [self](const EventCallProgress& e) {
        if (e.response) self->notify(e.response->status_code, e.response->reason_phrase);
    });
    newCall.on<EventCallAccepted>(key, [self](const EventCallAccepted& e) {
        if (e.response)
            self->notify(e.response->status_code, e.response->reason_phrase);
        else
            self->notify(200);
    });
    newCall.on<EventFailedUnderScore>(key, [self](const EventFailedUnderScore& e) {
        // The referrer must hear a failure: a cause without an error code (a local
        // end, a dialog that could not be made) is reported as 500.
        const std::optional<int> code = e.cause ? e.cause->status_code : std::nullopt;
        // A busy target is reported as 486 with its own phrase. A code outside 300..699 becomes
        // 500, so a failure can never read to the referrer as progress or success.
        if (code && *code >= 300 && *code <= 699)
            self->notify(*code, e.cause->reason_phrase);
        else
            self->notify(500);
    });
}

std::shared_ptr<ReferNotifier> acceptRefer(const std::shared_ptr<MidCallSession>& session,
                                           const std::shared_ptr<IncomingRequest>& request) {
    logNotifier(QStringLiteral("receiveRefer()"));
    // A Refer-To that does not read as an address drops the whole request in the
    // parser; one whose address has another scheme than sip or sips is kept unparsed.
    const std::shared_ptr<URI> target = request->refer_to ? request->refer_to->uri() : nullptr;
    // No target and no header means there was nothing to read: 400. A header that is present but
    // gave no address falls through to the 416 below.
    if (!target && !request->hasHeader(QStringLiteral("refer-to"))) {
        request->reply(400);
        return nullptr;
    }
    // Only "sip" passes; a "sips" target is refused with 416 as well.
    if (!target || target->scheme().toLower() != QLatin1String("sip")) {
        request->reply(416);
        return nullptr;
    }
    // The REFER is accepted before the first NOTIFY about it goes out. Its CSeq number becomes the
    // id that ties the later NOTIFY requests to it.
    request->reply(202);
    auto notifier = std::make_shared<ReferNotifier>(session, request->cseq, ReferNotifier::kDefaultExpires);
    notifier->notify(100);
    return notifier;
}

// Header values inside a URI are percent-encoded, so "abc%3Bto-tag%3D1" must become "abc;to-tag=1"
// to be valid as a header line. Only the first value is used.
std::optional<QString> replacesHeaderLine(const URI& referTo) {
    const std::optional<QStringList> values = referTo.getHeader(QStringLiteral("replaces"));
    if (!values || values->isEmpty()) return std::nullopt;
    return QStringLiteral("Replaces: ") + percentDecodeUtf8(values->first());
}

} // namespace calvoro::sip
