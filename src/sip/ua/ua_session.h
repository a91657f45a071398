#pragma once

#include <QString>

#include <memory>
#include <tuple>

// The call sessions as the agent sees them. Sessions live in a layer above the agent,
// so it knows them only through these small interfaces: the session registry holds
// UaSession handles, and the call layer the agent is given makes the session that
// takes a new INVITE.
namespace calvoro::sip {

class IncomingRequest;
class RTCPeerConnectionFactory;
class UserMedia;
class CallLayerHooks;
class UA;

// A session's key in the agent's registry: its INVITE's Call-ID and From tag, kept
// apart, so two calls whose Call-ID and tag only join to the same text stay two.
struct SessionKey {
    QString call_id;
    QString from_tag;

    bool operator==(const SessionKey&) const = default;
    bool operator<(const SessionKey& other) const {
        return std::tie(call_id, from_tag) < std::tie(other.call_id, other.from_tag);
    }
};

// What the agent does with a session it holds.
class UaSession {
public:
    virtual ~UaSession() = default;
    // Canceled or terminated: the session has ended or is ending.
    virtual bool ended() const = 0;
    // A request for the session that no dialog carried (the CANCEL of its INVITE, an
    // INVITE that replaces it).
    virtual void receiveRequest(const std::shared_ptr<IncomingRequest>& request) = 0;
    // Ends the session in whatever way its state calls for (the agent's stop).
    virtual void terminate() = 0;
};

// Makes the sessions of incoming calls; the call layer implements it.
class UaSessionMaker {
public:
    virtual ~UaSessionMaker() = default;
    // Whether anyone on the agent listens for new sessions.
    virtual bool hasSessionListeners(const UA& ua) const = 0;
    // A new session takes an initial INVITE.
    virtual void takeInvite(UA& ua, const std::shared_ptr<IncomingRequest>& request) = 0;
};

// What the agent is given for its calls. Without a session maker (or without anyone
// listening for new sessions) an initial INVITE is refused with 480; without a
// peer-connection factory or user media a call fails when it needs them; without
// hooks no call is listed and no ring-back plays. Each must outlive the agent.
struct CallServices {
    UaSessionMaker* sessions = nullptr;
    RTCPeerConnectionFactory* peerConnections = nullptr;
    UserMedia* userMedia = nullptr;
    CallLayerHooks* hooks = nullptr;
};

} // namespace calvoro::sip
