#pragma once

#include <QString>

#include <optional>

namespace calvoro::sip {

// The SIP methods the stack knows, in this order (the order is the wire writer's index).
enum class SipMethod { ACK, BYE, CANCEL, GET, INFO, INVITE, MESSAGE, NOTIFY, OPTIONS, REGISTER, REFER, UPDATE, SUBSCRIBE };

struct SipMethodHelper {
    // The method whose name equals the text upper-cased; none for none or an unknown name.
    static std::optional<SipMethod> fromString(const std::optional<QString>& text);
    // The method's upper-case name ("REGISTER").
    static QString getName(SipMethod method);
};

// The canonical form of a header name: "call_id" -> "Call-ID", "cseq" -> "CSeq",
// "x--y" -> "X--Y". Idempotent, never fails.
QString headerize(const QString& name);

// Percent-decodes text as UTF-8; returns the text unchanged when an escape is broken
// or the decoded bytes are not valid UTF-8.
QString decodeURIComponent(const QString& text);

// The user part of a SIP URI escaped for writing (decoded first, so never escaped twice).
QString escapeUser(const QString& user);

} // namespace calvoro::sip
