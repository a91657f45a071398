/*
 * Turns JSON text into a sip::Value tree and back, and gives records typed access to the objects
 * in it. Parser descends recursively through the bytes and throws JsonTypeError at the first one
 * that does not fit, so no partial tree gets out. JsonReader wraps one object together with its
 * path; its getters go through requiredOf() or nullableOf(), which check the kind before a value
 * is converted. JsonWriter collects fields in a map, which appendJson() then writes out depth
 * first.
 */
#include "app/utils/json.h"

#include "base/log.h"
#include "base/text.h"

#include <cmath>
#include <limits>

namespace calvoro {

namespace {

// Deep enough for any record of the exchange; a deeper text is refused instead of
// taking the stack with it.
constexpr int kMaxDepth = 128;

// Error messages use this in place of the value itself, so that what a record holds stays out of
// them.
QString kindName(const sip::Value& value) {
    if (value.isNone()) return QStringLiteral("null");
    if (value.isBool()) return QStringLiteral("a boolean");
    if (value.isInt()) return QStringLiteral("an integer");
    if (value.isDouble()) return QStringLiteral("a real");
    if (value.isText()) return QStringLiteral("a text");
    if (value.isList()) return QStringLiteral("an array");
    if (value.isMap()) return QStringLiteral("an object");
    return QStringLiteral("another kind");
}

// A recursive descent parser over raw bytes. It keeps pointers into the caller's QByteArray, which
// must stay alive and unchanged until document() returns. Each parse method starts on the first
// byte of its value and leaves _p just behind the last.
class Parser {
public:
    explicit Parser(const QByteArray& text) : _p(text.constData()), _begin(_p), _end(_p + text.size()) {}

    sip::Value document() {
        skipBlanks();
        sip::Value value = parseValue(0);
        skipBlanks();
        // One value is the whole text: "1 2" parses the 1 and is refused here.
        if (_p != _end) fail(QStringLiteral("text after the value"));
        return value;
    }

private:
    // The offset is where _p stands at the call, counted in bytes from 0, so callers move _p only
    // past what they accept. As it never returns, callers need no return after it.
    [[noreturn]] void fail(const QString& what) const {
        throw JsonTypeError(QStringLiteral("JSON does not parse at byte %1: %2").arg(_p - _begin).arg(what));
    }

