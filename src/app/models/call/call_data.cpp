/*
 * Converts a call record to JSON and back, and builds one from a live call. The two JSON
 * directions share ten key names and must change together. Building from a call combines its
 * remote name, the directory found through the service registry and the session's account.
 */
#include "app/models/call/call_data.h"

#include "app/managers/contacts/contacts_manager.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "sip/facade/sip_facade.h"

namespace calvoro {

sip::Value CallData::toJson() const {
    JsonWriter out;
    out.add(QStringLiteral("callingDevice"), callingDevice)
        .add(QStringLiteral("deviceToCall"), deviceToCall)
        .add(QStringLiteral("remoteName"), remoteName)
        .add(QStringLiteral("voiceOnly"), sip::Value(voiceOnly))
        .add(QStringLiteral("hasInitiateCall"), sip::Value(hasInitiateCall))
        .add(QStringLiteral("hasAccepted"), sip::Value(hasAccepted))
        .add(QStringLiteral("uuid"), uuid)
        .add(QStringLiteral("hold"), sip::Value(hold))
        .add(QStringLiteral("audioMuted"), sip::Value(audioMuted))
        .add(QStringLiteral("videoMuted"), sip::Value(videoMuted));
    return out.value();
}

QByteArray CallData::toJsonText() const {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // argument, and hides the free function.
    return calvoro::toJsonText(toJson());
}

CallData CallData::fromJson(const JsonReader& json) {
    CallData data;
    data.callingDevice = json.nullableText(QStringLiteral("callingDevice"));
    data.deviceToCall = json.nullableText(QStringLiteral("deviceToCall"));
    data.remoteName = json.nullableText(QStringLiteral("remoteName"));
    data.voiceOnly = json.nullableBoolean(QStringLiteral("voiceOnly"));
    data.hasInitiateCall = json.nullableBoolean(QStringLiteral("hasInitiateCall"));
    data.hasAccepted = json.nullableBoolean(QStringLiteral("hasAccepted"));
    data.uuid = json.nullableText(QStringLiteral("uuid"));
    data.hold = json.nullableBoolean(QStringLiteral("hold"));
    data.audioMuted = json.nullableBoolean(QStringLiteral("audioMuted"));
    data.videoMuted = json.nullableBoolean(QStringLiteral("videoMuted"));
    return data;
}

CallData CallData::fromCall(const UserSession* session, const sip::SipCall& call) {
    const QString displayName = call.remote_display_name();
    // The fallback also covers an identity with an empty display name, and it too is looked up in
    // the directory.
    const QString name = call.hasRemoteIdentity() && !displayName.isEmpty() ? displayName : kUnknownCaller;
    std::optional<EntrepriseContact> contact;
    if (const auto* contacts = ServiceRegistry::instance().find<ContactsManager>())
        contact = contacts->getExactContactFromInput(name);
    // A matched contact without a display name changes nothing. For example, a call named "201"
    // whose contact shows "Reception" gets "Reception" in both fields below.
    const QString shown = contact && contact->displayName ? *contact->displayName : name;
    CallData data;
    data.deviceToCall = shown;
    data.remoteName = shown;
    // Without a session or an account, callingDevice stays null.
    if (session && session->sipAccount()) data.callingDevice = session->sipAccount()->label;
    data.voiceOnly = true;
    // The letter case of the direction is ignored, and any text other than "outgoing" gives false
    // rather than null.
    data.hasInitiateCall = call.direction().compare(QLatin1String("outgoing"), Qt::CaseInsensitive) == 0;
    data.hasAccepted = false;
    data.uuid = call.id();
    // hold, audioMuted and videoMuted were not set, so they are null rather than false, and
    // toJson() writes them as nulls.
    return data;
}

} // namespace calvoro
