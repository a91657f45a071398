#pragma once

#include "sip/message/sip_message.h"

#include <QString>

#include <memory>
#include <vector>

// What the sanity checks read of the agent's live server transactions, so they build
// and test without the transaction layer. The agent's TransactionBag implements it;
// tests use a small fake.
namespace calvoro::sip {

// The two kinds of server transaction. An INVITE is served by an INVITE server
// transaction; every other method (ACK and CANCEL included) by a non-INVITE one.
enum class ServerTransactionKind { Invite, NonInvite };

// The kind that serves a received request: by its method from the request line, so
// an unknown method is NonInvite.
inline ServerTransactionKind serverTransactionKindFor(const IncomingMessage& request) {
    return request.method == SipMethod::INVITE ? ServerTransactionKind::Invite
                                               : ServerTransactionKind::NonInvite;
}

class TransactionBagView {
public:
    virtual ~TransactionBagView() = default;

    // Whether a live server transaction of that kind has that branch (its id, the
    // via_branch of the request that made it). Kinds never mix: an INVITE and a
    // non-INVITE transaction with the same branch are two different transactions.
    virtual bool hasServerTransaction(ServerTransactionKind kind, const QString& branch) const = 0;

    // The requests held by the live server transactions of that kind, in the order the
    // transactions were added.
    virtual std::vector<std::shared_ptr<const IncomingRequest>>
    serverTransactionRequests(ServerTransactionKind kind) const = 0;

    // Those of them whose request has the From tag, Call-ID and CSeq number of `like`,
    // in the same order. The agent's bag finds them by hash; this default filters the
    // full list.
    virtual std::vector<std::shared_ptr<const IncomingRequest>>
    serverTransactionRequests(ServerTransactionKind kind, const IncomingMessage& like) const {
        std::vector<std::shared_ptr<const IncomingRequest>> out;
        for (auto& held : serverTransactionRequests(kind))
            if (held && held->from_tag == like.from_tag && held->call_id == like.call_id &&
                held->cseq == like.cseq)
                out.push_back(std::move(held));
        return out;
    }
};

} // namespace calvoro::sip
