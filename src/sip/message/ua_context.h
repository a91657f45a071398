#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The few things SIP messages need of the objects around them, as small abstract
// interfaces, so the message classes and the parser build and test without the user
// agent, the transport or the transactions. The real implementations come later:
//   UaContext                      - the user agent (UA)
//   MessageTransport               - the socket transport
//   ServerTransactionHandle        - the INVITE and non-INVITE server transactions
//   InviteClientTransactionHandle  - the INVITE client transaction
// Tests use fakes of each.
namespace calvoro::sip {

class URI;
class IncomingMessage;

// What a message reads of the user agent that builds or receives it. Every value is
// read at the moment it is needed (a request's From at construction, User-Agent and
// Supported at each write), so a change of the agent's configuration shows in the
// next message.
class UaContext {
public:
    virtual ~UaContext() = default;

    // configuration.uri: the agent's address of record, From of its requests. May be
    // null only while nobody builds a request without an explicit From URI.
    virtual std::shared_ptr<URI> configuredUri() const = 0;
    // configuration.display_name: the From display name of its requests; none for none.
    virtual std::optional<QString> configuredDisplayName() const = 0;
    // configuration.ua_id: the five random characters that begin every Call-ID the
    // agent makes (and that the loop check looks for).
    virtual QString uaId() const = 0;
    // configuration.user_agent: the User-Agent value of every request.
    virtual QString userAgentText() const = 0;
    // Whether the agent's own Contact carries a public or a temporary GRUU; "gruu"
    // is then announced in the Supported line of INVITEs and of replies to them.
    virtual bool contactHasGruu() const = 0;
};

// The transport a request came on, as seen by its stateless replies: one send of a
// whole wire text. The agent sets IncomingRequest::transport before dispatching.
class MessageTransport {
public:
    virtual ~MessageTransport() = default;
    // Hands the bytes to the socket; false when they could not be (not connected).
    // The transport logs the refusal itself.
    virtual bool sendWire(const QByteArray& wire) = 0;
};

// A server transaction, as IncomingRequest::reply sees it. The transaction keeps the
// request (strongly) and the request keeps a weak_ptr back, so the pair never forms a
// cycle. Because of that weak_ptr the transaction must already be owned by a
// shared_ptr when it stores itself on the request (create it, then attach it, then
// send the automatic 100).
class ServerTransactionHandle {
public:
    virtual ~ServerTransactionHandle() = default;
    // Sends the response text held in `response` as the transaction's state allows and
    // keeps it for retransmission. onSuccess/onFailure (either may be empty) report
    // whether a final response could be sent.
    virtual void receiveResponse(int status_code, const std::shared_ptr<IncomingMessage>& response,
                                 std::function<void()> onSuccess, std::function<void()> onFailure) = 0;
};

// The INVITE client transaction that carries an initial INVITE, as the request sees it
// (weakly, for the same reason as above).
class InviteClientTransactionHandle {
public:
    virtual ~InviteClientTransactionHandle() = default;
    // Sends a CANCEL for the INVITE when the transaction is still proceeding; the reason
    // text, when given, becomes the CANCEL's Reason value.
    virtual void cancel(const std::optional<QString>& reason) = 0;
};

} // namespace calvoro::sip
