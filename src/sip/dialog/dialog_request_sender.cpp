/*
 * Relays the outcome of one request from a RequestSender to the caller's manager. send() puts an
 * inner manager between the two: its listeners pass time-outs, transport errors and authentication
 * straight on, while _receiveResponse() sorts responses by status code. They are registered before
 * the sender starts, so an outcome that arrives during the send is heard too.
 */
#include "sip/dialog/dialog_request_sender.h"

#include "sip/dialog/dialog.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/client_transaction.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/request_sender.h"
#include "sip/ua/ua.h"

namespace calvoro::sip {

DialogRequestSender::DialogRequestSender(Dialog& dialog, std::shared_ptr<OutgoingRequest> request,
                                         std::shared_ptr<EventManager> eventHandlers)
    : _dialog(dialog), _request(std::move(request)), _eventHandlers(std::move(eventHandlers)) {
    // With no manager given, events go to one without listeners, so the emits need no null check.
    if (!_eventHandlers) _eventHandlers = std::make_shared<EventManager>();
}

void DialogRequestSender::send() {
    UA* ua = _dialog.ua();
    if (!ua) {
        _eventHandlers->emit(EventOnTransportError());
        return;
    }
    auto handlers = std::make_shared<EventManager>();

    // The resend with credentials carries the next CSeq; the dialog's number follows
    // it. First, so the caller already sees the new number; it goes with the dialog.
    Dialog* dialog = &_dialog;
    _dialog._listeners.on<EventOnAuthenticated>(*handlers, [dialog](const EventOnAuthenticated&) {
        if (dialog->_local_cseq) ++*dialog->_local_cseq;
    });

    const std::shared_ptr<EventManager> out = _eventHandlers;
    // The key is the inner manager's own address: on() replaces a listener that has the same key,
    // so a key equal to that of the dialog's listener above would push it out.
    const void* key = handlers.get();
    handlers->on<EventOnRequestTimeout>(
        key, [out](const EventOnRequestTimeout&) { out->emit(EventOnRequestTimeout()); });
    handlers->on<EventOnTransportError>(
        key, [out](const EventOnTransportError&) { out->emit(EventOnTransportError()); });
    handlers->on<EventOnAuthenticated>(
        key, [out](const EventOnAuthenticated& e) { out->emit(EventOnAuthenticated(e.request)); });
    handlers->on<EventOnReceiveResponse>(key, [out](const EventOnReceiveResponse& e) {
        if (e.response) _receiveResponse(*out, e.response);
    });

    const std::shared_ptr<RequestSender> sender = RequestSender::create(*ua, _request, handlers);
    sender->send();

    if (Dialog::isOffer(_request->method(), _request->body() && !_request->body()->isEmpty())) {
        const std::shared_ptr<ClientTransaction> transaction = sender->clientTransaction();
        // The outcome may already have come during send(); storing a sender whose transaction is
        // over would leave an offer pending with no answer to come.
        if (transaction && transaction->state() != TransactionState::TERMINATED) _dialog._uacOffer = sender;
    }
}

void DialogRequestSender::_receiveResponse(EventManager& eventHandlers,
                                           const std::shared_ptr<IncomingResponse>& response) {
    const int code = response->status_code;
    // Tested first, or 408 and 481 would fall into the last branch; a 180 matches none and emits
    // nothing.
    if (code == 408 || code == 481)
        eventHandlers.emit(EventOnDialogError());
    else if (code >= 200 && code < 300)
        eventHandlers.emit(EventOnSuccessResponse(response));
    else if (code >= 300)
        eventHandlers.emit(EventOnErrorResponse(response));
}

} // namespace calvoro::sip
