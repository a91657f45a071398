#pragma once

#include "app/models/api_model.h"
#include "app/utils/json.h"

#include <QString>

#include <optional>

namespace calvoro {

// The token record of the login answer, kept under "user_data".
struct AccountData : APIModel {
    qint64 tokenType = 0;              // "token_type", required integer
    QString token;                     // "token", required text: the bearer token
    QString refreshToken;              // "refresh_token", required text
    std::optional<QString> domainName; // "domain_name", text or null: the exchange's domain

    // Throws JsonTypeError for a missing or mistyped required field.
    static AccountData fromJson(const JsonReader& json);
    // All four keys, null included.
    sip::Value toJson() const;
    bool operator==(const AccountData&) const = default;
};

} // namespace calvoro
