/*
 * Turns the call, registration and DTMF enums into text and renders the two state records for
 * logs. The bare names come from one lookup table for call states and from a switch or a test for
 * the others; the prefixed forms are built on the bare names, and the record forms on the prefixed
 * ones. Only call states can be read back from their name.
 */
#include "sip/facade/call_state.h"

#include "sip/rtc_session/call_events.h"

#include <array>
#include <utility>

namespace calvoro::sip {

namespace {

// Serves both directions, so a name written by nameOf is read back by callStateFromName as the
// same value. A new enum value needs a row here and a larger array size; without a row it is
// written as "NONE".
constexpr std::array<std::pair<CallStateEnum, const char*>, 14> kCallStates{{
    {CallStateEnum::NONE, "NONE"},
    {CallStateEnum::CALL_INITIATION, "CALL_INITIATION"},
    {CallStateEnum::CONNECTING, "CONNECTING"},
    {CallStateEnum::PROGRESS, "PROGRESS"},
    {CallStateEnum::ACCEPTED, "ACCEPTED"},
    {CallStateEnum::CONFIRMED, "CONFIRMED"},
    {CallStateEnum::HOLD, "HOLD"},
    {CallStateEnum::UNHOLD, "UNHOLD"},
    {CallStateEnum::MUTED, "MUTED"},
    {CallStateEnum::UNMUTED, "UNMUTED"},
    {CallStateEnum::STREAM, "STREAM"},
    {CallStateEnum::ENDED, "ENDED"},
    {CallStateEnum::FAILED, "FAILED"},
    {CallStateEnum::REFER, "REFER"},
}};

// An empty text stays empty in the output; only an unset one becomes "null".
QString orNull(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("null");
}

QString orNull(const std::optional<bool>& flag) {
    return flag ? (*flag ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

} // namespace

QString nameOf(CallStateEnum state) {
    for (const auto& [value, name] : kCallStates)
        if (value == state) return QString::fromLatin1(name);
    return QStringLiteral("NONE");
}

// The match is exact and case-sensitive: "HOLD" gives HOLD, while "hold" and "CallStateEnum.HOLD"
// give none. "NONE" is a real match, distinct from nullopt.
std::optional<CallStateEnum> callStateFromName(const QString& name) {
    for (const auto& [value, text] : kCallStates)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

QString nameOf(RegistrationStateEnum state) {
    switch (state) {
    case RegistrationStateEnum::NONE:
        return QStringLiteral("NONE");
    case RegistrationStateEnum::REGISTERED:
        return QStringLiteral("REGISTERED");
    case RegistrationStateEnum::UNREGISTERED:
        return QStringLiteral("UNREGISTERED");
    case RegistrationStateEnum::REGISTRATION_FAILED:
        return QStringLiteral("REGISTRATION_FAILED");
    }
    return QStringLiteral("NONE");
}

QString nameOf(DtmfMode mode) {
    return mode == DtmfMode::RFC2833 ? QStringLiteral("RFC2833") : QStringLiteral("INFO");
}

QString toString(CallStateEnum state) {
    return QStringLiteral("CallStateEnum.") + nameOf(state);
}

QString toString(RegistrationStateEnum state) {
    return QStringLiteral("RegistrationStateEnum.") + nameOf(state);
}

QString toString(DtmfMode mode) {
    return QStringLiteral("DtmfMode.") + nameOf(mode);
}

QString CallState::toString() const {
    const QString streamText =
        stream ? QStringLiteral("MediaStream(") + stream->id() + QLatin1Char(')') : QStringLiteral("null");
    const QString referText =
        refer ? QStringLiteral("EventCallRefer(") + refer->aor + QLatin1Char(')') : QStringLiteral("null");
    // The sip:: qualifier is needed because inside the struct the member toString() hides the free
    // functions of that name.
    return QStringLiteral("CallState(state: ") + sip::toString(state) + QStringLiteral(", originator: ") +
           orNull(originator) + QStringLiteral(", audio: ") + orNull(audio) + QStringLiteral(", video: ") +
           orNull(video) + QStringLiteral(", stream: ") + streamText + QStringLiteral(", cause: ") +
           (cause ? cause->toString() : QStringLiteral("null")) + QStringLiteral(", refer: ") + referText +
           QLatin1Char(')');
}

QString RegistrationState::toString() const {
    return QStringLiteral("RegistrationState(state: ") + sip::toString(state) + QStringLiteral(", cause: ") +
           (cause ? cause->toString() : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace calvoro::sip
