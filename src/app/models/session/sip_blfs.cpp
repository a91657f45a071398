/*
 * Reads and writes one busy-lamp entry as JSON; an absent text is held as none and written as
 * null, so an entry written back carries its four keys even if fewer arrived.
 */
#include "app/models/session/sip_blfs.h"

namespace calvoro {

SipBlfs SipBlfs::fromJson(const JsonReader& json) {
    SipBlfs entry;
    entry.firstname = json.nullableText(QStringLiteral("firstname"));
    entry.internalnum = json.nullableText(QStringLiteral("internalnum"));
    entry.name = json.nullableText(QStringLiteral("name"));
    entry.username = json.nullableText(QStringLiteral("username"));
    return entry;
}

sip::Value SipBlfs::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("firstname"), firstname)
        .add(QStringLiteral("internalnum"), internalnum)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("username"), username)
        .value();
}

} // namespace calvoro
