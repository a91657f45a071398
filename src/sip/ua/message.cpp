/*
 * Offers an incoming MESSAGE or OPTIONS to the agent's listeners, sends 200 if none of them marked
 * it as replied, then takes the handler out of the agent.
 */
#include "sip/ua/message.h"

#include "sip/message/sip_message.h"
#include "sip/ua/ua.h"

namespace calvoro::sip {

void Applicant::close() {
    ua.destroyMessage(*this);
}

void Message::init_incoming(const std::shared_ptr<IncomingRequest>& request) {
    direction = QStringLiteral("incoming");
    // Keeps the handler alive through the listeners, one of which may close it.
    std::shared_ptr<Message> self = shared_from_this();
    ua.newMessage(self, QStringLiteral("remote"), request);
    if (!replied) {
        replied = true;
        request->reply(200);
    }
    // Runs even if a listener has already closed the handler, so destroyMessage can be called
    // twice for one message.
    close();
}

void Options::init_incoming(const std::shared_ptr<IncomingRequest>& request) {
    std::shared_ptr<Options> self = shared_from_this();
    ua.newOptions(self, request);
    if (!replied) {
        replied = true;
        request->reply(200);
    }
    close();
}

} // namespace calvoro::sip
