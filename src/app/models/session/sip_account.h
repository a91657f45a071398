#pragma once

#include "app/utils/json.h"

#include <QString>

#include <optional>

namespace calvoro {

// One SIP account of the user, kept under "user_sip_account".
struct SipAccount {
    std::optional<QString> password; // "password": the digest credential
    std::optional<QString> device;   // "device": the SIP user and digest user name
    std::optional<QString> label;    // "label": the account's name as shown

    static SipAccount fromJson(const JsonReader& json);
    // All three keys, null included.
    sip::Value toJson() const;
    bool operator==(const SipAccount&) const = default;
};

} // namespace calvoro
