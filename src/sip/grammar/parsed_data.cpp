/*
 * Returns a used parse record to its initial state, and guards the one field that must be set
 * before it is read.
 */
#include "sip/grammar/parsed_data.h"

#include <stdexcept>

namespace calvoro::sip {

const QString& ParsedData::call_id() const {
    if (!_call_id) throw std::logic_error("ParsedData::call_id read before a Call-ID rule set it");
    return *_call_id;
}

namespace {

template <class T> void unset(std::optional<T>& field) {
    if (field) field.reset();
}
template <class C> void empty(C& container) {
    if (!container.empty()) container.clear();
}
// Engaged and empty, as a fresh record holds it.
void emptyMap(std::optional<ValueMap>& map) {
    // A map dropped during the run is created again, since the member initialisers start it
    // engaged; unset() would leave none instead.
    if (!map)
        map.emplace();
    else
        empty(*map);
}

} // namespace

void ParsedData::clear() {
    unset(host);
    unset(port);
    unset(host_type);
    unset(cseq);
    unset(method_text);
    unset(reason_phrase);
    // Drops only this record's reference; a URI that is also held elsewhere lives on.
    uri.reset();
    empty(uri_headers);
    emptyMap(uri_params);
    unset(scheme);
    unset(user);
    unset(status_code);
    unset(stale);
    unset(algorithm);
    emptyMap(params);
    empty(header_values);
    unset(display_name);
    unset(nonce);
    unset(from_tag);
    unset(opaque);
    unset(password);
    empty(qop);
    unset(protocol);
    unset(realm);
    empty(auth_params);
    unset(expires);
    unset(refresher);
    unset(branch);
    unset(tag);
    unset(to_tag);
    unset(event);
    unset(uuid);
    // From here call_id() throws again until setCall_id() runs, so an old id cannot pass for a new
    // one.
    unset(_call_id);
}

} // namespace calvoro::sip
