#include "base/errors.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/uri.h"

namespace calvoro::sip {

std::shared_ptr<URI> URI::parse(const QString& text) {
    // A pooled parser keeps its memo storage and record block between calls, so a
    // URI costs no parser construction.
    PooledGrammarParser parser;
    Value value;
    try {
        value = parser->parse(text, QStringLiteral("SIP_URI"));
    } catch (const std::exception&) {
        // A user part that decodes to no UTF-8 ends the parse with a FormatError;
        // whatever else a parse throws, a text that cannot be read is no URI.
        return nullptr;
    }
    // A beginning that happens to be a URI is not the URI: "sip:a@1.2.3.256" must
    // not come back as host 1.2.3.25.
    if (!parser->success || parser->cursor() != parser->_inputLen || !value.isURI()) return nullptr;
    return value.uri();
}

} // namespace calvoro::sip
