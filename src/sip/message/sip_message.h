#pragma once

#include "base/random.h"
#include "base/recycling_allocator.h"
#include "base/weak_ref.h"
#include "sip/grammar/escaping.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/parsed_data.h"
#include "sip/grammar/sip_method.h"
#include "sip/grammar/uri.h"
#include "sip/grammar/value.h"
#include "sip/message/header_map.h"
#include "sip/message/ua_context.h"
#include "sip/message/wire.h"
#include "sip/sdp/sdp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// SIP messages: the requests the stack writes (OutgoingRequest and the first INVITE
// of a call) and the messages it receives (IncomingRequest, IncomingResponse), with
// the replies a received request builds. Messages are shared by std::shared_ptr
// between the transaction that carries them and the session, dialog or registrator
// that made or received them.
//
// Wire texts are UTF-8 bytes at the edges (toBytes, IncomingMessage::data); header
// values and bodies are QString inside. Content-Length always counts bytes.
//
// No value can add a line to a written message:
//   - header values set on a request, raw values copied into a reply, the reason
//     phrase and the User-Agent text have every CR, LF and NUL written as a blank
//     (a folded value read off the wire comes out unfolded);
//   - display names are quoted by NameAddrHeader, which does the same;
//   - caller-given extra header lines with a CR, LF or NUL inside, without a ":" or
//     with an empty name are refused with TypeError.
namespace calvoro::sip {

// The Allow and Accept values of a request's tail and of replies.
inline const QString kAllowedMethods =
    QStringLiteral("INVITE,ACK,CANCEL,BYE,UPDATE,MESSAGE,OPTIONS,REFER,INFO,NOTIFY");
inline const QString kAcceptedBodies = QStringLiteral("application/sdp, application/dtmf-relay");

// A whole SIP text as it may go to a debug log: Authorization and
// Proxy-Authorization values (and other secrets redactSipText knows) become
// <redacted>. Invalid UTF-8 shows as U+FFFD.
QString sipTextForLog(const QByteArray& wire);

// ---------------------------------------------------------------------------
// Outgoing requests

class OutgoingRequest {
public:
    // The constructor's optional parameters. Unset fields take the defaults noted.
    struct Params {
        std::optional<QStringList> route_set;     // Route values; an empty list writes no Route line
        std::shared_ptr<URI> to_uri;              // default: the Request-URI
        std::optional<QString> to_tag;            // default (and when empty): no tag
        std::optional<QString> to_display_name;   // default: none
        std::shared_ptr<URI> from_uri;            // default: the agent's configured URI
        std::optional<QString> from_tag;          // default (and when empty): newTag()
        std::optional<QString> from_display_name; // default: the agent's configured display name
        std::optional<QString> call_id;           // default (and when empty): ua_id + 15 random characters
        std::optional<qint64> cseq;               // default: 0 .. 9999 at random
    };
    // Header name (headerize form) -> values, in the order of first setting.
    using HeaderMap = HashedOrderedMap<QStringList>;

    // Throws TypeError "OutgoingRequest: ctor parameters invalid!" without a
    // Request-URI or an agent, TypeError for an invalid extra header line (see the
    // top of this file), and AssertionError when there is no From URI at all.
    OutgoingRequest(SipMethod method, std::shared_ptr<URI> ruri, UaContext* ua, const Params& params = {},
                    const QStringList& extraHeaders = {}, const std::optional<QString>& body = std::nullopt);
    virtual ~OutgoingRequest() = default;

    SipMethod method() const { return _method; }
    const std::shared_ptr<URI>& ruri() const { return _ruri; }
    UaContext* ua() const { return _ua; }
    const std::shared_ptr<NameAddrHeader>& to() const { return _to; }
    const std::shared_ptr<NameAddrHeader>& from() const { return _from; }
    const QString& call_id() const { return _call_id; }
    // The number the CSeq header was built from. A sender that retries changes both
    // (setCseq and setHeader("cseq", ...)).
    qint64 cseq() const { return _cseq; }
    void setCseq(qint64 cseq) { _cseq = cseq; }

    const std::optional<QString>& body() const { return _body; }
    // Also drops the SDP parsed from the previous body.
    void setBody(const std::optional<QString>& body);

    const HeaderMap& headers() const { return _headers; }
    const QStringList& extraHeaders() const { return _extraHeaders; }
    // Throws TypeError for an invalid line; nothing is changed then.
    void setExtraHeaders(const QStringList& lines);
    void addExtraHeader(const QString& line);

