#include "sip/ua/sanity_check.h"

#include "base/log.h"
#include "sip/grammar/sip_method.h"
#include "sip/message/message_utils.h"
#include "sip/message/sip_message.h"
#include "sip/message/ua_context.h"
#include "sip/transaction/transaction_bag_view.h"

namespace calvoro::sip {

namespace {

// What one run's rules read. A run is one synchronous call, so nothing outlives it.
struct Run {
    const IncomingMessage& message;
    const IncomingRequest* request; // null for a response
    const UaContext& ua;
    MessageTransport& transport;
    const TransactionBagView& transactions;
};

void debug(const QString& text) {
    Log::debug(logcat::ua(), QStringLiteral("sanityCheck() | ") + text);
}

QString firstRaw(const IncomingMessage& message, const QString& name) {
    const auto& entries = message.headerEntries(name);
    return entries.empty() ? QString() : entries.front().raw;
}

void replyStateless(const Run& run, int code) {
    // No Content-Length: the reply is the lines listed in sanity_check.h.
    const QByteArray reply =
        run.request->statelessReplyText(code, IncomingRequest::StatelessEnd::WithoutContentLength);
    // A refused send is logged by the transport; the request is dropped either way.
    if (!run.transport.sendWire(reply))
        debug(QStringLiteral("the stateless ") + QString::number(code) +
              QStringLiteral(" reply was not sent"));
}

// The number of body bytes that came with the message. A parsed message still holds
// its wire text, and the bytes after the empty line are the truth: the decoded body
// counts each invalid UTF-8 byte as the three bytes of U+FFFD, so a short binary
// body could pass for a complete one. A message built by hand has only its body.
qint64 receivedBodyBytes(const IncomingMessage& message) {
    const qsizetype headEnd = message.data.indexOf("\r\n\r\n");
    if (headEnd >= 0) return message.data.size() - (headEnd + 4);
    return str_utf8_length(message.body());
}

// A length too large to read is longer than any body that came.
bool bodyShorterThanContentLength(const IncomingMessage& message) {
    const ContentLength length = message.contentLength();
    if (length.status() == ContentLength::Status::TooLarge) return true;
    return receivedBodyBytes(message) < length.bytes();
}

// The number of Via values: one per line, plus one per comma outside a quoted
// string (a generic parameter may hold a quoted comma).
int viaValueCount(const IncomingMessage& message) {
    int count = 0;
    for (const HeaderEntry& entry : message.headerEntries(QStringLiteral("Via"))) {
        ++count;
        bool quoted = false;
        for (qsizetype i = 0; i < entry.raw.size(); ++i) {
            const QChar c = entry.raw[i];
            if (quoted && c == QLatin1Char('\\')) {
                ++i; // a quoted pair
            } else if (c == QLatin1Char('"')) {
                quoted = !quoted;
            } else if (!quoted && c == QLatin1Char(',')) {
                ++count;
            }
        }
    }
    return count;
}

// ---- every message

// A request is answered 400 (but an ACK, which is never answered); a response
// is dropped.
bool minimumHeaders(const Run& run) {
    static const char* const kMandatory[] = {"from", "to", "call_id", "cseq", "via"};
    for (const char* name : kMandatory) {
        if (!run.message.headerEntries(QString::fromLatin1(name)).empty()) continue;
        const QString missing =
            QStringLiteral("missing mandatory header field : ") + QString::fromLatin1(name);
        if (!run.request) {
            debug(missing + QStringLiteral(", dropping the response"));
        } else if (run.message.method == SipMethod::ACK) {
            debug(missing + QStringLiteral(", dropping the ACK"));
        } else {
            debug(missing + QStringLiteral(", replying 400 to the request"));
            replyStateless(run, 400);
        }
        return false;
    }
    return true;
}

// ---- requests

// A request the parser found ambiguous (sip_message.h, IncomingMessage::malformed) is
// answered 400, unless answering could harm what is in progress: an ACK is never
// answered, and a request that a live server transaction already serves (a damaged
// retransmission) is dropped, so that the peer's transaction hears no 400 for it.
bool wellFramed(const Run& run) {
    const IncomingMessage& message = run.message;
    if (!message.malformed) return true;
    if (message.method == SipMethod::ACK) {
        debug(QStringLiteral("malformed ACK (") + *message.malformed + QStringLiteral("), dropping it"));
        return false;
    }
    if (message.via_branch && !message.via_branch->isEmpty() &&
        run.transactions.hasServerTransaction(serverTransactionKindFor(message), *message.via_branch)) {
        debug(QStringLiteral("malformed request (") + *message.malformed +
              QStringLiteral(") for a live server transaction, dropping it"));
        return false;
    }
    debug(QStringLiteral("malformed request (") + *message.malformed + QStringLiteral("), replying 400"));
    replyStateless(run, 400);
    return false;
}

// The agent serves sip: addresses only; a sips: To asks for TLS on every hop, which
// it cannot promise.
bool rfc3261_8_2_2_1(const Run& run) {
    const auto& to = run.message.to;
    const bool sip =
        to && to->uri() && to->uri()->scheme().compare(QLatin1String("sip"), Qt::CaseInsensitive) == 0;
    if (sip) return true;
    debug(QStringLiteral("To URI scheme is not sip, replying 416"));
    replyStateless(run, 416);
    return false;
}

// Every Call-ID this agent makes begins with its ua_id; an out-of-dialog request that
// carries one is the agent's own request come back to it.
bool rfc3261_16_3_4(const Run& run) {
    if (run.message.to_tag) return true;
    const QString& callId = run.message.call_id;
    if (callId.size() < 5 || QStringView(callId).left(5) != run.ua.uaId()) return true;
    debug(QStringLiteral("Call-ID begins with this agent's id, loop detected, replying 482"));
    replyStateless(run, 482);
    return false;
}

bool rfc3261_18_3_request(const Run& run) {
    if (!bodyShorterThanContentLength(run.message)) return true;
    debug(QStringLiteral("message body is shorter than its Content-Length, replying 400"));
    replyStateless(run, 400);
    return false;
}

bool rfc3261_8_2_2_2(const Run& run) {
    const IncomingMessage& message = run.message;
    if (message.to_tag) return true;
    const ServerTransactionKind kind = serverTransactionKindFor(message);
    const std::optional<QString> branch =
        message.via_branch && !message.via_branch->isEmpty() ? message.via_branch : std::nullopt;

    if (branch && run.transactions.hasServerTransaction(kind, *branch)) {
        debug(QStringLiteral("retransmission of a request with a live server transaction, dropping it"));
        return false;
    }
    for (const auto& held : run.transactions.serverTransactionRequests(kind, message)) {
        if (!held || held->from_tag != message.from_tag || held->call_id != message.call_id ||
            held->cseq != message.cseq)
            continue;
        // Without branches (RFC 2543) a transaction is matched by the rest of the
        // request, its top Via included: the same request again is a retransmission,
        // and answering it 482 would fail the call the transaction still serves.
        if (!branch && !held->via_branch &&
            firstRaw(*held, QStringLiteral("Via")) == firstRaw(message, QStringLiteral("Via"))) {
            debug(QStringLiteral("retransmission of a request without branch, dropping it"));
            return false;
        }
        debug(QStringLiteral("merged request, replying 482"));
        replyStateless(run, 482);
        return false;
    }
    return true;
}

// ---- responses

// A response that still carries a second Via value has not reached its last hop: it
// was misrouted here, whatever branch it carries.
bool rfc3261_8_1_3_3(const Run& run) {
    if (viaValueCount(run.message) <= 1) return true;
    debug(QStringLiteral(
        "more than one Via header field value present in the response, dropping the response"));
    return false;
}

bool rfc3261_18_3_response(const Run& run) {
    if (!bodyShorterThanContentLength(run.message)) return true;
    debug(QStringLiteral("message body is shorter than its Content-Length, dropping the response"));
    return false;
}

using Rule = bool (*)(const Run&);

bool runAll(const Run& run, std::initializer_list<Rule> rules) {
    for (Rule rule : rules)
        if (!rule(run)) return false;
    return true;
}

} // namespace

bool sanityCheck(const IncomingMessage& message, const UaContext& ua, MessageTransport& transport,
                 const TransactionBagView& transactions) {
    const Run run{message, dynamic_cast<const IncomingRequest*>(&message), ua, transport, transactions};
    if (!minimumHeaders(run)) return false;
    if (run.request)
        return runAll(run,
                      {wellFramed, rfc3261_8_2_2_1, rfc3261_16_3_4, rfc3261_18_3_request, rfc3261_8_2_2_2});
    return runAll(run, {rfc3261_8_1_3_3, rfc3261_18_3_response});
}

} // namespace calvoro::sip
