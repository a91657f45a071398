// Parses arbitrary bytes as SDP. A text may parse or raise FormatError; whatever
// parses must write a text that parses again to the same description and the same
// text, so a body the stack rewrites never turns into one it cannot read. Anything
// else (another exception, a crash, a sanitizer report, a hang) is a fault.
#include "base/errors.h"
#include "sip/sdp/sdp.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace calvoro;
using namespace calvoro::sip;
using namespace calvoro::sip::sdp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<SessionDescription> sdp;
    try {
        sdp = SessionDescription::parse(text);
    } catch (const FormatError&) {
        return 0;
    }
    const QString written = sdp->toString();
    const std::optional<SessionDescription> again = SessionDescription::tryParse(written);
    if (!again || *again != *sdp || again->toString() != written) std::abort();
    return 0;
}
