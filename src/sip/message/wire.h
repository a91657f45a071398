#pragma once

#include "sip/grammar/sip_method.h"

#include <QByteArrayView>
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <optional>

// The pieces of SIP wire text that more than one writer or reader of the stack needs,
// so that each has one rule: a header value kept on its line, the Supported option
// tags, and the Content-Length of a message head.
namespace calvoro::sip {

// ---- writing

// Whether a character would end or cut a header line: CR, LF or NUL.
inline bool breaksHeaderLine(char16_t c) {
    return c == u'\r' || c == u'\n' || c == u'\0';
}

// Appends a header value so that it stays on its line: every CR, LF and NUL becomes a
// blank (a folded value read off the wire, CR LF and white space, turns into plain
// white space). A receiver that took a bare CR or LF for a line end would otherwise
// read a header the value smuggled in.
void appendHeaderValue(QString& out, QStringView value);

// "Name: value" and CR LF, the value written by appendHeaderValue.
void appendHeaderLine(QString& out, QLatin1String name, QStringView value);

// The Supported value of what the agent writes: `reply` for a response to a request
// of that method (none for a method the stack does not know), else for a request of
// it. `gruu` tells that the agent's Contact carries a GRUU, `body` that the message
// carries one.
//   request INVITE     timer,[gruu,]ice,replaces,outbound
//   request REGISTER   path,gruu,outbound
//   request UPDATE     timer,ice,outbound
//   reply to INVITE    timer,[gruu,]ice,replaces,outbound
//   reply to UPDATE    timer,ice,replaces,outbound (without a body: timer,replaces,outbound)
//   anything else      outbound
enum class SupportedFor { Request, Reply };
QString supportedOptionTags(SupportedFor what, std::optional<SipMethod> method, bool gruu, bool body);

// ---- reading

// The blanks of a header line: space and tab (RFC 3261's WSP).
inline bool isWsp(char c) {
    return c == ' ' || c == '\t';
}
// The bytes without the blanks and tabs around them.
QByteArrayView trimmedWsp(QByteArrayView bytes);

// What the Content-Length lines of one message head say (RFC 3261 sections 7.5,
// 18.3 and 20.14), read by the TCP framer and by the parser alike. A value is
// 1*DIGIT, blanks and tabs around it allowed; the compact form "l" is the same header.
// A repeated header with the same value is that value; two different values make the
// message malformed: there is no telling where its body ends.
class ContentLength {
public:
    enum class Status {
        Absent,      // no Content-Length line
        Bytes,       // bytes() is the length
        TooLarge,    // digits only, but more than a qint64 holds: no body is that long
        Invalid,     // a value that is not 1*DIGIT (empty, negative, "5x", ...)
        Conflicting, // two lines with different values
    };

    // Reads one more Content-Length line's value, in the order of the head. Once
    // invalid or conflicting it stays so.
    void read(QByteArrayView value);

    Status status() const { return _status; }
    // The length for Bytes; 0 otherwise.
    qint64 bytes() const { return _status == Status::Bytes ? _bytes : 0; }
    // Absent or Bytes: the head says where its body ends.
    bool frames() const { return _status == Status::Absent || _status == Status::Bytes; }
    // The first value that was invalid or too large, cut to 32 bytes, for a log line.
    const QByteArray& badValue() const { return _badValue; }

    // Whether a header name (as written, trimmed) is Content-Length or its compact form.
    static bool isName(QByteArrayView name);

private:
    Status _status = Status::Absent;
    qint64 _bytes = 0;
    QByteArray _badValue;
};

} // namespace calvoro::sip
