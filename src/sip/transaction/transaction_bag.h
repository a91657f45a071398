#pragma once

#include "sip/transaction/transaction_bag_view.h"
#include "sip/transaction/transaction_base.h"

#include <QHash>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace calvoro::sip {

// The agent's live transactions, keyed by kind and branch. Every look-up a received
// message makes (by key, and for server transactions by From tag, Call-ID and CSeq)
// is a hash look-up, so a burst of requests costs the same per request however many
// transactions are live. Listing reads them in insertion order.
class TransactionBag final : public TransactionBagView {
public:
    // Replaces a transaction under the same key; the replaced one keeps its place.
    void addTransaction(const std::shared_ptr<TransactionBase>& transaction);
    std::shared_ptr<TransactionBase> getTransaction(TransactionKind kind, const QString& branch) const;
    std::vector<std::shared_ptr<TransactionBase>> getAll(TransactionKind kind) const;
    void removeTransaction(const TransactionBase& transaction);
    // Every transaction, in insertion order; the bag is empty afterwards.
    std::vector<std::shared_ptr<TransactionBase>> removeAll();
    std::size_t countTransactions() const { return std::size_t(_byKey.size()); }
    static QString buildKey(TransactionKind kind, const QString& branch);

    bool hasServerTransaction(ServerTransactionKind kind, const QString& branch) const override;
    std::vector<std::shared_ptr<const IncomingRequest>>
    serverTransactionRequests(ServerTransactionKind kind) const override;
    std::vector<std::shared_ptr<const IncomingRequest>>
    serverTransactionRequests(ServerTransactionKind kind, const IncomingMessage& like) const override;

private:
    struct Entry {
        std::shared_ptr<TransactionBase> transaction;
        quint64 order = 0;
    };
    // The server transaction's request identity in the second index; empty for a
    // client transaction.
    static QString identityOf(const TransactionBase& transaction);
    void unindex(const QString& key, const Entry& entry);
    std::vector<Entry> sorted(TransactionKind kind, bool everyKind) const;

    QHash<QString, Entry> _byKey;
    // Identity -> keys of the server transactions holding such a request.
    std::unordered_map<QString, std::vector<QString>> _byIdentity;
    quint64 _nextOrder = 0;
};

} // namespace calvoro::sip
