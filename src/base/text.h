#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <optional>

// The text helpers the whole program shares: strict UTF-8, ASCII classes and case,
// hexadecimal digits. Wire text is nearly always ASCII, so these take fast paths.
namespace calvoro {

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF). QString::fromUtf8 would silently substitute U+FFFD instead.
bool isValidUtf8(const char* data, qsizetype size);
inline bool isValidUtf8(const QByteArray& bytes) {
    return isValidUtf8(bytes.constData(), bytes.size());
}

// The text of well-formed UTF-8 bytes; none when they are not well-formed.
std::optional<QString> decodeUtf8Strict(const char* data, qsizetype size);
inline std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
    return decodeUtf8Strict(bytes.constData(), bytes.size());
}

// Text for a log line: control bytes escaped (\r, \n, \t, \xNN), cut to maxBytes
// bytes with "..." appended when longer, so remote text cannot forge log lines.
QString printableForLog(const QByteArray& bytes, qsizetype maxBytes = 200);

// Whether the bytes are all ASCII; eight at a time.
inline bool isAscii(const char* data, qint64 size) {
    std::uint64_t high = 0;
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        high |= word;
    }
    for (; i < size; ++i)
        high |= static_cast<unsigned char>(data[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

// text.toLower(), without its scan and call for the usual case of a text that is
// ASCII with no capital letter: that text is given back as it is (shared).
inline QString lowerCased(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= u'A' && u <= u'Z')) return text.toLower();
    }
    return text;
}

// Whether every character of the text is ASCII.
inline bool isAscii(QStringView text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

inline char16_t asciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
inline char16_t asciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

inline bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The value of a hexadecimal digit, -1 for any other character.
inline int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Percent-decodes text as UTF-8; returns the text unchanged when an escape is broken
// or the decoded bytes are not valid UTF-8.
QString percentDecodeUtf8(const QString& text);

// MD5 of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
QString calculateMD5(const QString& text);

QString calculateMD5(const QString& text);

} // namespace calvoro
