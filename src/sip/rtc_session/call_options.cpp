/*
 * Turns the loosely typed option maps of a call into the media layer's typed records, and a
 * session-timer option into whole seconds. The small helpers check the QVariant's stored type
 * rather than letting Qt convert, so a wrong kind of flag or map drops out instead of becoming a
 * value. Constraint maps are first split into layers by constraintLayers, then lastFlag searches
 * those in order. Fields with no usable entry keep the record's own defaults.
 */
#include "sip/rtc_session/call_options.h"

#include "sip/grammar/value.h"

#include <QVariantList>

#include <cmath>

namespace calvoro::sip {

namespace {

// Tells an absent or mistyped flag from an explicit false. The text "true" and the number 1 both
// give nullopt, although toBool would accept them.
std::optional<bool> boolOf(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    return std::nullopt;
}

QVariantMap mapOf(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap{};
}

// The legacy constraint entries: the "mandatory" map, then each map of the "optional"
// list, then the map itself (its modern keys), in that order.
std::vector<QVariantMap> constraintLayers(const QVariantMap& constraints) {
    std::vector<QVariantMap> layers;
    // A missing or mistyped "mandatory" adds an empty layer, which later look-ups pass over.
    layers.push_back(mapOf(constraints.value(QStringLiteral("mandatory"))));
    for (const QVariant& entry : constraints.value(QStringLiteral("optional")).toList())
        layers.push_back(mapOf(entry));
    layers.push_back(constraints);
    return layers;
}

// Later layers overwrite earlier ones, and within one layer the modern key is read after the
// legacy one and so wins. With false under "mandatory" and true at the top level the result is
// true; with neither it is nullopt, which leaves the default to the caller.
std::optional<bool> lastFlag(const std::vector<QVariantMap>& layers, const QString& legacy,
                             const QString& modern) {
    std::optional<bool> out;
    for (const QVariantMap& layer : layers) {
        if (auto b = boolOf(layer.value(legacy))) out = b;
        if (auto b = boolOf(layer.value(modern))) out = b;
    }
    return out;
}

// Accepts one text or a list of them, and skips list items that are not texts.
QStringList textsOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) return {value.toString()};
    QStringList out;
    for (const QVariant& item : value.toList())
        if (item.typeId() == QMetaType::QString) out << item.toString();
    return out;
}

} // namespace

RTCConfiguration toRTCConfiguration(const std::optional<QVariantMap>& pcConfig) {
    RTCConfiguration out;
    if (!pcConfig) return out;
    const QVariant semantics = pcConfig->value(QStringLiteral("sdpSemantics"));
    if (semantics.typeId() == QMetaType::QString) out.sdpSemantics = semantics.toString();
    const QVariant policy = pcConfig->value(QStringLiteral("iceTransportPolicy"));
    if (policy.typeId() == QMetaType::QString) out.iceTransportPolicy = policy.toString();
    for (const QVariant& entry : pcConfig->value(QStringLiteral("iceServers")).toList()) {
        const QVariantMap server = mapOf(entry);
        RTCIceServer ice;
        ice.urls = textsOf(server.value(QStringLiteral("urls")));
        // The singular "url" key counts only when "urls" gave no text at all.
        if (ice.urls.isEmpty()) ice.urls = textsOf(server.value(QStringLiteral("url")));
        ice.username = server.value(QStringLiteral("username")).toString();
        ice.credential = server.value(QStringLiteral("credential")).toString();
        // An entry without an address is dropped, even if it has a username and credential.
        if (!ice.urls.isEmpty()) out.iceServers.push_back(ice);
    }
    return out;
}

RTCPeerConnectionConstraints toPeerConnectionConstraints(const std::optional<QVariantMap>& rtcConstraints) {
    RTCPeerConnectionConstraints out;
    if (!rtcConstraints) return out;
    if (auto flag = lastFlag(constraintLayers(*rtcConstraints), QStringLiteral("DtlsSrtpKeyAgreement"),
                             QStringLiteral("dtlsSrtpKeyAgreement")))
        out.dtlsSrtpKeyAgreement = *flag;
    return out;
}

RTCOfferOptions toOfferOptions(const std::optional<QVariantMap>& constraints) {
    RTCOfferOptions out;
    if (!constraints) return out;
    const auto layers = constraintLayers(*constraints);
    // Audio and video stay optional, so "not stated" remains distinct from false; iceRestart below
    // folds the two together.
    out.offerToReceiveAudio =
        lastFlag(layers, QStringLiteral("OfferToReceiveAudio"), QStringLiteral("offerToReceiveAudio"));
    out.offerToReceiveVideo =
        lastFlag(layers, QStringLiteral("OfferToReceiveVideo"), QStringLiteral("offerToReceiveVideo"));
    out.iceRestart =
        lastFlag(layers, QStringLiteral("IceRestart"), QStringLiteral("iceRestart")).value_or(false);
    return out;
}

MediaStreamConstraints toMediaStreamConstraints(const QVariantMap& mediaConstraints) {
    MediaStreamConstraints out;
    const QVariant audio = mediaConstraints.value(QStringLiteral("audio"));
    if (audio.typeId() == QMetaType::Bool) {
        // True asks for audio with the default track settings, while false leaves out.audio unset,
        // as an absent key does.
        if (audio.toBool()) out.audio = AudioTrackConstraints{};
    } else if (audio.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = audio.toMap();
        AudioTrackConstraints track;
        const QVariant device = map.value(QStringLiteral("deviceId"));
        // The device id may be plain or wrapped as {"exact": id}; both end up as the same text,
        // and a missing one gives an empty string.
        track.deviceId = device.typeId() == QMetaType::QVariantMap
                             ? device.toMap().value(QStringLiteral("exact")).toString()
                             : device.toString();
        // The audio map is layered like the offer constraints, so the legacy "goog" keys may sit
        // under "mandatory" or "optional". Each flag is assigned only when found, keeping the
        // track's default otherwise.
        const auto layers = constraintLayers(map);
        if (auto b =
                lastFlag(layers, QStringLiteral("googEchoCancellation"), QStringLiteral("echoCancellation")))
            track.echoCancellation = *b;
        if (auto b =
                lastFlag(layers, QStringLiteral("googNoiseSuppression"), QStringLiteral("noiseSuppression")))
            track.noiseSuppression = *b;
        if (auto b =
                lastFlag(layers, QStringLiteral("googAutoGainControl"), QStringLiteral("autoGainControl")))
            track.autoGainControl = *b;
        out.audio = track;
    }
    const QVariant video = mediaConstraints.value(QStringLiteral("video"));
    // Any map asks for video, even an empty one, and its contents are not read.
    out.video =
        video.typeId() == QMetaType::QVariantMap || (video.typeId() == QMetaType::Bool && video.toBool());
    return out;
}

int sessionTimersExpiry(const QVariant& value) {
    Value v;
    // Only numbers and texts go on to the decimal check; a bool, a map or an absent value takes
    // the default here.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        v = Value(qint64(value.toLongLong()));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        v = Value(value.toDouble());
        break;
    case QMetaType::QString:
        v = Value(value.toString());
        break;
    default:
        return 90;
    }
    if (!isDecimal(v)) return 90;
    const double seconds =
        value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble() : value.toDouble();
    // The bounds are tested before the cast, because converting a double outside int's range is
    // undefined. NaN fails the first comparison. The cast drops the fraction, so 120.9 gives 120,
    // while 59.9 is below the limit and gives 90.
    return seconds >= 60 && std::isfinite(seconds) && seconds < 1e9 ? int(seconds) : 90;
}

} // namespace calvoro::sip
