/*
 * Sends a REFER inside a call, turns the NOTIFY requests that follow into events, and keeps the
 * running subscriptions in a list. The list puts its own listeners on a subscriber before the
 * REFER leaves, so the events an application hears about a failed or finished transfer also take
 * the subscriber off the list. A NOTIFY enters at the list, which picks the subscriber by id, lets
 * it read the body and then answers.
 */
#include "sip/rtc_session/refer_subscriber.h"

#include "base/errors.h"
#include "base/log.h"
#include "sip/grammar/grammar.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/uri.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/refer_events.h"
#include "sip/transaction/transaction_events.h"

#include <QUrl>

#include <algorithm>

namespace calvoro::sip {

namespace {

void logRefer(const QString& text) {
    Log::debug(logcat::session(), text);
}

} // namespace

QString Replaces::encoded() const {
    // QUrl leaves letters, digits and -._~ as they are; the rest of the unreserved
    // marks are added.
    const QString text =
        call_id + QStringLiteral(";to-tag=") + to_tag + QStringLiteral(";from-tag=") + from_tag;
    // The separators are escaped too, so the whole text stays one header value inside the URI:
    // call_id "a@b", to_tag "1" and from_tag "2" give a%40b%3Bto-tag%3D1%3Bfrom-tag%3D2.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

// ---------------------------------------------------------------------------
// ReferSubscriber

ReferSubscriber::ReferSubscriber(std::weak_ptr<MidCallSession> session) : _session(std::move(session)) {}

// Session and identity are checked before anything is changed, so a throw from these checks adds
// no handlers and leaves the id as it was.
void ReferSubscriber::sendRefer(const URI& target, const ReferOptions& options) {
    logRefer(QStringLiteral("sendRefer()"));
    std::shared_ptr<MidCallSession> session = _session.lock();
    if (!session) throw InvalidStateError(QStringLiteral("sendRefer() | the session has ended"));
    std::shared_ptr<URI> self = session->localIdentity();
    if (!self) throw InvalidStateError(QStringLiteral("the agent has ended"));

    QStringList extraHeaders = options.extraHeaders;
    if (options.eventHandlers) addAllEventHandlers(*options.eventHandlers);

    const QString replaces = options.replaces ? options.replaces->encoded() : QString();
    extraHeaders << QStringLiteral("Refer-To: <") + target.toString() +
                        (replaces.isEmpty() ? QString() : QStringLiteral("?Replaces=") + replaces) +
                        QLatin1Char('>');
    // Scheme sip, user u and host h give sip:u@h; an identity without a user loses the @ as well
    // and gives sip:h.
    extraHeaders << QStringLiteral("Referred-By: <") + self->scheme() + QLatin1Char(':') +
                        (self->user() ? *self->user() + QLatin1Char('@') : QString()) + self->host() +
                        QLatin1Char('>');
    extraHeaders << QStringLiteral("Contact: ") + session->contactValue();

    auto handlers = std::make_shared<EventManager>();
    const ListenerKey key(handlers.get());
    const std::weak_ptr<ReferSubscriber> weak = weak_from_this();
    // The inner lambda takes any event type, so one factory serves all four failure events. The
    // cause reaches only the log, as the event raised carries none. The weak pointer makes an
    // outcome that comes after the subscriber has gone do nothing.
    auto failed = [weak](const QString& cause) {
        return [weak, cause](const auto&) {
            if (auto s = weak.lock()) s->_requestFailed(cause);
        };
    };
    handlers->on<EventOnSuccessResponse>(key, [weak](const EventOnSuccessResponse&) {
        if (auto s = weak.lock()) s->_requestSucceeded();
    });
    handlers->on<EventOnErrorResponse>(key, failed(QStringLiteral("Rejected")));
    handlers->on<EventOnTransportError>(key, failed(QStringLiteral("Connection Error")));
    handlers->on<EventOnRequestTimeout>(key, failed(QStringLiteral("Request Timeout")));
    handlers->on<EventOnDialogError>(key, failed(QStringLiteral("Dialog Error")));
    // The NOTIFY requests carry the CSeq of the REFER that got through.
    handlers->on<EventOnAuthenticated>(key, [weak](const EventOnAuthenticated& e) {
        // A REFER that left with CSeq 5 and goes again with 6 is known by 6 from here on: find(5)
        // then finds nothing.
        if (auto s = weak.lock(); s && e.request) s->_id = e.request->cseq();
    });

    DialogRequestOptions request;
    request.extraHeaders = extraHeaders;
    request.eventHandlers = handlers;
    _id = session->sendRequest(SipMethod::REFER, request)->cseq();
}

void ReferSubscriber::_requestSucceeded() {
    logRefer(QStringLiteral("REFER succeeded"));
    emit(EventReferRequestSucceeded());
}

void ReferSubscriber::_requestFailed(const QString& cause) {
    logRefer(QStringLiteral("REFER failed: ") + cause);
    emit(EventReferRequestFailed());
}

void ReferSubscriber::receiveNotify(const std::shared_ptr<IncomingRequest>& request) {
    logRefer(QStringLiteral("receiveNotify()"));
    if (request->body().isEmpty()) return;
    // The line break that ends a body such as "SIP/2.0 200 OK" is cut off, so that the grammar
    // gets the bare status line.
    const QString status_line = request->body().trimmed();
    // Stays empty both when the grammar throws and when its result holds no status code, so the
    // one check below covers both.
    std::optional<qint64> code;
    try {
        const Value parsed = Grammar::parse(status_line, QStringLiteral("Status_Line"));
        if (parsed.isParsedData() && parsed.parsedData()) code = parsed.parsedData()->status_code;
    } catch (const FormatError&) {
    }
    if (!code) {
        Log::debug(logcat::session(), QStringLiteral("receiveNotify() | error parsing NOTIFY body: \"") +
                                          status_line + QLatin1Char('"'));
        return;
    }
    // For example 100 is trying, 183 progress, 202 accepted and 486 failed; the last branch also
    // takes 3xx codes. The last two events make the list drop this subscriber while they are being
    // raised, so the caller has to hold it.
    if (*code == 100)
        emit(EventReferTrying(request));
    else if (*code > 100 && *code < 200)
        emit(EventReferProgress(request));
    else if (*code >= 200 && *code < 300)
        emit(EventReferAccepted(request));
    else
        emit(EventReferFailed(request, status_line));
}

// ---------------------------------------------------------------------------
// ReferSubscribers

ReferSubscribers::~ReferSubscribers() {
    // Callers may keep a subscriber longer than this list lives, and the listeners set in add()
    // capture the list's address, so they have to go with it.
    clear();
}

std::shared_ptr<ReferSubscriber> ReferSubscribers::refer(std::weak_ptr<MidCallSession> session,
                                                         const URI& target, const ReferOptions& options) {
    std::shared_ptr<ReferSubscriber> subscriber = add(std::move(session));
    send(subscriber, target, options);
    return subscriber;
}

std::shared_ptr<ReferSubscriber> ReferSubscribers::add(std::weak_ptr<MidCallSession> session) {
    auto subscriber = std::make_shared<ReferSubscriber>(std::move(session));
    // Kept and listened to before the REFER goes: a failure the sender reports at
    // once must find it.
    const ReferSubscriber* raw = subscriber.get();
    // The listeners sit in the subscriber itself, so they know it by address only; a shared_ptr
    // captured here would make it hold itself.
    subscriber->on<EventReferRequestFailed>(this,
                                            [this, raw](const EventReferRequestFailed&) { _drop(raw); });
    subscriber->on<EventReferAccepted>(this, [this, raw](const EventReferAccepted&) { _drop(raw); });
    subscriber->on<EventReferFailed>(this, [this, raw](const EventReferFailed&) { _drop(raw); });
    _subscribers.push_back(subscriber);
    return subscriber;
}

void ReferSubscribers::send(const std::shared_ptr<ReferSubscriber>& subscriber, const URI& target,
                            const ReferOptions& options) {
    try {
        subscriber->sendRefer(target, options);
    } catch (...) {
        _drop(subscriber.get());
        throw;
    }
}

// An id of 0 matches nothing, even while a subscriber whose REFER has not gone still has that
// value.
std::shared_ptr<ReferSubscriber> ReferSubscribers::find(qint64 id) const {
    auto it =
        std::find_if(_subscribers.begin(), _subscribers.end(),
                     [id](const std::shared_ptr<ReferSubscriber>& s) { return s->id() && s->id() == id; });
    return it == _subscribers.end() ? nullptr : *it;
}

void ReferSubscribers::_drop(const ReferSubscriber* subscriber) {
    auto it = std::find_if(
        _subscribers.begin(), _subscribers.end(),
        [subscriber](const std::shared_ptr<ReferSubscriber>& s) { return s.get() == subscriber; });
    if (it == _subscribers.end()) return;
    // Whoever raised the event holds the subscriber while it runs.
    (*it)->removeListeners(this);
    _subscribers.erase(it);
}

void ReferSubscribers::clear() {
    for (const std::shared_ptr<ReferSubscriber>& s : _subscribers)
        s->removeListeners(this);
    _subscribers.clear();
}

void ReferSubscribers::receiveNotify(const std::shared_ptr<IncomingRequest>& request) {
    logRefer(QStringLiteral("receiveNotify()"));
    const std::shared_ptr<ParsedData>& event = request->event;
    if (!event || !event->event) {
        request->reply(400);
        return;
    }
    if (*event->event != QLatin1String("refer")) {
        request->reply(489);
        return;
    }
    const Value* idParam = event->params ? event->params->get(QStringLiteral("id")) : nullptr;
    std::shared_ptr<ReferSubscriber> subscriber;
    if (!idParam) {
        // Without an id the NOTIFY can be matched only if there is no choice; with two transfers
        // running it would be a guess.
        if (_subscribers.size() != 1) {
            request->reply(400, QStringLiteral("Missing event id parameter"));
            return;
        }
        // One whose REFER has not gone yet has nothing to hear of.
        if (_subscribers.front()->id()) subscriber = _subscribers.front();
    } else {
        bool ok = false;
        const qint64 id = idParam->toText().toLongLong(&ok, 10);
        if (ok) subscriber = find(id);
    }
    if (!subscriber) {
        request->reply(481, QStringLiteral("Subscription does not exist"));
        return;
    }
    // The local shared_ptr keeps the subscriber alive when its last event drops it from the list
    // in the middle of this call.
    subscriber->receiveNotify(request);
    request->reply(200);
}

} // namespace calvoro::sip
