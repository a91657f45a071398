#pragma once

#include "sip/grammar/value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

// The reading side of the SIP wire text: one received message, as the bytes that came
// off the socket, becomes an IncomingRequest or an IncomingResponse.
namespace calvoro::sip {

class IncomingMessage;
class UaContext;

// The message in `data`, received by `ua`; null when the bytes are not a SIP message
// the stack accepts: no CR LF, no empty line after the headers, a start line that is
// neither a request nor a status line, a header line without ":" or without a name
// before it, or a bad value in one of the headers parsed at once (Via - the first line
// only -, From, To, Call-ID, CSeq, Contact, Record-Route, Content-Length, Content-Type,
// Max-Forwards, WWW-Authenticate, Proxy-Authenticate, Session-Expires, Refer-To,
// Replaces, Event, and their compact forms). The reason goes to the calvoro.sip.ua
// debug log, with the text (credentials redacted); nothing is thrown. Other headers
// stay raw until somebody parses them. Each Contact and Record-Route value becomes an
// entry of its own, already parsed to its NameAddrHeader.
//
// Content-Length is read by the framing rule of ContentLength (wire.h), the TCP
// framer's too: a value that is not 1*DIGIT refuses the message.
//
// A message whose framing or identity is ambiguous - two different Content-Length
// values; a second From, To, Call-ID, CSeq or Max-Forwards (the first line keeps
// what it set, the later ones stay raw); a request whose CSeq method is not its
// request line's - is no response at all (null), and a request with
// IncomingMessage::malformed set, so that the sanity checks answer it 400. A request
// also comes out, for those checks to answer, when its To is a URI of another scheme
// (tel:, ...: kept raw, `to` null; 416) or its Content-Length is too large to read
// (the body is what came; 400); a response with either is null.
//
// Positions and Content-Length are byte counts; the body is the first Content-Length
// bytes after the empty line (all of them without a Content-Length), decoded as UTF-8
// (a character cut by the count becomes U+FFFD).
std::shared_ptr<IncomingMessage> parseMessage(const QByteArray& data, UaContext* ua);

// The value that the header rule `rule` ("Via", "Call_ID", "CSeq", ...) builds from
// the UTF-8 bytes of a header value. For the challenge rules (WWW_Authenticate,
// Proxy_Authenticate) it is the run's ParsedData, which holds what digest
// authentication reads (realm, nonce, opaque, algorithm, qop, stale). Throws
// FormatError when the bytes do not begin with a match of the rule; none when the
// rule matched but could not build its object (a name-address with an invalid URI).
std::optional<Value> parseHeaderValue(QByteArrayView utf8, const QString& rule);

// The two steps of parseMessage, for tests.
namespace parser {

// Where the header line that begins at byte `start` ends: the position of the CR LF
// that ends it, past any folded continuation lines; -2 when the line at `start` is
// empty (the end of the header section); -1 when no CR LF follows.
qsizetype getHeader(const QByteArray& data, qsizetype start);

// Stores the header line data[start, end) into `message`, parsing it at once when it
// is one of the headers listed above. None on success, else the reason
// ("error parsing header \"CSeq\"").
std::optional<QString> parseHeader(IncomingMessage& message, const QByteArray& data, qsizetype start,
                                   qsizetype end);

} // namespace parser

} // namespace calvoro::sip
