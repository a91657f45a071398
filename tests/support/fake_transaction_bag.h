#pragma once

#include "sip/message/sip_message.h"
#include "sip/transaction/transaction_bag_view.h"

#include <QString>

#include <memory>
#include <vector>

// A test double of the agent's server transactions as the sanity checks see them:
// a list of (kind, branch, request) that a test fills.
namespace calvoro::sip::testing {

class FakeTransactionBag : public TransactionBagView {
public:
    struct Entry {
        ServerTransactionKind kind;
        QString branch;
        std::shared_ptr<const IncomingRequest> request;
    };
    std::vector<Entry> entries;

    // Adds a server transaction for the request, as the agent would: its kind by the
    // method, its id the request's branch.
    void add(const std::shared_ptr<const IncomingRequest>& request) {
        entries.push_back(
            {serverTransactionKindFor(*request), request->via_branch.value_or(QString()), request});
    }

    bool hasServerTransaction(ServerTransactionKind kind, const QString& branch) const override {
        for (const Entry& e : entries)
            if (e.kind == kind && e.branch == branch) return true;
        return false;
    }

    std::vector<std::shared_ptr<const IncomingRequest>>
    serverTransactionRequests(ServerTransactionKind kind) const override {
        std::vector<std::shared_ptr<const IncomingRequest>> out;
        for (const Entry& e : entries)
            if (e.kind == kind) out.push_back(e.request);
        return out;
    }
};

} // namespace calvoro::sip::testing
