/*
 * Matches a received request by its Via branch against the server transactions in the bag, before
 * the agent handles it. A true result stops further processing, a false one passes the request on.
 */
#include "sip/transaction/check_transaction.h"

#include "sip/grammar/sip_method.h"
#include "sip/transaction/invite_server_transaction.h"
#include "sip/transaction/non_invite_server_transaction.h"
#include "sip/transaction/transaction_bag.h"

namespace calvoro::sip {

bool checkTransaction(TransactionBag& bag, IncomingRequest& request) {
    const QString branch = request.via_branch.value_or(QString());
    auto inviteServer = [&] {
        return std::dynamic_pointer_cast<InviteServerTransaction>(
            bag.getTransaction(TransactionKind::InviteServer, branch));
    };
    const std::optional<SipMethod> method = request.method;
    if (method == SipMethod::INVITE) {
        auto tx = inviteServer();
        if (!tx) return false;
        if (tx->state() == TransactionState::PROCEEDING) tx->resendLastResponse();
        return true;
    }
    if (method == SipMethod::ACK) {
        auto tx = inviteServer();
        // An ACK for a 2xx finds no COMPLETED transaction, so it goes on to the agent.
        if (!tx || tx->state() != TransactionState::COMPLETED) return false;
        tx->receiveAck();
        return true;
    }
    if (method == SipMethod::CANCEL) {
        auto tx = inviteServer();
        if (!tx) {
            request.reply_sl(481);
            return true;
        }
        // The CANCEL gets its own 200 whatever the INVITE's state. False is returned just for
        // PROCEEDING, where the INVITE is still unanswered and the agent has something left to
        // cancel.
        request.reply_sl(200);
        return tx->state() != TransactionState::PROCEEDING;
    }
    auto tx = std::dynamic_pointer_cast<NonInviteServerTransaction>(
        bag.getTransaction(TransactionKind::NonInviteServer, branch));
    if (!tx) return false;
    if (tx->state() == TransactionState::PROCEEDING || tx->state() == TransactionState::COMPLETED)
        tx->resendLastResponse();
    return true;
}

} // namespace calvoro::sip
