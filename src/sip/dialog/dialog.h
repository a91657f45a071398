#pragma once

#include "base/weak_ref.h"
#include "sip/dialog/dialog_owner.h"
#include "sip/event_manager/event_manager.h"
#include "sip/grammar/sip_method.h"
#include "sip/ua/dialog_handle.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace calvoro::sip {

class IncomingMessage;
class IncomingRequest;
class OutgoingRequest;
class RequestSender;
class TransactionBase;
class UA;
class URI;
enum class TransactionState;

// What an in-dialog request carries besides its method.
struct DialogRequestOptions {
    // Header lines ("Name: value") added to the request.
    QStringList extraHeaders;
    // Receives the outcome: EventOnSuccessResponse, EventOnErrorResponse (with the
    // response), EventOnDialogError (408, 481), EventOnRequestTimeout,
    // EventOnTransportError, EventOnAuthenticated (with the request sent again).
    // None: a new empty manager (nobody hears the outcome).
    std::shared_ptr<EventManager> eventHandlers;
    std::optional<QString> body;
};

// One SIP dialog of a call session: its id, early or confirmed state, the sequence
// numbers of both sides, the local and remote URIs, the remote target and the route
// set. It registers with the agent when made and leaves it in terminate() (or when
// dropped), so the agent hands it the requests of the dialog; it checks their
// sequence numbers and offers (glare) and passes the rest to its owner.
class Dialog final : public DialogHandle {
public:
    enum class State { EARLY = 1, CONFIRMED = 2 };
    // UAS: made from a received request; UAC: from a received response.
    enum class Type { UAC, UAS };

    // A response's own state counts (EARLY below 200); `state` applies only to a
    // request and defaults to CONFIRMED. Throws TypeError "unable to create a Dialog
    // without Contact header field" when the message has no Contact with a URI;
    // nothing is registered then. `ua` must be live; the dialog may outlive it.
    Dialog(UA& ua, std::weak_ptr<DialogOwner> owner, const std::shared_ptr<IncomingMessage>& message,
           Type type, std::optional<State> state = std::nullopt);
    ~Dialog() override;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // The id a dialog made from this message would have: the To tag is the local one
    // for UAS, the From tag for UAC.
    static Id idFor(const IncomingMessage& message, Type type);

    const Id& id() const override { return _id; }
    State state() const { return _state; }
    // Null once the agent has ended.
    UA* ua() const { return _ua.get(); }
    std::shared_ptr<DialogOwner> owner() const { return _owner.lock(); }
    void setOwner(std::weak_ptr<DialogOwner> owner) { _owner = std::move(owner); }

    // Whether a request is an offer, which takes part in glare: an INVITE, or an
    // UPDATE with a body.
    static bool isOffer(SipMethod method, bool hasBody);

    // An INVITE, or an UPDATE with a body, that this side sent is still unanswered:
    // its (current) client transaction has no final response yet. A request sent
    // again with credentials keeps the offer pending.
    bool uac_pending() const;
    // An INVITE, or an UPDATE with a body, received in the dialog still awaits this
    // side's final answer.
    bool uas_pending() const;

    const std::optional<qint64>& local_cseq() const { return _local_cseq; }
    const std::optional<qint64>& remote_cseq() const { return _remote_cseq; }
    const std::optional<qint64>& ack_cseq() const { return _ack_cseq; }
    const std::shared_ptr<URI>& local_uri() const { return _local_uri; }
    const std::shared_ptr<URI>& remote_uri() const { return _remote_uri; }
    const std::shared_ptr<URI>& remote_target() const { return _remote_target; }
    // In the order the values become Route headers.
    const QStringList& route_set() const { return _route_set; }
    // Whether the agent's registry still refers to the dialog.
    bool registered() const { return _registered; }

    // The early dialog becomes confirmed. UAC: the route set is read again from the
    // response (reversed) and a Contact in it becomes the remote target, where the
    // 2xx tells the ACK and every later request to go. UAS keeps both.
    void update(const std::shared_ptr<IncomingMessage>& message, Type type);
    // Leaves the agent's registry.
    void terminate();
    // Enters the agent's registry again after terminate(): a dialog kept after its
    // session has ended, so that the ACK its BYE waits for still finds it.
    void registerAgain();
    // Builds the request (next local CSeq except for ACK and CANCEL; a UAS dialog's
    // first number is random in 1..10000) and sends it; returns it. The outcome goes
    // to options.eventHandlers. Throws InvalidStateError once the agent has ended, and
    // TypeError for an invalid extra header line.
    std::shared_ptr<OutgoingRequest> sendRequest(SipMethod method, const DialogRequestOptions& options = {});

    // DialogHandle: a request the agent routed here. A lower CSeq is answered 500
    // (an ACK is dropped unless it is the awaited one); an offer while this side's
    // offer is pending is answered 491, while the other side's previous one is
    // unanswered 500 with "Retry-After:" 1..10. The rest goes to the owner (481
    // when the owner is gone).
    void receiveRequest(const std::shared_ptr<IncomingRequest>& request) override;
    bool ownerEnded() const override;
    void ownerReceiveRequest(const std::shared_ptr<IncomingRequest>& request) override;

private:
    friend class DialogRequestSender;

    std::shared_ptr<OutgoingRequest> _createRequest(SipMethod method, const QStringList& extraHeaders,
                                                    const std::optional<QString>& body);
    bool _checkInDialogRequest(const std::shared_ptr<IncomingRequest>& request);
    // The remote target follows `request`'s Contact whenever its server transaction
    // reaches `state` (only then: a rejected re-INVITE leaves the target).
    void _followContactAt(const std::shared_ptr<IncomingRequest>& request, TransactionState state);
    QString _idText() const { return _id.toString(); }

    WeakRef<UA> _ua;
    std::weak_ptr<DialogOwner> _owner;
    State _state = State::CONFIRMED;
    Id _id;
    std::optional<qint64> _local_cseq;
    std::optional<qint64> _remote_cseq;
    std::optional<qint64> _ack_cseq;
    std::shared_ptr<URI> _local_uri;
    std::shared_ptr<URI> _remote_uri;
    std::shared_ptr<URI> _remote_target;
    QStringList _route_set;
    // The sender of this side's last offer and the server transaction of the other
    // side's last accepted offer: pending while their transaction has no final answer.
    std::weak_ptr<RequestSender> _uacOffer;
    std::weak_ptr<TransactionBase> _uasOffer;
    bool _registered = false;
    ListenerScope _listeners{this};
};

} // namespace calvoro::sip
