#pragma once

// The checks a parsed message meets before the agent dispatches it: RFC 3261's
// rules for mandatory headers, the To URI scheme, loops, truncated bodies,
// retransmitted and merged requests, and the single Via of a response.
namespace calvoro::sip {

class IncomingMessage;
class MessageTransport;
class TransactionBagView;
class UaContext;

// True when the message may go on to the agent; false when it must be dropped. The
// rules run in this order and the first one that fails ends the run:
//   every message   minimumHeaders      From, To, Call-ID, CSeq and Via present
//                                       else 400 to a request but an ACK
//   requests        wellFramed          not malformed (the parser's verdict,
//                                       IncomingMessage::malformed)        else 400,
//                                       but an ACK, or a request of a live server
//                                       transaction, is dropped unanswered
//                   rfc3261_8_2_2_1     To URI scheme is "sip" (a tel: or other
//                                       URI the parser keeps unparsed too)  else 416
//                   rfc3261_16_3_4      no To tag: Call-ID not the agent's
//                                       own (its ua_id prefix)             else 482
//                   rfc3261_18_3_request  body not shorter than
//                                       Content-Length (one too large to
//                                       read is longer than any)           else 400
//                   rfc3261_8_2_2_2     no To tag: not a retransmission of a live
//                                       server transaction (dropped) and not a
//                                       merged request                     else 482
//   responses       rfc3261_8_1_3_3     exactly one Via value
//                   rfc3261_18_3_response  body not shorter than Content-Length
// The codes given are sent as a stateless reply straight through `transport`, with
// no transaction; every other failure is silent. Reasons go to the calvoro.sip.ua
// debug log.
//
// The stateless reply is the status line, the request's Via lines, its To (with a new
// tag when it had none), From, Call-ID and CSeq, and the empty line; no
// Content-Length. Values copied from the request have every CR, LF and NUL written
// as a blank, so whatever the request held (a folded line, a bare LF) the reply's
// lines are exactly those.
bool sanityCheck(const IncomingMessage& message, const UaContext& ua, MessageTransport& transport,
                 const TransactionBagView& transactions);

} // namespace calvoro::sip
