#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <tuple>

// A dialog as the agent sees it. The dialogs themselves live in the call layer
// above the agent (sip/dialog); the agent only keeps them in its registry, routes
// in-dialog requests to them and asks about their owner for a Replaces.
namespace calvoro::sip {

class IncomingRequest;

// A dialog's identifier. Maps compare it as a tuple of its three parts: the joined
// text (toString) is for logs only, since two different ids may join to one text.
struct Id {
    QString call_id;
    QString local_tag;
    QString remote_tag;

    // The three parts written one after the other, with nothing between them.
    QString toString() const { return call_id + local_tag + remote_tag; }

    // From a map with the keys "call_id", "local_tag" and "remote_tag"; a missing key
    // reads as empty.
    static Id fromMap(const QVariantMap& map) {
        return {map.value(QStringLiteral("call_id")).toString(),
                map.value(QStringLiteral("local_tag")).toString(),
                map.value(QStringLiteral("remote_tag")).toString()};
    }

    friend bool operator==(const Id& a, const Id& b) = default;
    friend bool operator<(const Id& a, const Id& b) {
        return std::tie(a.call_id, a.local_tag, a.remote_tag) <
               std::tie(b.call_id, b.local_tag, b.remote_tag);
    }
};

class DialogHandle {
public:
    virtual ~DialogHandle() = default;

    virtual const Id& id() const = 0;
    // A request of this dialog, after the agent's own checks and its transaction.
    virtual void receiveRequest(const std::shared_ptr<IncomingRequest>& request) = 0;
    // Whether the session that owns the dialog has ended (canceled or terminated) or
    // is gone: an INVITE that would replace the dialog is then refused.
    virtual bool ownerEnded() const = 0;
    // Hands an INVITE that replaces this dialog to its owner, outside the in-dialog
    // checks (it belongs to a dialog of its own).
    virtual void ownerReceiveRequest(const std::shared_ptr<IncomingRequest>& request) = 0;
};

} // namespace calvoro::sip
