#include "sip/message/message_utils.h"

#include "base/text.h"

namespace calvoro::sip {

namespace {

bool isThreeDigitCode(QStringView text, char16_t first, bool exactHundred) {
    if (text.size() != 3 || text[0].unicode() != first) return false;
    if (exactHundred) return text[1] == u'0' && text[2] == u'0';
    return isAsciiDigit(text[1].unicode()) && isAsciiDigit(text[2].unicode());
}

} // namespace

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

} // namespace calvoro::sip
