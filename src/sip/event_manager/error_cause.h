#pragma once

#include <QString>

#include <optional>

namespace calvoro::sip {

// Why a call, a registration or a connection ended or failed.
struct ErrorCause {
    // A SIP status code; 0 for a local close of the transport, 500 for a failed
    // connection attempt, or the close code the WebSocket reported.
    std::optional<int> status_code;
    // "Rejected", "Canceled", "No Answer", "Connection Error", "disconnect", ...
    std::optional<QString> cause;
    // The response's reason phrase, "close by local", ...
    std::optional<QString> reason_phrase;

    ErrorCause() = default;
    ErrorCause(std::optional<int> status_code, std::optional<QString> cause = std::nullopt,
               std::optional<QString> reason_phrase = std::nullopt)
        : status_code(status_code), cause(std::move(cause)), reason_phrase(std::move(reason_phrase)) {}

    // "Code: [0], Cause: disconnect, Reason: close by local"; an absent value as null.
    QString toString() const;

    bool operator==(const ErrorCause&) const = default;
};

} // namespace calvoro::sip
