#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace calvoro::sip {

class URI;

// A URI for a call or transfer target: "alice", "sip:alice@host", "+33 1 23" or
// "tel:01.23.45" with the given domain (host, port, parameters and headers of the
// agent's URI) when the target names none. Telephone numbers lose their visual
// separators ("-", ".", "(", ")"). None for none, for a bare user without a domain,
// and for anything that does not make a SIP URI.
std::shared_ptr<URI> normalizeTarget(const std::optional<QString>& target,
                                     const std::optional<QString>& domain = std::nullopt);

} // namespace calvoro::sip
