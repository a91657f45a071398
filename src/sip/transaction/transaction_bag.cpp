/*
 * Stores live transactions under a text key made of kind and branch, with a second index from
 * request identity to those keys for server transactions. addTransaction() and removeTransaction()
 * update both maps together, and unindex() has to run while the old entry is still in place,
 * because it recomputes the identity from that entry. The listing methods go through sorted(),
 * which restores insertion order. Results are copies of the shared pointers, so a caller may hold
 * them while the bag changes.
 */
#include "sip/transaction/transaction_bag.h"

#include "sip/transaction/server_transaction.h"

#include <algorithm>

namespace calvoro::sip {

namespace {

TransactionKind toKind(ServerTransactionKind kind) {
    return kind == ServerTransactionKind::Invite ? TransactionKind::InviteServer
                                                 : TransactionKind::NonInviteServer;
}

// What the merged-request check compares: kind, From tag, Call-ID and CSeq number.
QString requestIdentity(TransactionKind kind, const IncomingMessage& request) {
    // An INVITE server request with tag a1, Call-ID c1 and CSeq 7 gives the lines
    // InviteServerTransaction, =a1, c1 and 7; without a tag the second line is blank.
    QString out = kindName(kind);
    out += QLatin1Char('\n');
    // An absent tag differs from an empty one.
    if (request.from_tag) out += QLatin1Char('=') + *request.from_tag;
    out += QLatin1Char('\n');
    out += request.call_id;
    out += QLatin1Char('\n');
    out += QString::number(request.cseq);
    return out;
}

} // namespace

QString TransactionBag::buildKey(TransactionKind kind, const QString& branch) {
    return kindName(kind) + QLatin1Char(':') + branch;
}

// An empty result keeps the transaction out of the second index. The identity is computed anew on
// each call, so tag, Call-ID and CSeq must not change while the transaction is in the bag.
QString TransactionBag::identityOf(const TransactionBase& transaction) {
    const auto* server = dynamic_cast<const ServerTransaction*>(&transaction);
    if (!server || !server->request()) return {};
    return requestIdentity(transaction.kind(), *server->request());
}

void TransactionBag::addTransaction(const std::shared_ptr<TransactionBase>& transaction) {
    if (!transaction) return;
    const QString key = buildKey(transaction->kind(), transaction->id());
    auto it = _byKey.find(key);
    if (it != _byKey.end()) {
        // The old identity may differ from the new one, so it is taken out before the entry is
        // overwritten. The order number stays.
        unindex(key, it.value());
        it.value().transaction = transaction;
    } else {
        it = _byKey.insert(key, Entry{transaction, _nextOrder++});
    }
    const QString identity = identityOf(*transaction);
    if (!identity.isEmpty()) _byIdentity[identity].push_back(key);
}

void TransactionBag::unindex(const QString& key, const Entry& entry) {
    const QString identity = identityOf(*entry.transaction);
    if (identity.isEmpty()) return;
    auto group = _byIdentity.find(identity);
    if (group == _byIdentity.end()) return;
    std::erase(group->second, key);
    // Dropping an empty group keeps the map from growing with past requests.
    if (group->second.empty()) _byIdentity.erase(group);
}

std::shared_ptr<TransactionBase> TransactionBag::getTransaction(TransactionKind kind,
                                                                const QString& branch) const {
    const auto it = _byKey.constFind(buildKey(kind, branch));
    return it == _byKey.constEnd() ? nullptr : it.value().transaction;
}

std::vector<TransactionBag::Entry> TransactionBag::sorted(TransactionKind kind, bool everyKind) const {
    std::vector<Entry> out;
    for (const Entry& entry : _byKey)
        if (everyKind || entry.transaction->kind() == kind) out.push_back(entry);
    // QHash has no useful iteration order, so the number given at insertion decides.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
    return out;
}

std::vector<std::shared_ptr<TransactionBase>> TransactionBag::getAll(TransactionKind kind) const {
    std::vector<std::shared_ptr<TransactionBase>> out;
    for (Entry& entry : sorted(kind, false))
        out.push_back(std::move(entry.transaction));
    return out;
}

void TransactionBag::removeTransaction(const TransactionBase& transaction) {
    const QString key = buildKey(transaction.kind(), transaction.id());
    const auto it = _byKey.find(key);
    // Only this very transaction: a newer one under the same key stays.
    if (it == _byKey.end() || it.value().transaction.get() != &transaction) return;
    unindex(key, it.value());
    // This may release the last reference, so the argument must not be read afterwards.
    _byKey.erase(it);
}

std::vector<std::shared_ptr<TransactionBase>> TransactionBag::removeAll() {
    std::vector<std::shared_ptr<TransactionBase>> out;
    out.reserve(std::size_t(_byKey.size()));
    // The kind passed here is ignored because everyKind is true.
    for (Entry& entry : sorted(TransactionKind::InviteClient, true))
        out.push_back(std::move(entry.transaction));
    _byKey.clear();
    _byIdentity.clear();
    return out;
}

bool TransactionBag::hasServerTransaction(ServerTransactionKind kind, const QString& branch) const {
    return _byKey.contains(buildKey(toKind(kind), branch));
}

std::vector<std::shared_ptr<const IncomingRequest>>
TransactionBag::serverTransactionRequests(ServerTransactionKind kind) const {
    std::vector<std::shared_ptr<const IncomingRequest>> out;
    for (const auto& tx : getAll(toKind(kind)))
        if (auto* server = dynamic_cast<ServerTransaction*>(tx.get())) out.push_back(server->request());
    return out;
}

std::vector<std::shared_ptr<const IncomingRequest>>
TransactionBag::serverTransactionRequests(ServerTransactionKind kind, const IncomingMessage& like) const {
    std::vector<std::shared_ptr<const IncomingRequest>> out;
    const auto group = _byIdentity.find(requestIdentity(toKind(kind), like));
    if (group == _byIdentity.end()) return out;
    std::vector<Entry> entries;
    for (const QString& key : group->second)
        if (const auto it = _byKey.constFind(key); it != _byKey.constEnd()) entries.push_back(it.value());
    // A replaced transaction goes to the end of its group but keeps its order number. With A at 0
    // and B at 1, replacing A leaves the group as B, A, and sorting gives A, B.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const Entry& entry : entries)
        if (auto* server = dynamic_cast<ServerTransaction*>(entry.transaction.get()))
            out.push_back(server->request());
    return out;
}

} // namespace calvoro::sip
