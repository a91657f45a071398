#pragma once

#include "sip/event_manager/event_manager.h"
#include "sip/rtc_session/mid_call_session.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace calvoro::sip {

class IncomingRequest;
class URI;

// The dialog an attended transfer's target is to replace: the other call's Call-ID,
// its remote tag as to_tag and its local tag as from_tag.
struct Replaces {
    QString call_id;
    QString to_tag;
    QString from_tag;

    // The other call's dialog, whether that call was placed or received: to-tag is
    // its remote tag, from-tag its local one.
    static Replaces of(const Id& otherDialog) {
        return Replaces{otherDialog.call_id, otherDialog.remote_tag, otherDialog.local_tag};
    }

    // call_id;to-tag=..;from-tag=.. with every character but letters, digits and
    // -_.!~*'() percent-encoded (UTF-8), as it goes into a Refer-To URI.
    QString encoded() const;
};

struct ReferOptions {
    QStringList extraHeaders;
    // Its handlers are added to the subscriber (EventRefer* of refer_events.h).
    std::shared_ptr<EventManager> eventHandlers;
    std::optional<Replaces> replaces;
};

// Sends one REFER in the call and turns the NOTIFY requests that report on the
// transfer into events on itself (refer_events.h): EventReferRequestSucceeded or
// EventReferRequestFailed for the REFER, then EventReferTrying (sipfrag 100),
// EventReferProgress (101..199), EventReferAccepted (2xx) or EventReferFailed. Its
// id is the CSeq of the REFER, also after the REFER went again with credentials.
class ReferSubscriber final : public EventManager, public std::enable_shared_from_this<ReferSubscriber> {
public:
    explicit ReferSubscriber(std::weak_ptr<MidCallSession> session);

    // Sends the REFER with Refer-To (and ?Replaces=), Referred-By and Contact; throws
    // what the session's sendRequest throws (InvalidStateError without a dialog).
    void sendRefer(const URI& target, const ReferOptions& options = {});
    // A NOTIFY routed here: a body that is a status line raises the event of its code;
    // anything else is logged and raises nothing.
    void receiveNotify(const std::shared_ptr<IncomingRequest>& request);

    // 0 until the REFER has gone.
    qint64 id() const { return _id; }

private:
    void _requestSucceeded();
    void _requestFailed(const QString& cause);

    std::weak_ptr<MidCallSession> _session;
    qint64 _id = 0;
};

// The session's REFER subscriptions (its _referSubscribers): kept from the REFER
// until the REFER fails or a NOTIFY reports the transfer accepted or failed, and
// found by their id, which follows a REFER sent again with credentials.
class ReferSubscribers {
public:
    ReferSubscribers() = default;
    ~ReferSubscribers();
    ReferSubscribers(const ReferSubscribers&) = delete;
    ReferSubscribers& operator=(const ReferSubscribers&) = delete;

    // A new subscriber that sends the REFER, kept here; its errors reach the caller
    // and keep nothing.
    std::shared_ptr<ReferSubscriber> refer(std::weak_ptr<MidCallSession> session, const URI& target,
                                           const ReferOptions& options = {});
    // The two halves of refer(), for a REFER that goes later: a new subscriber kept
    // here, and its REFER (whose errors drop it and reach the caller).
    std::shared_ptr<ReferSubscriber> add(std::weak_ptr<MidCallSession> session);
    void send(const std::shared_ptr<ReferSubscriber>& subscriber, const URI& target,
              const ReferOptions& options = {});
    // RTCSession._receiveNotify for a confirmed call: answers the NOTIFY (400 without
    // Event, 489 for another package, 400 "Missing event id parameter" without id
    // unless exactly one subscription exists, 481 "Subscription does not exist" for
    // an unknown or non-numeric id, else 200 after the subscriber has read it).
    void receiveNotify(const std::shared_ptr<IncomingRequest>& request);

    std::shared_ptr<ReferSubscriber> find(qint64 id) const;
    std::size_t size() const { return _subscribers.size(); }
    // The session closes: every subscription is dropped.
    void clear();

private:
    void _drop(const ReferSubscriber* subscriber);

    std::vector<std::shared_ptr<ReferSubscriber>> _subscribers;
};

} // namespace calvoro::sip
