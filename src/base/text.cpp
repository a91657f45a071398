/*
 * Checks, decodes, escapes and hashes text, working on its bytes. isValidUtf8 is the gate for both
 * decoders: QString::fromUtf8 sees only bytes it has accepted, so malformed input is never
 * silently replaced. The decoders differ on failure: decodeUtf8Strict gives no value,
 * percentDecodeUtf8 gives its input back. The functions share no state.
 */
#include "base/text.h"

#include <QCryptographicHash>

namespace calvoro {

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
        // The whole sequence must lie inside the buffer: E2 as the last byte gives 1 <= 2 and is
        // refused before p[i + 1] is read.
        if (size - i <= extra) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Well-formed lead and continuation bits can still carry a forbidden value: E0 80 80 gives
        // 0 (overlong), ED A0 80 gives 0xD800 (a surrogate), F4 90 80 80 gives 0x110000.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<QString> decodeUtf8Strict(const char* data, qsizetype size) {
    if (!isValidUtf8(data, size)) return std::nullopt;
    return QString::fromUtf8(data, size);
}

QString printableForLog(const QByteArray& bytes, qsizetype maxBytes) {
    QString out;
    const qsizetype n = std::min(bytes.size(), maxBytes);
    out.reserve(n + 8);
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        // Doubled, so that a backslash followed by n in the input stays distinct from an escaped
        // line feed.
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            // Non-ASCII bytes are escaped one by one, valid UTF-8 or not: C3 A9 comes out as
            // \xc3\xa9.
            if (c < 0x20 || c == 0x7F || c >= 0x80)
                out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
            else
                out += QLatin1Char(char(c));
        }
    }
    // The limit counts input bytes; escapes can make the output up to four times as long.
    if (bytes.size() > maxBytes) out += QLatin1String("...");
    return out;
}

QString calculateMD5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString percentDecodeUtf8(const QString& text) {
    const qsizetype firstEscape = text.indexOf(QLatin1Char('%'));
    if (firstEscape < 0) return text;

    // Bytes are gathered first and decoded at the end, because one character can span several
    // escapes: %C3%A9 is a single two-byte character.
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i].unicode();
        if (c == u'%') {
            if (i + 2 >= n) return text;
            const int hi = hexValue(in[i + 1].unicode());
            const int lo = hexValue(in[i + 2].unicode());
            if (hi < 0 || lo < 0) return text;
            bytes.append(char((hi << 4) | lo));
            i += 2;
        } else if (c < 0x80) {
            bytes.append(char(c));
        } else {
            // Unescaped non-ASCII characters stand for their own UTF-8 bytes.
            uint cp = c;
            if (QChar::isHighSurrogate(c)) {
                if (i + 1 >= n || !QChar::isLowSurrogate(in[i + 1].unicode())) return text;
                cp = QChar::surrogateToUcs4(c, in[i + 1].unicode());
                ++i;
            } else if (QChar::isLowSurrogate(c)) {
                return text;
            }
            // The shortest form is chosen by value, as isValidUtf8 demands: U+20AC becomes E2 82
            // AC.
            if (cp < 0x800) {
                bytes.append(char(0xC0 | (cp >> 6)));
                bytes.append(char(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                bytes.append(char(0xE0 | (cp >> 12)));
                bytes.append(char(0x80 | ((cp >> 6) & 0x3F)));
                bytes.append(char(0x80 | (cp & 0x3F)));
            } else {
                bytes.append(char(0xF0 | (cp >> 18)));
                bytes.append(char(0x80 | ((cp >> 12) & 0x3F)));
                bytes.append(char(0x80 | ((cp >> 6) & 0x3F)));
                bytes.append(char(0x80 | (cp & 0x3F)));
            }
        }
    }
    // Escapes with good digits can still spell bad UTF-8, such as a lone %FF; then nothing is
    // decoded.
    if (!isValidUtf8(bytes)) return text;
    return QString::fromUtf8(bytes);
}

} // namespace calvoro