    // Removes the extra lines of that name, then stores the value(s) under
    // headerize(name); a name already present keeps its place. Throws TypeError for
    // a name with a CR, LF, NUL, blank or ":".
    void setHeader(const QString& name, const QString& value);
    void setHeader(const QString& name, const QStringList& values);
    void setHeader(const QString& name, qint64 value);
    void setHeader(const QString& name, int value) { setHeader(name, qint64(value)); }
    void setHeader(const QString& name, const char* value) { setHeader(name, QString::fromUtf8(value)); }

    // The first value under the name, else the value of the first extra line of that
    // name (trimmed), else none.
    std::optional<QString> getHeader(const QString& name) const;
    // Every value under the name, else the values of every extra line of that name.
    QStringList getHeaders(const QString& name) const;
    bool hasHeader(const QString& name) const;

    // A copy for a retry: built anew, then the headers copied name by name (so the
    // constructor's order holds and a Route header moves behind CSeq), with the same
    // body, extra lines, To, From, Call-ID and CSeq. The parsed SDP is not copied.
    virtual std::shared_ptr<OutgoingRequest> clone() const;

    // The body parsed as SDP, kept after the first call; null when the body is not a
    // session description (or there is none).
    std::shared_ptr<sdp::SessionDescription> parseSDP();

    // The wire text: request line, headers in map order, extra lines, then Allow,
    // Supported (by method), User-Agent and Content-Length (bytes), the empty line and
    // the body.
    // Writing a body also logs it at debug level ("Outgoing Message: ").
    QByteArray toBytes() const { return wire(true); }
    QString toString() const { return QString::fromUtf8(toBytes()); }
    // The wire text with its secrets redacted, for a debug log.
    QString toLogString() const { return sipTextForLog(wire(false)); }

protected:
    // Takes what clone() copies from the source into this freshly built request.
    void copyFrom(const OutgoingRequest& source);

private:
    QByteArray wire(bool logBody) const;
    bool extraLineHasName(const QString& line, const QString& headerizedName) const;

    UaContext* _ua = nullptr;
    HeaderMap _headers;
    SipMethod _method;
    std::shared_ptr<URI> _ruri;
    std::optional<QString> _body;
    QStringList _extraHeaders;
    std::shared_ptr<NameAddrHeader> _to;
    std::shared_ptr<NameAddrHeader> _from;
    QString _call_id;
    qint64 _cseq = 0;
    std::shared_ptr<sdp::SessionDescription> _sdp;
    bool _sdpParsed = false;
};

// The first INVITE of an outgoing call. The INVITE client transaction that carries it
// stores itself in `transaction`, so the call can be cancelled.
class InitialOutgoingInviteRequest : public OutgoingRequest {
public:
    InitialOutgoingInviteRequest(std::shared_ptr<URI> ruri, UaContext* ua, const Params& params = {},
                                 const QStringList& extraHeaders = {});

    std::weak_ptr<InviteClientTransactionHandle> transaction;

    // Asks the transaction to CANCEL the INVITE with that Reason. Throws
    // InvalidStateError when no transaction carries the request (it was never sent,
    // or its transaction is gone).
    void cancel(const std::optional<QString>& reason = std::nullopt);

    // An InitialOutgoingInviteRequest, with the same transaction.
    std::shared_ptr<OutgoingRequest> clone() const override;
};

// ---------------------------------------------------------------------------
// Received messages

// One received header line (one value of Contact and Record-Route): its text,
// trimmed, and, once somebody parsed it, what the grammar built from it.
struct HeaderEntry {
    QString raw;
    std::optional<Value> parsed;
};
// The lines of one header name; most names have one.
using HeaderEntries = std::vector<HeaderEntry, RecyclingAllocator<HeaderEntry>>;

// A received message, or the carrier of a response text built by reply(). A record
// filled by the parser: its fields are public.
class IncomingMessage {
public:
    // Header name (headerize form) -> its lines, in the order they were met.
    using HeaderMap = HashedOrderedMap<HeaderEntries>;

    IncomingMessage() = default;
    virtual ~IncomingMessage() = default;

    // The whole text as received (for a reply's carrier, the reply's text).
    QByteArray data;
    HeaderMap headers;