    void skipBlanks() {
        while (_p != _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
    }

    // Moves _p only when the whole literal matches; after "tru" the position is still at the "t".
    // What follows the literal is left to the caller, so "truex" fails on the "x" there.
    bool take(const char* literal) {
        const char* q = _p;
        for (const char* l = literal; *l; ++l, ++q)
            if (q == _end || *q != *l) return false;
        _p = q;
        return true;
    }

    sip::Value parseValue(int depth) {
        // The outermost value has depth 0, and each array or object adds one for its contents. A
        // value inside 128 containers is still read; one inside 129 is refused.
        if (depth > kMaxDepth) fail(QStringLiteral("nested too deeply"));
        if (_p == _end) fail(QStringLiteral("a value was expected"));
        switch (*_p) {
        case '{':
            return parseObject(depth);
        case '[':
            return parseArray(depth);
        case '"':
            return sip::Value(parseString());
        case 't':
            if (take("true")) return sip::Value(true);
            break;
        case 'f':
            if (take("false")) return sip::Value(false);
            break;
        case 'n':
            if (take("null")) return sip::Value();
            break;
        default:
            if (*_p == '-' || (*_p >= '0' && *_p <= '9')) return parseNumber();
        }
        // Reached by an unknown first byte and by a misspelt true, false or null.
        fail(QStringLiteral("a value was expected"));
    }

    sip::Value parseObject(int depth) {
        ++_p; // {
        sip::ValueMap map;
        skipBlanks();
        if (_p != _end && *_p == '}') {
            ++_p;
            return sip::Value(std::move(map));
        }
        // A comma leads back to the top, where a key is required, so a trailing comma as in
        // {"a":1,} is refused. The empty object had to be handled before the loop for the same
        // reason.
        while (true) {
            skipBlanks();
            if (_p == _end || *_p != '"') fail(QStringLiteral("a key was expected"));
            QString key = parseString();
            skipBlanks();
            if (_p == _end || *_p != ':') fail(QStringLiteral("':' was expected"));
            ++_p;
            skipBlanks();
            // The key is read completely before the value, because both parse calls move the same
            // _p.
            map.insert(key, parseValue(depth + 1));
            skipBlanks();
            if (_p != _end && *_p == ',') {
                ++_p;
                continue;
            }
            if (_p != _end && *_p == '}') {
                ++_p;
                return sip::Value(std::move(map));
            }
            fail(QStringLiteral("',' or '}' was expected"));
        }
    }

    sip::Value parseArray(int depth) {
        ++_p; // [
        sip::ValueList list;
        skipBlanks();
        if (_p != _end && *_p == ']') {
            ++_p;
            return sip::Value(std::move(list));
        }
        // After a comma another value must follow: in [1,] parseValue() meets the "]" and fails.
        while (true) {
            skipBlanks();
            list.push_back(parseValue(depth + 1));
            skipBlanks();
            if (_p != _end && *_p == ',') {
                ++_p;
                continue;
            }
            if (_p != _end && *_p == ']') {
                ++_p;
                return sip::Value(std::move(list));
            }
            fail(QStringLiteral("',' or ']' was expected"));
        }
    }

    int hex4() {
        if (_end - _p < 4) fail(QStringLiteral("four hex digits were expected"));
        int value = 0;
        for (int i = 0; i < 4; ++i, ++_p) {
            const char c = *_p;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                fail(QStringLiteral("four hex digits were expected"));
        }
        return value;
    }

    // Bytes are gathered and decoded only at the end, since a character beyond ASCII spans several
    // bytes and the loop sees one at a time.
    QString parseString() {
        ++_p;           // "
        QByteArray raw; // UTF-8 as written, escapes resolved
        while (true) {
            if (_p == _end) fail(QStringLiteral("the text is not closed"));
            // Unsigned matters: where char is signed, the bytes of UTF-8 characters beyond ASCII
            // would be negative and would fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                ++_p;
                break;
            }
            if (c < 0x20) fail(QStringLiteral("a control character in a text"));
            if (c != '\\') {
                raw.append(char(c));
                ++_p;
                continue;
            }
            ++_p;
            if (_p == _end) fail(QStringLiteral("the text is not closed"));
            // Steps past the escape letter, so that hex4() starts on the first digit.
            const char e = *_p++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                raw.append(e);
                break;
            case 'b':
                raw.append('\b');
                break;
            case 'f':
                raw.append('\f');
                break;
            case 'n':
                raw.append('\n');
                break;
            case 'r':
                raw.append('\r');
                break;
            case 't':
                raw.append('\t');
                break;
            case 'u': {
                char32_t code = char32_t(hex4());
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (!take("\\u")) fail(QStringLiteral("a lone surrogate"));
                    const char32_t low = char32_t(hex4());
                    if (low < 0xDC00 || low > 0xDFFF) fail(QStringLiteral("a lone surrogate"));
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    fail(QStringLiteral("a lone surrogate"));
                }
                // Converted to UTF-8 to match the bytes around it in raw.
                raw.append(QString::fromUcs4(&code, 1).toUtf8());
                break;
            }
            default:
                fail(QStringLiteral("an unknown escape"));
            }
        }
        // fromUtf8() would quietly put replacement characters in place of bad bytes, so they have
        // to be caught before it.
        if (!isValidUtf8(raw)) fail(QStringLiteral("a text that is not UTF-8"));
        return QString::fromUtf8(raw);
    }

