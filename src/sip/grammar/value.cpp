/*
 * Writes Value variants as text, compares them, and offers small helpers for code that handles
 * them. toText gives the plain form and hands lists, maps and parsed data to debugString, which
 * walks the value recursively through appendDebug; both print reals with formatDouble, so a number
 * looks alike in either form. Equality is structural for lists and maps, and numbersEqual settles
 * an integer against a real. The visitors pick their branch from the held type at compile time,
 * and the values passed in are left unchanged.
 */
#include "sip/grammar/value.h"

#include "base/errors.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace calvoro::sip {

namespace {

// The shortest decimal text that reads back as the same double, laid out the way
// script runtimes print numbers: plain digits for magnitudes from 1e-7 up to 1e21
// ("0.5", "1", "1500"), exponent form outside that range ("1e+21", "1.5e-9").
QString formatDouble(double d) {
    if (std::isnan(d)) return QStringLiteral("NaN");
    if (std::isinf(d)) return d < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // A real number always shows a fraction in plain notation ("q=0" reads back as
    // 0.0), so that it stays apart from an integer in the texts the stack writes.
    if (d == 0) return QStringLiteral("0.0");

    // The shortest form needs at most 17 significant digits plus point and exponent, so 64 bytes
    // suffice and res.ec is not checked. fabs drops the sign, which is put back before the digits
    // below.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string_view sci(buf, std::size_t(res.ptr - buf));
    // sci is "D[.DDD]e[+-]XX": collect the significant digits and the exponent.
    const std::size_t ePos = sci.find('e');
    std::string digits;
    digits.reserve(ePos);
    for (std::size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    // The view is not null-terminated, so atoi reads a temporary string copy. It accepts the sign
    // and leading zero of exponents such as "+03" and "-09".
    const int exp10 = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
    // For 1500, sci is "1.5e+03", which gives digits "15", k = 2, exp10 = 3 and n = 4.
    const int k = int(digits.size());
    const int n = exp10 + 1; // position of the decimal point relative to the digits

    std::string out;
    if (d < 0) out.push_back('-');
    // A whole number: zeros fill the gap between the last digit and the point, so 1500 becomes
    // "15", "00" and ".0", that is "1500.0".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 15.25 has digits "1525" and n = 2, so two digits go
        // before it and the rest after.
        out.append(digits, 0, std::size_t(n));
        out.push_back('.');
        out.append(digits, std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // Below one, -n zeros follow the point: 0.05 has digits "5" and n = -1, which gives "0.",
        // "0" and "5".
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        // Exponent form: 1e21 has n = 22 and gives "1e+21". A single digit gets no point, and the
        // exponent is n - 1 without zero padding.
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Appends to out and calls itself for list elements and map values, so the stack depth follows the
// nesting. The pointer constructors of Value turn null into none, which is why the branches
// dereference without a check; a moved-from Value keeps its kind with an empty pointer and must
// not be passed in.
void appendDebug(QString& out, const Value& v) {
    std::visit(
        [&out](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.append(QLatin1String("none"));
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(x ? QLatin1String("true") : QLatin1String("false"));
            } else if constexpr (std::is_same_v<T, qint64>) {
                out.append(QString::number(x));
            } else if constexpr (std::is_same_v<T, double>) {
                out.append(formatDouble(x));
            } else if constexpr (std::is_same_v<T, QString>) {
                appendJsonQuoted(out, x);
            } else if constexpr (std::is_same_v<T, Value::SharedText>) {
                // Prints exactly like an owned text, so the debug form does not tell the two kinds
                // apart.
                appendJsonQuoted(out, *x.text);
            } else if constexpr (std::is_same_v<T, Value::List>) {
                out.append(QLatin1Char('['));
                bool first = true;
                for (const Value& e : *x) {
                    if (!first) out.append(QLatin1String(", "));
                    first = false;
                    appendDebug(out, e);
                }
                out.append(QLatin1Char(']'));
            } else if constexpr (std::is_same_v<T, Value::Map>) {
                out.append(QLatin1Char('{'));
                bool first = true;
                for (const auto& [key, e] : *x) {
                    if (!first) out.append(QLatin1String(", "));
                    first = false;
                    appendJsonQuoted(out, key);
                    out.append(QLatin1String(": "));
                    appendDebug(out, e);
                }
                out.append(QLatin1Char('}'));
            } else if constexpr (std::is_same_v<T, std::shared_ptr<URI>>) {
                out.append(QLatin1String("URI("));
                out.append(x->toString());
                out.append(QLatin1Char(')'));
            } else if constexpr (std::is_same_v<T, std::shared_ptr<NameAddrHeader>>) {
                out.append(QLatin1String("NameAddrHeader("));
                out.append(x->toString());
                out.append(QLatin1Char(')'));
            } else {
                // Stops the build if a new kind is added to Storage without a branch here, instead
                // of printing it as ParsedData.
                static_assert(std::is_same_v<T, std::shared_ptr<ParsedData>>);
                out.append(QLatin1String("ParsedData"));
            }
        },
        v.storage());
}

// The real is converted to an integer, not the reverse, because large integers would be rounded:
// 9007199254740993 as a double is 9007199254740992.0 and would falsely match it.
bool numbersEqual(qint64 i, double d) {
    // Exact: a double equals an integer only when it is that integer.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    // The range test above must come first, since casting an out-of-range double is undefined. The
    // upper bound 2^63 is excluded because it is one past the largest qint64; the lower bound
    // -2^63 fits exactly.
    return qint64(d) == i;
}

} // namespace

QString Value::toText() const {
    return std::visit(
        [this](const auto& x) -> QString {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return QString();
            } else if constexpr (std::is_same_v<T, bool>) {
                return x ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<T, qint64>) {
                return QString::number(x);
            } else if constexpr (std::is_same_v<T, double>) {
                return formatDouble(x);
            } else if constexpr (std::is_same_v<T, QString>) {
                return x;
            } else if constexpr (std::is_same_v<T, SharedText>) {
                return *x.text;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<URI>> ||
                                 std::is_same_v<T, std::shared_ptr<NameAddrHeader>>) {
                return x->toString();
            } else {
                // Lists, maps and parsed data end up here, so texts inside a container are quoted:
                // a list of a and 1 gives ["a", 1].
                return debugString();
            }
        },
        _v);
}

QString Value::debugString() const {
    QString out;
    appendDebug(out, *this);
    return out;
}

// The cross-kind cases must run before the index check, which would otherwise report 1 and 1.0, or
// a shared and an owned text, as unequal. A boolean has no such case, so true never equals 1.
bool Value::operator==(const Value& other) const {
    // Integers and reals compare by numeric value, as the grammar's numbers do.
    if (isInt() && other.isDouble()) return numbersEqual(toInt(), other.toDouble());
    if (isDouble() && other.isInt()) return numbersEqual(other.toInt(), toDouble());
    // A shared text and an owned one are both texts.
    if (isText() && other.isText()) return text() == other.text();
    if (_v.index() != other._v.index()) return false;
    // Both sides hold the same alternative from here on, so std::get cannot throw.
    return std::visit(
        [&other](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(other._v);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, List>) {
                // The same container is equal to itself without a walk, even if it holds a NaN
                // that would fail an element comparison.
                if (x == y) return true;
                if (x->size() != y->size()) return false;
                for (std::size_t i = 0; i < x->size(); ++i)
                    if (!((*x)[i] == (*y)[i])) return false;
                return true;
            } else if constexpr (std::is_same_v<T, Map>) {
                // Same keys with equal values; the insertion order does not matter.
                if (x == y) return true;
                // With equal sizes and unique keys, finding every key of x in y is enough; y needs
                // no second pass.
                if (x->size() != y->size()) return false;
                for (const auto& [key, value] : *x) {
                    const Value* theirs = y->get(key);
                    if (!theirs || !(value == *theirs)) return false;
                }
                return true;
            } else {
                // Scalars by value (NaN unequal to itself), objects by identity.
                return x == y;
            }
        },
        _v);
}

