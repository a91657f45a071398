/*
 * Builds header lines and Supported values on the writing side, and trims and judges
 * Content-Length values on the reading side. The writers append to the caller's string, and
 * appendHeaderLine sends its value through the line-break filter but takes the name as it is.
 * ContentLength gathers state over successive read calls, so one object must serve one message
 * head.
 */
#include "sip/message/wire.h"

#include <limits>

namespace calvoro::sip {

// ---- writing

void appendHeaderValue(QString& out, QStringView value) {
    // Copies whole runs between breaking characters, with from marking the start of the pending
    // run. For "a\r\nb" it appends "a" and a blank, then an empty run and a blank, and the tail
    // adds "b", giving "a", two blanks and "b".
    qsizetype from = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (breaksHeaderLine(value[i].unicode())) {
            out.append(value.mid(from, i - from));
            out.append(QLatin1Char(' '));
            from = i + 1;
        }
    }
    out.append(value.mid(from));
}

void appendHeaderLine(QString& out, QLatin1String name, QStringView value) {
    out.append(name);
    out.append(QLatin1String(": "));
    appendHeaderValue(out, value);
    out.append(QLatin1String("\r\n"));
}

QString supportedOptionTags(SupportedFor what, std::optional<SipMethod> method, bool gruu, bool body) {
    const bool request = what == SupportedFor::Request;
    // An empty method compares unequal to every SipMethod, so only "outbound" remains for it.
    const bool invite = method == SipMethod::INVITE;
    const bool update = method == SipMethod::UPDATE;
    const bool registration = request && method == SipMethod::REGISTER;
    // The tags in the order they are written, each with the messages that carry it.
    const struct {
        const char* tag;
        bool carried;
    } tags[] = {
        {"path", registration},
        {"timer", invite || update},
        {"gruu", (invite && gruu) || registration},
        {"ice", invite || (update && (request || body))},
        {"replaces", invite || (update && !request)},
        {"outbound", true},
    };
    QString out;
    for (const auto& t : tags) {
        if (!t.carried) continue;
        if (!out.isEmpty()) out.append(QLatin1Char(','));
        out.append(QLatin1String(t.tag));
    }
    return out;
}

// ---- reading

QByteArrayView trimmedWsp(QByteArrayView v) {
    while (!v.isEmpty() && isWsp(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isWsp(v.back()))
        v.chop(1);
    return v;
}

void ContentLength::read(QByteArrayView raw) {
    if (_status == Status::Invalid || _status == Status::Conflicting) return;
    const QByteArrayView value = trimmedWsp(raw);

    bool digits = !value.isEmpty();
    qint64 n = 0;
    bool overflow = false;
    for (char c : value) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined: 9223372036854775807
        // still fits, 9223372036854775808 does not. The loop runs on after an overflow so that a
        // later non-digit still yields Invalid.
        if (n > (std::numeric_limits<qint64>::max() - digit) / 10) overflow = true;
        if (!overflow) n = n * 10 + digit;
    }
    const Status status = !digits ? Status::Invalid : overflow ? Status::TooLarge : Status::Bytes;

    // Copies the bytes, since value only views the caller's buffer.
    if (status != Status::Bytes && _badValue.isEmpty())
        _badValue = value.first(qMin<qsizetype>(value.size(), 32)).toByteArray();
    if (status == Status::Invalid) {
        _status = Status::Invalid;
        return;
    }
    if (_status == Status::Absent) {
        _status = status;
        _bytes = n;
        return;
    }
    // A repeated line: the same length again is harmless, any other is a conflict. Two
    // values too large to read are never known to be the same.
    if (status != Status::Bytes || _status != Status::Bytes || n != _bytes) _status = Status::Conflicting;
}

bool ContentLength::isName(QByteArrayView name) {
    return name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
           name.compare("l", Qt::CaseInsensitive) == 0;
}

} // namespace calvoro::sip
