/*
 * Reads and writes one SIP account as JSON; an absent or null text reads as none and goes out as
 * null, so the two cannot be told apart afterwards.
 */
#include "app/models/session/sip_account.h"

namespace calvoro {

SipAccount SipAccount::fromJson(const JsonReader& json) {
    SipAccount account;
    account.password = json.nullableText(QStringLiteral("password"));
    account.device = json.nullableText(QStringLiteral("device"));
    account.label = json.nullableText(QStringLiteral("label"));
    return account;
}

sip::Value SipAccount::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("password"), password)
        .add(QStringLiteral("device"), device)
        .add(QStringLiteral("label"), label)
        .value();
}

} // namespace calvoro
