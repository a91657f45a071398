/*
 * Turns text into a URI by running the SIP_URI rule over it, with null for failure.
 */
#include "sip/grammar/uri.h"
#include "sip/grammar/whole_match.h"

namespace calvoro::sip {

std::shared_ptr<URI> URI::parse(const QString& text) {
    const std::optional<Value> value = wholeMatch(text, QStringLiteral("SIP_URI"));
    return value && value->isURI() ? value->uri() : nullptr;
}

} // namespace calvoro::sip
