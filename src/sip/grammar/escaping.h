#pragma once

#include <QString>

namespace calvoro::sip {

// The canonical form of a header name: "call_id" -> "Call-ID", "cseq" -> "CSeq",
// "x--y" -> "X--Y". Idempotent, never fails.
QString headerize(const QString& name);
// The same for a name as received: "_" is a character of the name, not another way
// to write "-", so "Call_ID" is an extension header and not Call-ID.
QString headerizeReceived(const QString& name);

// Percent-decodes text as UTF-8; returns the text unchanged when an escape is broken
// or the decoded bytes are not valid UTF-8.
QString decodeURIComponent(const QString& text);

// The user part of a SIP URI escaped for writing (decoded first, so never escaped twice).
QString escapeUser(const QString& user);

} // namespace calvoro::sip
