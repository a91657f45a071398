#pragma once

#include <memory>

namespace calvoro::sip {

class IncomingRequest;

// What a dialog needs of the call session that made it. The dialog holds its owner
// weakly: a dialog may outlive its session (one kept to send a BYE after a late ACK).
class DialogOwner {
public:
    virtual ~DialogOwner() = default;

    // A request of the dialog that passed its sequence-number and glare checks.
    virtual void receiveRequest(const std::shared_ptr<IncomingRequest>& request) = 0;
    // True once the session has ended (canceled or terminated).
    virtual bool isEnded() const = 0;

protected:
    DialogOwner() = default;
    DialogOwner(const DialogOwner&) = default;
    DialogOwner& operator=(const DialogOwner&) = default;
};

} // namespace calvoro::sip
