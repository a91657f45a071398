#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace calvoro::sip {

class URI;
class Value;

// The SIP methods the stack knows, in this order (the order is the wire writer's index).
enum class SipMethod { ACK, BYE, CANCEL, GET, INFO, INVITE, MESSAGE, NOTIFY, OPTIONS, REGISTER, REFER, UPDATE, SUBSCRIBE };

struct SipMethodHelper {
    // The method whose name equals the text upper-cased; none for none or an unknown name.
    static std::optional<SipMethod> fromString(const std::optional<QString>& text);
    // The method's upper-case name ("REGISTER").
    static QString getName(SipMethod method);
};

// The canonical form of a header name: "call_id" -> "Call-ID", "cseq" -> "CSeq",
// "x--y" -> "X--Y". Idempotent, never fails.
QString headerize(const QString& name);

// Percent-decodes text as UTF-8; returns the text unchanged when an escape is broken
// or the decoded bytes are not valid UTF-8.
QString decodeURIComponent(const QString& text);

// The user part of a SIP URI escaped for writing (decoded first, so never escaped twice).
QString escapeUser(const QString& user);

// A URI for a call or transfer target: "alice", "sip:alice@host", "+33 1 23" or
// "tel:01.23.45" with the given domain (host, port, parameters and headers of the
// agent's URI) when the target names none. Telephone numbers lose their visual
// separators ("-", ".", "(", ")"). None for none, for a bare user without a domain,
// and for anything that does not make a SIP URI.
std::shared_ptr<URI> normalizeTarget(const std::optional<QString>& target,
                                     const std::optional<QString>& domain = std::nullopt);

// True for an integer, for a real that is not NaN, and for a text that is a decimal
// number ("90", "-1.5e3", " 90 "); false for none, NaN and other texts. Any other
// kind of value is a caller's mistake: TypeError.
bool isDecimal(const Value& value);

// Whole-text matches of ^100$, ^1[0-9]{2}$ and ^2[0-9]{2}$ on a status code's text.
bool test100(QStringView text);
bool test1XX(QStringView text);
bool test2XX(QStringView text);
// The same for a status code held as a number.
inline bool test100(int code) { return code == 100; }
inline bool test1XX(int code) { return code >= 100 && code <= 199; }
inline bool test2XX(int code) { return code >= 200 && code <= 299; }

// The number of bytes of the text's UTF-8 form: what Content-Length counts.
qsizetype str_utf8_length(const QString& text);

// A new list with the same elements (a shallow copy): Value lists are shared by
// reference, so a caller that will change a list it was handed copies it first.
// None gives a new empty list; any other kind is a TypeError. (Qt and std
// containers copy by value already and need no such helper.)
Value cloneArray(const Value& list);

// MD5 of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
QString calculateMD5(const QString& text);

// Random values, all from the system's cryptographic source: branches, tags,
// Call-IDs and client nonces must not be guessable.
// Uniform in 0 .. 2147483646 (below 2^31 - 1).
qint32 randomInt31();
// Uniform in [0, 1).
double randomDouble();
// length characters drawn uniformly from a-z and 0-9; empty for length <= 0.
QString createRandomToken(int length);
// A From/To tag: createRandomToken(10).
QString newTag();
// A random version-4 UUID, lower case, 8-4-4-4-12 hexadecimal digits.
QString newUUID();

} // namespace calvoro::sip
