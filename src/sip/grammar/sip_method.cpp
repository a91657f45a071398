#include "sip/grammar/sip_method.h"

#include "base/text.h"

#include <QLatin1String>

#include <array>

namespace calvoro::sip {

namespace {

constexpr std::array<QLatin1String, 13> kMethodNames = {
    QLatin1String("ACK"),       QLatin1String("BYE"),      QLatin1String("CANCEL"),  QLatin1String("GET"),
    QLatin1String("INFO"),      QLatin1String("INVITE"),   QLatin1String("MESSAGE"), QLatin1String("NOTIFY"),
    QLatin1String("OPTIONS"),   QLatin1String("REGISTER"), QLatin1String("REFER"),   QLatin1String("UPDATE"),
    QLatin1String("SUBSCRIBE"),
};

} // namespace

std::optional<SipMethod> SipMethodHelper::fromString(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Case-insensitive comparison equals comparing the upper-cased text for ASCII;
    // other texts are upper-cased first, since a non-ASCII letter may upper-case to ASCII.
    if (isAscii(*text)) {
        // Only the names of the text's length can match, and those are compared in
        // place (case folds as plain ASCII here), with no call per name.
        const qsizetype n = text->size();
        const char16_t* chars = reinterpret_cast<const char16_t*>(text->constData());
        for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
            const QLatin1String name = kMethodNames[i];
            if (name.size() != n) continue;
            qsizetype k = 0;
            while (k < n && asciiUpper(chars[k]) == char16_t(name[k].unicode()))
                ++k;
            if (k == n) return SipMethod(i);
        }
        return std::nullopt;
    }
    const QString upper = text->toUpper();
    for (std::size_t i = 0; i < kMethodNames.size(); ++i)
        if (upper == kMethodNames[i]) return SipMethod(i);
    return std::nullopt;
}

QString SipMethodHelper::getName(SipMethod method) {
    const auto index = std::size_t(method);
    if (index >= kMethodNames.size()) return {};
    return QString(kMethodNames[index]);
}

} // namespace calvoro::sip
