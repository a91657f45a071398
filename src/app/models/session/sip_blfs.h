#pragma once

#include "app/utils/json.h"

#include <QString>

#include <optional>

namespace calvoro {

// One busy-lamp entry of the SIP profile (kept, not used further).
struct SipBlfs {
    std::optional<QString> firstname;   // "firstname"
    std::optional<QString> internalnum; // "internalnum"
    std::optional<QString> name;        // "name"
    std::optional<QString> username;    // "username"

    static SipBlfs fromJson(const JsonReader& json);
    // All four keys, null included.
    sip::Value toJson() const;
    bool operator==(const SipBlfs&) const = default;
};

} // namespace calvoro
