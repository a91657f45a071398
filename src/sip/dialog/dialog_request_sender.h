#pragma once

#include "sip/event_manager/event_manager.h"

#include <memory>

namespace calvoro::sip {

class Dialog;
class IncomingResponse;
class OutgoingRequest;

// Sends one in-dialog request through a RequestSender and turns its outcome into
// the few events a dialog's user listens to, on the caller's manager: a 2xx as
// EventOnSuccessResponse, 300 and above as EventOnErrorResponse, except 408 and 481
// (the dialog is gone at the far end) as EventOnDialogError; time-outs, transport
// errors and the resend with credentials as they come. Provisional responses are
// not reported. An offer it sends (INVITE, or UPDATE with a body) is the dialog's
// pending one until its transaction has a final answer.
//
// The reports need neither the dialog nor this object: they reach the caller's
// manager after the dialog has gone.
class DialogRequestSender {
public:
    DialogRequestSender(Dialog& dialog, std::shared_ptr<OutgoingRequest> request,
                        std::shared_ptr<EventManager> eventHandlers);
    void send();

private:
    static void _receiveResponse(EventManager& eventHandlers,
                                 const std::shared_ptr<IncomingResponse>& response);

    Dialog& _dialog;
    std::shared_ptr<OutgoingRequest> _request;
    std::shared_ptr<EventManager> _eventHandlers;
};

} // namespace calvoro::sip
