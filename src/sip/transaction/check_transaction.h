#pragma once

#include "sip/message/sip_message.h"

namespace calvoro::sip {

class TransactionBag;

// True when the received request was handled here (a retransmission absorbed, an ACK
// of a rejection, a CANCEL answered) and the agent must not process it further.
bool checkTransaction(TransactionBag& bag, IncomingRequest& request);

} // namespace calvoro::sip
