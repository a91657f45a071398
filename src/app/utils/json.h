#pragma once

#include "base/errors.h"
#include "sip/grammar/value.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

// The one JSON helper of the exchange's records and of what the application stores.
//
// Texts are read into the stack's Value tree (sip::Value), which keeps what
// QJsonDocument loses: the keys in their order, and integers apart from reals
// ("2" is an integer, "2.0" and "2e0" are reals). Records read their fields through
// JsonReader, which tells a required field, a nullable one and an absent one apart,
// and write them through JsonWriter, which keeps the keys in the order the record
// lists them.
namespace calvoro {

// A JSON text that does not parse, or a field of the wrong type. The message names
// the field (its path, "accounts[0].device") and the kinds involved, never a value,
// since records carry tokens and passwords.
class JsonTypeError : public FormatError {
public:
    explicit JsonTypeError(const QString& message) : FormatError(message) {}
};

// Parses a whole JSON text (UTF-8, RFC 8259: one value, blanks around it). Objects
// become ValueMaps in their key order (a repeated key keeps its first place and its
// last value), arrays ValueLists, numbers without fraction or exponent that fit in 64
// bits integers and every other number a real, null none. Throws JsonTypeError.
sip::Value parseJson(const QByteArray& text);

// The compact JSON text of a value (none, booleans, integers, reals, texts, lists and
// maps; a map in its own order). A real that is not finite is written as null; a real
// with an integral value keeps a fraction ("2.0"), so it reads back as a real.
// Other kinds (URIs, records of the grammar) are a TypeError.
QByteArray toJsonText(const sip::Value& value);

// A JSON number that keeps its kind: an integer or a real.
using JsonNumber = std::variant<qint64, double>;

// Reads the fields of one JSON object. `path` names the object in error messages
// ("" for the top, "accounts[0]" for an element).
class JsonReader {
public:
    explicit JsonReader(sip::ValueMap object, QString path = {});
    // The object of a whole JSON text; a text that does not parse, or whose value is
    // not an object, is a JsonTypeError.
    static JsonReader fromText(const QByteArray& text);
    // A value that must be an object (an array's element, a nested record).
    static JsonReader fromValue(const sip::Value& value, const QString& path);
    // The objects of a whole JSON text that must be an array of objects.
    static QList<JsonReader> listFromText(const QByteArray& text);

    bool has(const QString& key) const { return _object.contains(key); }
    bool isNull(const QString& key) const;

    // Required: present and of the type; absent, null or another type throw.
    QString text(const QString& key) const;
    qint64 integer(const QString& key) const;
    // An integer or a real (a JSON number of either form).
    double real(const QString& key) const;
    bool boolean(const QString& key) const;
    JsonReader object(const QString& key) const;

    // Nullable: absent and null give none; another type throws.
    std::optional<QString> nullableText(const QString& key) const;
    std::optional<qint64> nullableInteger(const QString& key) const;
    std::optional<double> nullableReal(const QString& key) const;
    std::optional<bool> nullableBoolean(const QString& key) const;
    // An integer or a real, keeping which it was.
    std::optional<JsonNumber> nullableNumber(const QString& key) const;
    // An array whose elements are all texts.
    std::optional<QStringList> nullableTextList(const QString& key) const;
    // Required: an array whose elements are all objects, in array order.
    QList<JsonReader> objects(const QString& key) const;

    // An array of records, each element an object read by `read`: none when the key is
    // absent or null, an empty list for [], elements in array order.
    template <class T>
    std::optional<QList<T>> nullableList(const QString& key,
                                         const std::function<T(const JsonReader&)>& read) const {
        const sip::Value* array = nullableOf(key, Kind::Array);
        if (!array) return std::nullopt;
        QList<T> list;
        int index = 0;
        for (const sip::Value& element : array->list()) {
            list.append(read(fromValue(element, fieldPath(key) + QStringLiteral("[%1]").arg(index))));
            ++index;
        }
        return list;
    }

    const sip::ValueMap& values() const { return _object; }

private:
    enum class Kind { Text, Integer, Number, Boolean, Object, Array };
    const sip::Value& requiredOf(const QString& key, Kind kind) const;
    const sip::Value* nullableOf(const QString& key, Kind kind) const;
    QString fieldPath(const QString& key) const;

    sip::ValueMap _object;
    QString _path;
};

// One line in the log for a record left out of a list: what it was and the reader's
// message, which names the field and the kinds, never a value.
void logSkippedRecord(const QString& what, const JsonTypeError& error);

// Reads each object with `read`; one that does not read is left out (one log line),
// so one bad record costs that record, not the list.
template <class T>
QList<T> readRecords(const QList<JsonReader>& objects, const std::function<T(const JsonReader&)>& read,
                     const QString& what) {
    QList<T> out;
    out.reserve(objects.size());
    for (const JsonReader& object : objects) {
        try {
            out.append(read(object));
        } catch (const JsonTypeError& error) {
            logSkippedRecord(what, error);
        }
    }
    return out;
}

// The JSON array of records in their writer's form (each has toJson()), and its text.
template <class T> sip::Value recordsValue(const QList<T>& records) {
    sip::ValueList values;
    values.reserve(std::size_t(records.size()));
    for (const T& record : records)
        values.push_back(record.toJson());
    return sip::Value(std::move(values));
}
template <class T> QString recordsText(const QList<T>& records) {
    return QString::fromUtf8(toJsonText(recordsValue(records)));
}

// Builds one JSON object with its keys in the order they are added.
class JsonWriter {
public:
    JsonWriter& add(const QString& key, const sip::Value& value);
    // Text or null.
    JsonWriter& add(const QString& key, const std::optional<QString>& value);
    JsonWriter& add(const QString& key, const std::optional<qint64>& value);
    JsonWriter& add(const QString& key, const std::optional<JsonNumber>& value);
    JsonWriter& add(const QString& key, const QStringList& texts);
    // Only when `value` is present (a field that is absent rather than null).
    JsonWriter& addIfPresent(const QString& key, const std::optional<sip::Value>& value);

    const sip::ValueMap& object() const { return _object; }
    sip::Value value() const { return sip::Value(_object); }
    QByteArray text() const { return toJsonText(value()); }

private:
    sip::ValueMap _object;
};

} // namespace calvoro
