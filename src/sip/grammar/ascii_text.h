#pragma once

#include <QString>

#include <cstdint>
#include <cstring>

// Shortcuts for the text the grammar meets nearly always: ASCII.
namespace calvoro::sip {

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

} // namespace calvoro::sip
