/*
 * Converts the SIP profile between the exchange's JSON and a value, leaving each account and
 * busy-lamp entry to that type's own reader and writer. The lists are treated differently from the
 * plain fields: an absent list leaves no key in the output, while an absent text or port is
 * written as null.
 */
#include "app/models/session/sip_user_profile.h"

namespace calvoro {

namespace {

// Keeps none and empty apart: none stays none, which makes addIfPresent leave the key out, and a
// list with no items becomes an empty array under its key.
template <class T> std::optional<sip::Value> listJson(const std::optional<QList<T>>& list) {
    if (!list) return std::nullopt;
    sip::ValueList values;
    values.reserve(std::size_t(list->size()));
    for (const T& item : *list)
        values.push_back(item.toJson());
    return sip::Value(std::move(values));
}

} // namespace

SipUserProfile SipUserProfile::fromJson(const JsonReader& json) {
    SipUserProfile profile;
    // Each element is built by the function handed in here; a list left at none is what later lets
    // toJson drop the key again.
    profile.accounts = json.nullableList<SipAccount>(QStringLiteral("accounts"), &SipAccount::fromJson);
    profile.blfs = json.nullableList<SipBlfs>(QStringLiteral("blfs"), &SipBlfs::fromJson);
    profile.callerid = json.nullableText(QStringLiteral("callerid"));
    profile.domaine = json.nullableText(QStringLiteral("domaine"));
    profile.firstname = json.nullableText(QStringLiteral("firstname"));
    profile.name = json.nullableText(QStringLiteral("name"));
    profile.sandbox = json.nullableText(QStringLiteral("sandbox"));
    profile.sda_in = json.nullableText(QStringLiteral("sda_in"));
    profile.sda_out = json.nullableText(QStringLiteral("sda_out"));
    profile.tcp_port = json.nullableInteger(QStringLiteral("tcp_port"));
    profile.tls_port = json.nullableInteger(QStringLiteral("tls_port"));
    profile.udp_port = json.nullableInteger(QStringLiteral("udp_port"));
    profile.wss_port = json.nullableInteger(QStringLiteral("wss_port"));
    return profile;
}

sip::Value SipUserProfile::toJson() const {
    return JsonWriter()
        .addIfPresent(QStringLiteral("accounts"), listJson(accounts))
        .addIfPresent(QStringLiteral("blfs"), listJson(blfs))
        .add(QStringLiteral("callerid"), callerid)
        .add(QStringLiteral("domaine"), domaine)
        .add(QStringLiteral("firstname"), firstname)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("sandbox"), sandbox)
        .add(QStringLiteral("sda_in"), sda_in)
        .add(QStringLiteral("sda_out"), sda_out)
        .add(QStringLiteral("tcp_port"), tcp_port)
        .add(QStringLiteral("tls_port"), tls_port)
        .add(QStringLiteral("udp_port"), udp_port)
        .add(QStringLiteral("wss_port"), wss_port)
        .value();
}

} // namespace calvoro
