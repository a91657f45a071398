#pragma once

#include "app/models/api_model.h"
#include "app/models/session/sip_account.h"
#include "app/models/session/sip_blfs.h"
#include "app/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace calvoro {

// The user's SIP profile, the answer of the exchange's SIP-accounts route.
struct SipUserProfile : APIModel {
    std::optional<QList<SipAccount>> accounts; // "accounts": absent or an array; the first is used
    std::optional<QList<SipBlfs>> blfs;        // "blfs": absent or an array
    std::optional<QString> callerid;           // "callerid"
    std::optional<QString> domaine;            // "domaine": the exchange's SIP domain
    std::optional<QString> firstname;          // "firstname"
    std::optional<QString> name;               // "name": the SIP agent's display name
    std::optional<QString> sandbox;            // "sandbox"
    std::optional<QString> sda_in;             // "sda_in"
    std::optional<QString> sda_out;            // "sda_out"
    std::optional<qint64> tcp_port;            // "tcp_port"
    std::optional<qint64> tls_port;            // "tls_port"
    std::optional<qint64> udp_port;            // "udp_port"
    std::optional<qint64> wss_port;            // "wss_port": the secure WebSocket port

    // "accounts" and "blfs" stay absent (not empty) when the keys are missing or null.
    static SipUserProfile fromJson(const JsonReader& json);
    // "accounts" and "blfs" only when present; every other key always, null included.
    sip::Value toJson() const;
    bool operator==(const SipUserProfile&) const = default;
};

} // namespace calvoro
