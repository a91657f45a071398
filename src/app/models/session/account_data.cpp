/*
 * Maps the token record to and from its stored JSON; reading stops at the first required field
 * that is missing or mistyped, so no half-filled record is returned, while a domain name of none
 * is written as null.
 */
#include "app/models/session/account_data.h"

namespace calvoro {

AccountData AccountData::fromJson(const JsonReader& json) {
    AccountData record;
    record.tokenType = json.integer(QStringLiteral("token_type"));
    record.token = json.text(QStringLiteral("token"));
    record.refreshToken = json.text(QStringLiteral("refresh_token"));
    record.domainName = json.nullableText(QStringLiteral("domain_name"));
    return record;
}

sip::Value AccountData::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("token_type"), sip::Value(tokenType))
        .add(QStringLiteral("token"), sip::Value(token))
        .add(QStringLiteral("refresh_token"), sip::Value(refreshToken))
        .add(QStringLiteral("domain_name"), domainName)
        .value();
}

} // namespace calvoro
