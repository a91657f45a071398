#pragma once

#include <QString>

#include <optional>

namespace calvoro::sip {

// The SIP methods the stack knows, in this order (the order is the wire writer's index).
enum class SipMethod {
    ACK,
    BYE,
    CANCEL,
    GET,
    INFO,
    INVITE,
    MESSAGE,
    NOTIFY,
    OPTIONS,
    REGISTER,
    REFER,
    UPDATE,
    SUBSCRIBE
};

struct SipMethodHelper {
    // The method whose name equals the text upper-cased; none for none or an unknown name.
    static std::optional<SipMethod> fromString(const std::optional<QString>& text);
    // The method's upper-case name ("REGISTER").
    static QString getName(SipMethod method);
};

} // namespace calvoro::sip
