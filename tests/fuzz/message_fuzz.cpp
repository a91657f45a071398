// Runs parseMessage on arbitrary bytes, then reads every header of what it accepted
// back through the parsed-on-demand path and writes the SDP body if there is one.
// parseMessage must never throw, crash, hang or trip a sanitizer; the on-demand
// reads may raise FormatError only.
#include "base/errors.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/message/parser.h"
#include "sip/message/sip_message.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace calvoro;
using namespace calvoro::sip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::shared_ptr<IncomingMessage> message;
    try {
        message = parseMessage(bytes, nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parseMessage raised %s\n", e.what());
        std::abort();
    }
    if (!message) return 0;
    try {
        for (const auto& [name, entries] : message->headers) {
            // Only headers the grammar has a rule for can be read parsed.
            if (!GrammarParser::isStartRule(QString(name).replace(QLatin1Char('-'), QLatin1Char('_'))))
                continue;
            for (std::size_t i = 0; i < entries.size(); ++i)
                (void)message->parseHeader(name, i);
        }
        (void)message->parseSDP();
    } catch (const FormatError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reading a header raised %s\n", e.what());
        std::abort();
    }
    return 0;
}