    // Checks the JSON grammar by hand first, because Qt's conversions accept forms that JSON does
    // not, such as a leading "+".
    sip::Value parseNumber() {
        const char* start = _p;
        if (*_p == '-') ++_p;
        if (_p == _end) fail(QStringLiteral("a digit was expected"));
        // A leading zero stands alone. In "01" the number ends after the 0, and the caller then
        // fails on the 1.
        if (*_p == '0') {
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            while (_p != _end && *_p >= '0' && *_p <= '9')
                ++_p;
        } else {
            fail(QStringLiteral("a digit was expected"));
        }
        // The spelling decides the kind, not the value: "2" becomes an integer, "2.0" and "2e0"
        // become reals.
        bool real = false;
        if (_p != _end && *_p == '.') {
            real = true;
            ++_p;
            if (_p == _end || *_p < '0' || *_p > '9') fail(QStringLiteral("a digit was expected"));
            while (_p != _end && *_p >= '0' && *_p <= '9')
                ++_p;
        }
        if (_p != _end && (*_p == 'e' || *_p == 'E')) {
            real = true;
            ++_p;
            if (_p != _end && (*_p == '+' || *_p == '-')) ++_p;
            if (_p == _end || *_p < '0' || *_p > '9') fail(QStringLiteral("a digit was expected"));
            while (_p != _end && *_p >= '0' && *_p <= '9')
                ++_p;
        }
        const QByteArray token(start, _p - start);
        bool ok = false;
        if (!real) {
            const qlonglong integer = token.toLongLong(&ok);
            if (ok) return sip::Value(qint64(integer));
            // Beyond 64 bits: kept as the real it is closest to.
        }
        // Integers too large for qint64 also arrive here: 9223372036854775808, one above the
        // maximum, becomes a real. A number beyond the range of double, such as 1e400, is refused.
        const double number = token.toDouble(&ok);
        if (!ok || !std::isfinite(number)) fail(QStringLiteral("a number out of range"));
        return sip::Value(number);
    }

    // _begin and _end are initialised from _p, so _p must stay declared first.
    const char* _p;
    const char* _begin;
    const char* _end;
};

// Appends to one shared string and calls itself for the contents of lists and maps.
void appendJson(QString& out, const sip::Value& value) {
    if (value.isNone()) {
        out.append(QLatin1String("null"));
    } else if (value.isBool()) {
        out.append(value.toBool() ? QLatin1String("true") : QLatin1String("false"));
    } else if (value.isInt()) {
        out.append(QString::number(value.toInt()));
    } else if (value.isDouble()) {
        const double number = value.toDouble();
        // JSON has no spelling for infinity or NaN.
        if (!std::isfinite(number)) {
            out.append(QLatin1String("null"));
            return;
        }
        // 17 significant digits are enough for any double to read back as exactly the same value,
        // at the price of longer texts: 0.1 is written as 0.10000000000000001.
        QString text = QString::number(number, 'g', std::numeric_limits<double>::max_digits10);
        // 2.0 is formatted as "2", which parseNumber() would take for an integer, hence the added
        // ".0". A text with an exponent, such as "1e+20", already reads back as a real.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text.append(QLatin1String(".0"));
        out.append(text);
    } else if (value.isText()) {
        sip::appendJsonQuoted(out, value.text());
    } else if (value.isList()) {
        out.append(QLatin1Char('['));
        bool first = true;
        for (const sip::Value& item : value.list()) {
            if (!first) out.append(QLatin1Char(','));
            first = false;
            appendJson(out, item);
        }
        out.append(QLatin1Char(']'));
    } else if (value.isMap()) {
        out.append(QLatin1Char('{'));
        bool first = true;
        for (const auto& [key, item] : value.map()) {
            if (!first) out.append(QLatin1Char(','));
            first = false;
            sip::appendJsonQuoted(out, key);
            out.append(QLatin1Char(':'));
            appendJson(out, item);
        }
        out.append(QLatin1Char('}'));
    } else {
        // The exception leaves toJsonText() as well, so a caller never receives a half written
        // text.
        throw TypeError(QStringLiteral("a value of ") + kindName(value) +
                        QStringLiteral(" has no JSON form"));
    }
}

} // namespace

sip::Value parseJson(const QByteArray& text) {
    return Parser(text).document();
}

// Works in UTF-16 and converts once at the end; the result is UTF-8, as parseJson() expects.
QByteArray toJsonText(const sip::Value& value) {
    QString out;
    appendJson(out, value);
    return out.toUtf8();
}

JsonReader::JsonReader(sip::ValueMap object, QString path)
    : _object(std::move(object)), _path(std::move(path)) {}

JsonReader JsonReader::fromText(const QByteArray& text) {
    return fromValue(parseJson(text), QString());
}

// An empty path means the top of the text, which has no name to quote, so the message then says
// "the JSON value".
JsonReader JsonReader::fromValue(const sip::Value& value, const QString& path) {
    if (!value.isMap())
        throw JsonTypeError(
            (path.isEmpty() ? QStringLiteral("the JSON value") : QLatin1Char('"') + path + QLatin1Char('"')) +
            QStringLiteral(": an object was expected, found ") + kindName(value));
    return JsonReader(value.map(), path);
}

