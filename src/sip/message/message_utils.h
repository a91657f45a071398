#pragma once

#include <QString>
#include <QStringView>

namespace calvoro::sip {

// Whole-text matches of ^100$, ^1[0-9]{2}$ and ^2[0-9]{2}$ on a status code's text.
bool test100(QStringView text);
bool test1XX(QStringView text);
bool test2XX(QStringView text);
// The same for a status code held as a number.
inline bool test100(int code) {
    return code == 100;
}
inline bool test1XX(int code) {
    return code >= 100 && code <= 199;
}
inline bool test2XX(int code) {
    return code >= 200 && code <= 299;
}

// The number of bytes of the text's UTF-8 form: what Content-Length counts.
qsizetype str_utf8_length(const QString& text);

} // namespace calvoro::sip
