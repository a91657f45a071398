#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace calvoro::sip {

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF). QString::fromUtf8 would silently substitute U+FFFD instead.
bool isValidUtf8(const char* data, qsizetype size);
inline bool isValidUtf8(const QByteArray& bytes) { return isValidUtf8(bytes.constData(), bytes.size()); }

// The text of well-formed UTF-8 bytes; none when they are not well-formed.
std::optional<QString> decodeUtf8Strict(const char* data, qsizetype size);
inline std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
    return decodeUtf8Strict(bytes.constData(), bytes.size());
}

// Text for a log line: control bytes escaped (\r, \n, \t, \xNN), cut to maxBytes
// bytes with "..." appended when longer, so remote text cannot forge log lines.
QString printableForLog(const QByteArray& bytes, qsizetype maxBytes = 200);

} // namespace calvoro::sip