// Elements get the paths "[0]", "[1]" and so on, so a later error in a field reads like
// "[1].device". A single element that is not an object fails the whole call.
QList<JsonReader> JsonReader::listFromText(const QByteArray& text) {
    const sip::Value value = parseJson(text);
    if (!value.isList())
        throw JsonTypeError(QStringLiteral("the JSON value: an array was expected, found ") +
                            kindName(value));
    QList<JsonReader> out;
    out.reserve(qsizetype(value.list().size()));
    int index = 0;
    for (const sip::Value& element : value.list())
        out.append(fromValue(element, QStringLiteral("[%1]").arg(index++)));
    return out;
}

// False for an absent key as well; has() tells the two apart.
bool JsonReader::isNull(const QString& key) const {
    const sip::Value* value = _object.get(key);
    return value && value->isNone();
}

// At the top the key stands alone; below it, "accounts[0]" and "device" give "accounts[0].device".
QString JsonReader::fieldPath(const QString& key) const {
    return _path.isEmpty() ? key : _path + QLatin1Char('.') + key;
}

namespace {

// The numbers are the positions in JsonReader::Kind, from Text = 0 to Array = 5. The enum is
// private to the class, so this free function takes an int. A change to the enum's order or length
// must be made here and in expectedName() too.
bool isOfKind(const sip::Value& value, int kind) {
    switch (kind) {
    case 0:
        return value.isText();
    case 1:
        return value.isInt();
    case 2:
        // A number may be of either form, while kind 1 refuses reals, even one like 2.0.
        return value.isInt() || value.isDouble();
    case 3:
        return value.isBool();
    case 4:
        return value.isMap();
    default:
        return value.isList();
    }
}

QString expectedName(int kind) {
    // Indexed by the same numbers as isOfKind(), with no range check.
    static const char* const names[] = {"a text",    "an integer", "a number",
                                        "a boolean", "an object",  "an array"};
    return QString::fromLatin1(names[kind]);
}

} // namespace

// A null fails the kind test, since no kind accepts it, and is reported as "found null"; an absent
// key gets its own message. The reference comes from the lookup in _object, so use it only while
// this reader lives.
const sip::Value& JsonReader::requiredOf(const QString& key, Kind kind) const {
    const sip::Value* value = _object.get(key);
    const int k = int(kind);
    if (!value)
        throw JsonTypeError(QLatin1Char('"') + fieldPath(key) + QStringLiteral("\": ") + expectedName(k) +
                            QStringLiteral(" was expected, the key is absent"));
    if (!isOfKind(*value, k))
        throw JsonTypeError(QLatin1Char('"') + fieldPath(key) + QStringLiteral("\": ") + expectedName(k) +
                            QStringLiteral(" was expected, found ") + kindName(*value));
    return *value;
}

// A null pointer stands for both absent and null. A value of the wrong kind still throws, so a
// malformed field is not mistaken for a missing one.
const sip::Value* JsonReader::nullableOf(const QString& key, Kind kind) const {
    const sip::Value* value = _object.get(key);
    if (!value || value->isNone()) return nullptr;
    const int k = int(kind);
    if (!isOfKind(*value, k))
        throw JsonTypeError(QLatin1Char('"') + fieldPath(key) + QStringLiteral("\": ") + expectedName(k) +
                            QStringLiteral(" or null was expected, found ") + kindName(*value));
    return value;
}

QString JsonReader::text(const QString& key) const {
    return requiredOf(key, Kind::Text).text();
}

qint64 JsonReader::integer(const QString& key) const {
    return requiredOf(key, Kind::Integer).toInt();
}

double JsonReader::real(const QString& key) const {
    const sip::Value& value = requiredOf(key, Kind::Number);
    // The value is converted according to the kind it holds. Integers beyond 2^53 may lose their
    // last digits as a double.
    return value.isInt() ? double(value.toInt()) : value.toDouble();
}

bool JsonReader::boolean(const QString& key) const {
    return requiredOf(key, Kind::Boolean).toBool();
}

JsonReader JsonReader::object(const QString& key) const {
    // The nested reader carries the longer path, so its own errors still name the field from the
    // top.
    return JsonReader(requiredOf(key, Kind::Object).map(), fieldPath(key));
}

