#pragma once

#include "base/ordered_map.h"
#include "sip/grammar/sip_method.h"
#include "sip/grammar/value.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace calvoro::sip {

// The one record into which the actions of a parser write what they recognise.
// Writes are immediate and never undone on backtracking; only the clearing steps of
// the SIP-URI and name-address rules empty fields. A field added here is also emptied
// by clear().
class ParsedData {
public:
    std::optional<QString> host;
    std::optional<qint64> port;
    std::optional<QString> host_type;
    std::optional<qint64> cseq;
    std::optional<QString> method_text; // as written; read as a SipMethod through method()
    std::optional<QString> reason_phrase;
    std::shared_ptr<URI> uri;
    OrderedMap<QString, QStringList> uri_headers;
    std::optional<ValueMap> uri_params = ValueMap{};
    std::optional<QString> scheme;
    std::optional<QString> user;
    std::optional<qint64> status_code;
    std::optional<bool> stale;
    std::optional<QString> algorithm;
    std::optional<ValueMap> params = ValueMap{};
    ValueList header_values; // maps with "raw" (text) and "parsed" (NameAddrHeader or none)
    std::optional<QString> display_name;
    std::optional<QString> nonce;
    std::optional<QString> from_tag;
    std::optional<QString> opaque;
    std::optional<QString> password;
    QStringList qop;
    std::optional<QString> protocol;
    std::optional<QString> realm;
    ValueMap auth_params;
    std::optional<qint64> expires;
    std::optional<QString> refresher;
    std::optional<QString> branch;
    std::optional<QString> tag;
    std::optional<QString> to_tag;
    std::optional<QString> event;
    std::optional<QString> uuid;

    // Back to the state of a fresh record, touching only the fields a run set: a
    // parser reuses its record for every header of a message, and most runs set a few
    // of its forty fields.
    void clear();

    // The method text as a SipMethod; none when unset or not a known method.
    std::optional<SipMethod> method() const { return SipMethodHelper::fromString(method_text); }

    void setHost(const std::optional<QString>& h) { host = h; }

    // call_id has no initial value: reading it before a Call-ID rule set it is a
    // programming fault and throws std::logic_error.
    const QString& call_id() const;
    bool hasCall_id() const { return _call_id.has_value(); }
    void setCall_id(const QString& id) { _call_id = id; }

    // The uri_params map, created empty first if it was cleared.
    ValueMap& uriParams() {
        if (!uri_params) uri_params.emplace();
        return *uri_params;
    }
    // The params map, created empty first if it was cleared.
    ValueMap& paramsMap() {
        if (!params) params.emplace();
        return *params;
    }

private:
    std::optional<QString> _call_id;
};

} // namespace calvoro::sip