// Works on UTF-16 units, so both halves of a surrogate pair pass through unchanged and in order.
void appendJsonQuoted(QString& out, const QString& text) {
    out.append(QLatin1Char('"'));
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        case u'\b':
            out.append(QLatin1String("\\b"));
            break;
        case u'\f':
            out.append(QLatin1String("\\f"));
            break;
        default:
            if (c.unicode() < 0x20)
                out.append(QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')));
            else
                out.append(c);
        }
    }
    out.append(QLatin1Char('"'));
}

// None is answered with false before the kind checks, so an absent value can be tested without an
// exception; a boolean or a container reaches the throw.
bool isDecimal(const Value& value) {
    if (value.isNone()) return false;
    if (value.isInt()) return true;
    // The infinities count as decimal here, although the texts "inf" and "Infinity" do not.
    if (value.isDouble()) return !std::isnan(value.toDouble());
    if (value.isText()) {
        // A decimal literal only: QString::toDouble would also take "nan" and "inf".
        static const QRegularExpression pattern(
            QStringLiteral("^\\s*[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\s*$"));
        // The pattern takes "1." and ".5" but refuses "." and "+", since at least one digit is
        // required.
        return pattern.match(value.text()).hasMatch();
    }
    throw TypeError(QStringLiteral("isDecimal: not a number or a text: ") + value.debugString());
}

// Copies one level: inner lists and maps stay shared with the source. An empty result goes through
// Value's list constructor and is therefore the common empty list.
Value cloneArray(const Value& list) {
    if (list.isNone()) return Value(ValueList{});
    if (!list.isList()) throw TypeError(QStringLiteral("cloneArray: not a list: ") + list.debugString());
    return Value(ValueList(list.list()));
}

} // namespace calvoro::sip