    // From the request line; for a response from its CSeq. None for a method the
    // stack does not know; method_text then still holds it as written.
    std::optional<SipMethod> method;
    QString method_text;
    std::optional<QString> via_branch; // "branch" of the first Via
    QString call_id;                   // the raw Call-ID value
    qint64 cseq = 0;
    std::shared_ptr<NameAddrHeader> from;
    std::shared_ptr<NameAddrHeader> to;
    std::optional<QString> from_tag;
    // A session that answers sets it, so that all its replies carry that one tag.
    std::optional<QString> to_tag;
    int status_code = 0;   // responses only
    QString reason_phrase; // responses only
    std::optional<qint64> session_expires;
    std::optional<QString> session_expires_refresher;
    std::shared_ptr<ParsedData> event;    // the parsed Event value
    std::shared_ptr<ParsedData> replaces; // only when the message has a Replaces header
    std::shared_ptr<NameAddrHeader> refer_to;
    // Set by the parser on a request it could read whole but whose framing or identity
    // is ambiguous (two different Content-Length values; a repeated To, From,
    // Call-ID, CSeq or Max-Forwards; a CSeq method other than the request line's):
    // the reason. The sanity checks answer such a request 400; the parser gives no
    // message at all for a response of that kind.
    std::optional<QString> malformed;

    // Names go through headerize first: call_id, CALL-ID and Call-ID are one name.
    void addHeader(const QString& name, QString value);
    void setHeader(const QString& name, const QString& value);
    std::optional<QString> getHeader(const QString& name) const;
    QStringList getHeaders(const QString& name) const;
    bool hasHeader(const QString& name) const;
    // The lines of a name with their parsed values; empty when absent.
    const HeaderEntries& headerEntries(const QString& name) const;
    // What its Content-Length lines say, read in order by the framing rule.
    ContentLength contentLength() const;

    // The value the grammar builds from the index-th line of the name (the rule is
    // the name with "-" as "_": "Via", "Call_ID", "CSeq", ...), parsed once and kept.
    // None when the line is absent, or when the rule cannot build its object (that
    // line is then dropped). A text that does not match the rule throws FormatError.
    Value parseHeader(const QString& name, std::size_t index = 0);
    Value s(const QString& name) { return parseHeader(name); }

    const QString& body() const { return _body; }
    // Also drops the SDP parsed from the previous body.
    void setBody(const QString& body);
    // The body parsed as SDP, kept after the first call; null when it is not one.
    std::shared_ptr<sdp::SessionDescription> parseSDP();

    const QByteArray& toBytes() const { return data; }
    QString toString() const { return QString::fromUtf8(data); }
    QString toLogString() const { return sipTextForLog(data); }

private:
    QString _body;
    std::shared_ptr<sdp::SessionDescription> _sdp;
    bool _sdpParsed = false;
};

class IncomingRequest : public IncomingMessage {
public:
    explicit IncomingRequest(UaContext* ua) : ua(ua) {}

    // The agent and the transport the request came through, as handles that read as
    // null once the agent has ended: the application may hold the request longer.
    WeakRef<UaContext> ua;
    std::shared_ptr<URI> ruri;                                 // null for a Request-URI that is no SIP URI
    WeakRef<MessageTransport> transport;                       // set by the agent before dispatching
    std::weak_ptr<ServerTransactionHandle> server_transaction; // set by that transaction
    // A final response was handed to the transaction.
    bool finalReplyGiven = false;

    // Builds a response and hands it to the server transaction, which sends it and
    // keeps it for retransmission. Throws TypeError "Invalid status_code: " + code for a
    // code outside 100..699, and TypeError for an invalid extra header line; nothing is
    // sent then. Without a (live) server transaction nothing is sent and a warning is
    // logged. The reason phrase defaults to the table's phrase for the code.
    void reply(int code, const std::optional<QString>& reason = std::nullopt,
               const QStringList& extraHeaders = {}, const std::optional<QString>& body = std::nullopt,
               std::function<void()> onSuccess = {}, std::function<void()> onFailure = {});

    // A minimal response sent straight through `transport`, without a transaction:
    // statelessReplyText(code). Throws TypeError for a code outside 100..699.
    void reply_sl(int code);

    // The text of a minimal response to this request: the status line with the
    // table's phrase, the request's Via lines, its To (with the tag rule of reply()),
    // From, Call-ID and CSeq, then "Content-Length: 0" unless `end` says otherwise,
    // and the empty line. Copied values keep to their lines (appendHeaderValue).
    // Throws TypeError for a code outside 100..699.
    enum class StatelessEnd { WithContentLength, WithoutContentLength };
    QByteArray statelessReplyText(int code, StatelessEnd end = StatelessEnd::WithContentLength) const;

private:
    // The status line and the lines every reply copies from the request: Record-Route
    // (when `recordRoute`), Via, To, From, Call-ID, CSeq.
    void appendReplyHead(QString& out, int code, QStringView reason, bool recordRoute) const;
    // The To line's value with the tag rule of both replies applied.
    QString replyToValue(int code) const;
    // The CSeq method: its canonical name, or the text as written for an unknown one.
    QString cseqMethodName() const;
};

class IncomingResponse : public IncomingMessage {
public:
    IncomingResponse() = default;
};

} // namespace calvoro::sip
