/*
 * Checks raw bytes for strict UTF-8, decodes them only once they pass, and renders arbitrary bytes
 * as plain ASCII for logs. The log path does not depend on the check, so it also accepts malformed
 * input.
 */
#include "sip/utf8.h"

namespace calvoro::sip {

bool isValidUtf8(const char* data, qsizetype size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false; // continuation byte, overlong lead (C0, C1) or F5..FF
        }
        // A sequence needs extra + 1 bytes. E2 82 at the end has extra 2 and only 2 bytes left, so
        // it fails here, before the loop could read past the buffer.
        if (size - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone lets some bad forms through: E0 80 80 decodes to 0, ED A0 80 to
        // 0xD800 and F4 90 80 80 to 0x110000. Two-byte forms need no test, as lead C2 already
        // starts at 0x80.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<QString> decodeUtf8Strict(const char* data, qsizetype size) {
    if (!isValidUtf8(data, size))
        return std::nullopt;
    return QString::fromUtf8(data, size);
}

QString printableForLog(const QByteArray& bytes, qsizetype maxBytes) {
    QString out;
    const qsizetype n = std::min(bytes.size(), maxBytes);
    out.reserve(n + 8);
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        // Doubled so that a backslash followed by n in the input stays distinct from an escaped
        // newline.
        case '\\': out += QLatin1String("\\\\"); break;
        default:
            if (c < 0x20 || c == 0x7F || c >= 0x80)
                out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
            else
                out += QLatin1Char(char(c));
        }
    }
    if (bytes.size() > maxBytes)
        out += QLatin1String("...");
    return out;
}

} // namespace calvoro::sip
