#pragma once

#include "sip/event_manager/event_manager.h"
#include "sip/rtc_session/mid_call_session.h"

#include <QString>

#include <memory>
#include <optional>

namespace calvoro::sip {

class IncomingRequest;
class URI;

// Reports the progress of a transfer this call was asked for (a received REFER) to
// the referrer, as NOTIFY requests in the call's dialog: "Event: refer;id=" + the
// REFER's CSeq, a "message/sipfrag;version=2.0" body with the status line, and
// "active;expires=300" below 200, "terminated;reason=noresource" from 200 on. A
// NOTIFY that gets an error response (408 and 481 included) or no answer stops it:
// it sends nothing more.
class ReferNotifier final : public std::enable_shared_from_this<ReferNotifier> {
public:
    static constexpr int kDefaultExpires = 300;

    ReferNotifier(std::weak_ptr<MidCallSession> session, qint64 id, int expires = kDefaultExpires);

    // The reason phrase defaults to the code's standard one (empty when it has none).
    // Nothing is sent once inactive or once the session is gone; a NOTIFY the dialog
    // cannot send is logged.
    void notify(int code, const std::optional<QString>& reason = std::nullopt);
    // Reports the new call placed for the transfer (an RTCSession): each provisional
    // response, its 2xx, or its failure (a failure without an error code is reported
    // as 500). The call's listeners keep the notifier alive.
    void follow(EventManager& newCall);

    qint64 id() const { return _id; }
    int expires() const { return _expires; }
    bool active() const { return _active; }

private:
    std::weak_ptr<MidCallSession> _session;
    qint64 _id;
    int _expires;
    bool _active = true;
};

// The first steps of RTCSession._receiveRefer for a confirmed call: 400 without a
// Refer-To, 416 when its URI is not "sip"; otherwise 202, a notifier that
// has sent NOTIFY 100, returned for the call's EventCallRefer. None when refused.
std::shared_ptr<ReferNotifier> acceptRefer(const std::shared_ptr<MidCallSession>& session,
                                           const std::shared_ptr<IncomingRequest>& request);

// The "Replaces: ..." header line that the new call of a transfer carries: the
// Refer-To URI's "replaces" header, percent-decoded; none without one.
std::optional<QString> replacesHeaderLine(const URI& referTo);

} // namespace calvoro::sip