std::optional<QString> JsonReader::nullableText(const QString& key) const {
    const sip::Value* value = nullableOf(key, Kind::Text);
    return value ? std::optional<QString>(value->text()) : std::nullopt;
}

std::optional<qint64> JsonReader::nullableInteger(const QString& key) const {
    const sip::Value* value = nullableOf(key, Kind::Integer);
    return value ? std::optional<qint64>(value->toInt()) : std::nullopt;
}

std::optional<double> JsonReader::nullableReal(const QString& key) const {
    const sip::Value* value = nullableOf(key, Kind::Number);
    if (!value) return std::nullopt;
    return value->isInt() ? double(value->toInt()) : value->toDouble();
}

std::optional<bool> JsonReader::nullableBoolean(const QString& key) const {
    const sip::Value* value = nullableOf(key, Kind::Boolean);
    return value ? std::optional<bool>(value->toBool()) : std::nullopt;
}

// Unlike nullableReal(), this keeps 2 and 2.0 apart, so a number that is read and written again
// keeps its form.
std::optional<JsonNumber> JsonReader::nullableNumber(const QString& key) const {
    const sip::Value* value = nullableOf(key, Kind::Number);
    if (!value) return std::nullopt;
    return value->isInt() ? JsonNumber(value->toInt()) : JsonNumber(value->toDouble());
}

// Only the list as a whole may be null. A null element throws, and the message gives its index, as
// in "tags[1]".
std::optional<QStringList> JsonReader::nullableTextList(const QString& key) const {
    const sip::Value* array = nullableOf(key, Kind::Array);
    if (!array) return std::nullopt;
    QStringList texts;
    texts.reserve(qsizetype(array->list().size()));
    int index = 0;
    for (const sip::Value& element : array->list()) {
        if (!element.isText())
            throw JsonTypeError(QLatin1Char('"') + fieldPath(key) + QStringLiteral("[%1]\": ").arg(index) +
                                QStringLiteral("a text was expected, found ") + kindName(element));
        texts.append(element.text());
        ++index;
    }
    return texts;
}

// An element that is not an object throws here and fails the whole list, before readRecords() can
// leave out single records.
QList<JsonReader> JsonReader::objects(const QString& key) const {
    const sip::Value& array = requiredOf(key, Kind::Array);
    QList<JsonReader> out;
    out.reserve(qsizetype(array.list().size()));
    int index = 0;
    for (const sip::Value& element : array.list())
        out.append(fromValue(element, fieldPath(key) + QStringLiteral("[%1]").arg(index++)));
    return out;
}

// Called by the readRecords() template; defined here, it spares json.h the include of the log
// header.
void logSkippedRecord(const QString& what, const JsonTypeError& error) {
    Log::warning(logcat::api(), QStringLiteral("%1 left out: %2").arg(what, error.message()));
}

JsonWriter& JsonWriter::add(const QString& key, const sip::Value& value) {
    _object.insert(key, value);
    return *this;
}

// An empty optional still writes the key, with null as its value; addIfPresent() is the one that
// leaves the key out.
JsonWriter& JsonWriter::add(const QString& key, const std::optional<QString>& value) {
    _object.insert(key, value ? sip::Value(*value) : sip::Value());
    return *this;
}

JsonWriter& JsonWriter::add(const QString& key, const std::optional<qint64>& value) {
    _object.insert(key, value ? sip::Value(*value) : sip::Value());
    return *this;
}

JsonWriter& JsonWriter::add(const QString& key, const std::optional<JsonNumber>& value) {
    if (!value)
        _object.insert(key, sip::Value());
    else
        _object.insert(key, std::visit([](auto n) { return sip::Value(n); }, *value));
    return *this;
}

// An empty list is written as [], not as null.
JsonWriter& JsonWriter::add(const QString& key, const QStringList& texts) {
    sip::ValueList values;
    values.reserve(std::size_t(texts.size()));
    for (const QString& text : texts)
        values.emplace_back(text);
    _object.insert(key, sip::Value(std::move(values)));
    return *this;
}

// Presence is all that counts: an optional that holds a none value still writes the key with null.
JsonWriter& JsonWriter::addIfPresent(const QString& key, const std::optional<sip::Value>& value) {
    if (value) _object.insert(key, *value);
    return *this;
}

} // namespace calvoro
