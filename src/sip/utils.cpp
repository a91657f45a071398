#include "sip/utils.h"

#include "sip/exceptions.h"
#include "sip/grammar/uri.h"
#include "sip/grammar/value.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLatin1String>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <array>
#include <cmath>

namespace calvoro::sip {

namespace {

constexpr std::array<QLatin1String, 13> kMethodNames = {
    QLatin1String("ACK"),       QLatin1String("BYE"),      QLatin1String("CANCEL"),  QLatin1String("GET"),
    QLatin1String("INFO"),      QLatin1String("INVITE"),   QLatin1String("MESSAGE"), QLatin1String("NOTIFY"),
    QLatin1String("OPTIONS"),   QLatin1String("REGISTER"), QLatin1String("REFER"),   QLatin1String("UPDATE"),
    QLatin1String("SUBSCRIBE"),
};

bool isAscii(QStringView text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

char16_t asciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
char16_t asciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// The three names whose canonical spelling is not the plain per-part capitalisation.
QString fixedSpelling(const QString& name) {
    switch (name.size()) {
    case 4:
        if (name == QLatin1String("Cseq")) return QStringLiteral("CSeq");
        break;
    case 7:
        if (name == QLatin1String("Call-Id")) return QStringLiteral("Call-ID");
        break;
    case 16:
        if (name == QLatin1String("Www-Authenticate")) return QStringLiteral("WWW-Authenticate");
        break;
    }
    return name;
}

bool isFixedSpelling(const QString& name) {
    switch (name.size()) {
    case 4:
        return name == QLatin1String("CSeq");
    case 7:
        return name == QLatin1String("Call-ID");
    case 16:
        return name == QLatin1String("WWW-Authenticate");
    }
    return false;
}

// Non-ASCII names never occur on the wire; they still get a result that is stable
// under a second pass, which is why the simple one-to-one case mappings are used
// ("ß" would otherwise grow into "SS" and change again on the next call).
QString headerizeUnicode(const QString& name) {
    const QList<uint> points = name.toUcs4();
    QString out;
    out.reserve(name.size());
    bool partStart = true;
    for (uint cp : points) {
        if (cp == '_') cp = '-';
        if (cp == '-') {
            out.append(QLatin1Char('-'));
            partStart = true;
            continue;
        }
        uint mapped = QChar::toLower(cp);
        if (partStart) mapped = QChar::toUpper(mapped);
        partStart = false;
        if (QChar::requiresSurrogates(mapped)) {
            out.append(QChar(QChar::highSurrogate(mapped)));
            out.append(QChar(QChar::lowSurrogate(mapped)));
        } else {
            out.append(QChar(char16_t(mapped)));
        }
    }
    return fixedSpelling(out);
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence. QString::fromUtf8 would silently substitute U+FFFD instead.
bool isValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0)
                lo = 0xA0; // overlong
            else if (b == 0xED)
                hi = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0)
                lo = 0x90; // overlong
            else if (b == 0xF4)
                hi = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        if (i + extra >= n) // truncated sequence
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (int k = 2; k <= extra; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += extra + 1;
    }
    return true;
}

// Characters of a user part that are written as they are.
bool isUserSafe(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    switch (c) {
    case u'-':
    case u'_':
    case u'.':
    case u'!':
    case u'~':
    case u'*':
    case u'\'':
    case u'(':
    case u')':
    // Escaped by the general rule but turned back afterwards, so never escaped at all.
    case u':':
    case u'+':
    case u'?':
    case u'/':
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<SipMethod> SipMethodHelper::fromString(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Case-insensitive comparison equals comparing the upper-cased text for ASCII;
    // other texts are upper-cased first, since a non-ASCII letter may upper-case to ASCII.
    if (isAscii(*text)) {
        for (std::size_t i = 0; i < kMethodNames.size(); ++i)
            if (text->compare(kMethodNames[i], Qt::CaseInsensitive) == 0) return SipMethod(i);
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

QString headerize(const QString& name) {
    if (isFixedSpelling(name)) return name;
    const qsizetype n = name.size();
    const QChar* in = name.constData();

    // One pass over an ASCII name: find the first character that changes, and
    // only then allocate. An already canonical name comes back shared.
    bool partStart = true;
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = in[i].unicode();
        if (c >= 0x80) return headerizeUnicode(name);
        const char16_t want = c == u'_' ? u'-' : (partStart ? asciiUpper(c) : asciiLower(c));
        if (want != c) break;
        partStart = want == u'-';
    }
    if (i == n) return fixedSpelling(name);

    QString out(n, Qt::Uninitialized);
    QChar* o = out.data();
    for (qsizetype k = 0; k < i; ++k)
        o[k] = in[k];
    for (; i < n; ++i) {
        const char16_t c = in[i].unicode();
        if (c >= 0x80) return headerizeUnicode(name);
        const char16_t want = c == u'_' ? u'-' : (partStart ? asciiUpper(c) : asciiLower(c));
        o[i] = QChar(want);
        partStart = want == u'-';
    }
    return fixedSpelling(out);
}

QString decodeURIComponent(const QString& text) {
    const qsizetype firstEscape = text.indexOf(QLatin1Char('%'));
    if (firstEscape < 0) return text;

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
    if (!isValidUtf8(bytes)) return text;
    return QString::fromUtf8(bytes);
}

QString escapeUser(const QString& user) {
    // Most users ("alice", "+4930123") need neither decoding nor escaping.
    bool plain = true;
    for (QChar c : user) {
        if (!isUserSafe(c.unicode())) {
            plain = false;
            break;
        }
    }
    if (plain) return user;

    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = decodeURIComponent(user).toUtf8();
    QString out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80 && isUserSafe(b)) {
            out.append(QLatin1Char(char(b)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(kHex[b >> 4]));
            out.append(QLatin1Char(kHex[b & 0x0F]));
        }
    }
    return out;
}

namespace {

bool isAsciiDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// A leading "sip:", "sips:" or "tel:" in any case.
qsizetype schemePrefixLength(const QString& user) {
    for (QLatin1String scheme : {QLatin1String("sip:"), QLatin1String("sips:"), QLatin1String("tel:")})
        if (user.startsWith(scheme, Qt::CaseInsensitive)) return scheme.size();
    return 0;
}

// ^[-.()]*\+?[0-9\-.()]+$: a telephone number written with visual separators.
bool isVisualPhoneNumber(const QString& user) {
    static const QRegularExpression pattern(QStringLiteral("^[-.()]*\\+?[0-9\\-.()]+$"));
    return pattern.match(user).hasMatch();
}

bool isThreeDigitCode(QStringView text, char16_t first, bool exactHundred) {
    if (text.size() != 3 || text[0].unicode() != first) return false;
    if (exactHundred) return text[1] == u'0' && text[2] == u'0';
    return isAsciiDigit(text[1]) && isAsciiDigit(text[2]);
}

} // namespace

std::shared_ptr<URI> normalizeTarget(const std::optional<QString>& target,
                                     const std::optional<QString>& domain) {
    if (!target) return nullptr;
    const QStringList pieces = target->split(QLatin1Char('@'));
    QString user;
    QString host;
    if (pieces.size() == 1) {
        if (!domain) return nullptr;
        user = *target;
        host = *domain;
    } else {
        // "a@b@host": the host is the last piece, the rest is the user.
        host = pieces.last();
        user = pieces.mid(0, pieces.size() - 1).join(QLatin1Char('@'));
    }
    user.remove(0, schemePrefixLength(user));
    if (isVisualPhoneNumber(user)) {
        user.remove(QLatin1Char('-'));
        user.remove(QLatin1Char('.'));
        user.remove(QLatin1Char('('));
        user.remove(QLatin1Char(')'));
    }
    return URI::parse(QStringLiteral("sip:") + escapeUser(user) + QLatin1Char('@') + host);
}

bool isDecimal(const Value& value) {
    if (value.isNone()) return false;
    if (value.isInt()) return true;
    if (value.isDouble()) return !std::isnan(value.toDouble());
    if (value.isText()) {
        // A decimal literal only: QString::toDouble would also take "nan" and "inf".
        static const QRegularExpression pattern(
            QStringLiteral("^\\s*[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\s*$"));
        return pattern.match(value.text()).hasMatch();
    }
    throw TypeError(QStringLiteral("isDecimal: not a number or a text: ") + value.debugString());
}

bool test100(QStringView text) {
    return isThreeDigitCode(text, u'1', true);
}

bool test1XX(QStringView text) {
    return isThreeDigitCode(text, u'1', false);
}

bool test2XX(QStringView text) {
    return isThreeDigitCode(text, u'2', false);
}

qsizetype str_utf8_length(const QString& text) {
    // Counted on the very encoding the writer uses, so Content-Length always matches
    // the bytes sent (a lone surrogate included).
    return text.toUtf8().size();
}

Value cloneArray(const Value& list) {
    if (list.isNone()) return Value(ValueList{});
    if (!list.isList()) throw TypeError(QStringLiteral("cloneArray: not a list: ") + list.debugString());
    return Value(ValueList(list.list()));
}

QString calculateMD5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

qint32 randomInt31() {
    // 31 random bits, drawing again on the one value out of range: exactly uniform
    // (QRandomGenerator::bounded scales without rejecting, which is slightly biased).
    for (;;) {
        const quint32 bits = QRandomGenerator::system()->generate() >> 1;
        if (bits < 2147483647u) return qint32(bits);
    }
}

double randomDouble() {
    return QRandomGenerator::system()->generateDouble();
}

QString createRandomToken(int length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kSize = sizeof kAlphabet - 1;
    // The largest multiple of 36 that fits a byte: bytes at or above it are
    // rejected, so every character is exactly equally likely.
    constexpr unsigned kLimit = 256 - 256 % kSize;
    QString out;
    if (length <= 0) return out;
    out.reserve(length);
    QRandomGenerator* source = QRandomGenerator::system();
    while (out.size() < length) {
        quint32 word = source->generate();
        for (int i = 0; i < 4 && out.size() < length; ++i, word >>= 8) {
            const unsigned byte = word & 0xFF;
            if (byte < kLimit) out.append(QLatin1Char(kAlphabet[byte % kSize]));
        }
    }
    return out;
}

QString newTag() {
    return createRandomToken(10);
}

QString newUUID() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

} // namespace calvoro::sip
