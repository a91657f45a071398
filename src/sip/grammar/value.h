#pragma once

#include "base/ordered_map.h"
#include "base/recycling_allocator.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace calvoro::sip {

class URI;
class NameAddrHeader;
class ParsedData;
class Value;

using ValueList = std::vector<Value>;
using ValueMap = OrderedMap<QString, Value>;

// The value a grammar rule yields: none, a boolean, an integer, a real number, a
// text, a list, an insertion-ordered map, or one of the objects the rules build.
// Lists and maps are shared by reference once a rule has returned them, like the
// objects; copying a Value never copies a container.
class Value {
public:
    using List = std::shared_ptr<ValueList>;
    using Map = std::shared_ptr<ValueMap>;
    // A text that lives for the whole process (the grammar's one-character texts):
    // held by address, so that the byte matchers copy no reference count.
    struct SharedText {
        const QString* text;
        bool operator==(const SharedText& o) const { return *text == *o.text; }
    };
    using Storage =
        std::variant<std::monostate, bool, qint64, double, QString, List, Map, std::shared_ptr<URI>,
                     std::shared_ptr<NameAddrHeader>, std::shared_ptr<ParsedData>, SharedText>;

    Value() : _v() {}
    Value(std::nullopt_t) : _v() {}
    Value(const Value& other) : _v(other._v) {}
    Value(Value&& other) noexcept : _v(std::move(other._v)) {}
    Value& operator=(const Value& other) {
        _v = other._v;
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        _v = std::move(other._v);
        return *this;
    }
    // The grammar makes and drops a value at nearly every byte it reads, most of them
    // none or a shared text: those have nothing to destroy, so the variant's
    // destructor (a call through its table) runs only for the kinds that own something.
    ~Value() {
        if (ownsSomething(_v.index())) _v.~Storage();
    }
    Value(bool b) : _v(b) {}
    Value(int i) : _v(qint64(i)) {}
    Value(qint64 i) : _v(i) {}
    Value(double d) : _v(d) {}
    Value(QString s) : _v(std::move(s)) {}
    Value(const char* s) : _v(QString::fromUtf8(s)) {}
    // Lists are never changed once they are values, so every empty list can be one.
    Value(ValueList l) : _v(l.empty() ? emptyList() : makeRecycled<ValueList>(std::move(l))) {}
    Value(ValueMap m) : _v(makeRecycled<ValueMap>(std::move(m))) {}
    Value(List l) : _v(l ? Storage(std::move(l)) : Storage()) {}
    Value(Map m) : _v(m ? Storage(std::move(m)) : Storage()) {}
    Value(std::shared_ptr<URI> u) : _v(u ? Storage(std::move(u)) : Storage()) {}
    Value(std::shared_ptr<NameAddrHeader> n) : _v(n ? Storage(std::move(n)) : Storage()) {}
    Value(std::shared_ptr<ParsedData> p) : _v(p ? Storage(std::move(p)) : Storage()) {}
    template <class T> Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value()) {}
    // A text value over a string that outlives every Value (a process-wide constant).
    static Value sharedText(const QString& text) {
        Value v;
        v._v = SharedText{&text};
        return v;
    }

    // What a rule gives when it matched but could not build its object (a URI or a
    // name-address without a host it could make). It is written as the integer -1, the
    // form the rule methods have always returned to the code that calls them, and is
    // read only through isUnbuilt(): no caller compares a rule's value with -1.
    static Value unbuilt() { return Value(qint64(-1)); }
    bool isUnbuilt() const {
        const auto* i = std::get_if<qint64>(&_v);
        return i && *i == -1;
    }

    // Whether this is the shared text `text` itself (not merely an equal one).
    bool sharesText(const QString& text) const {
        const auto* shared = std::get_if<SharedText>(&_v);
        return shared && shared->text == &text;
    }

    bool isNone() const { return std::holds_alternative<std::monostate>(_v); }
    bool isBool() const { return std::holds_alternative<bool>(_v); }
    bool isInt() const { return std::holds_alternative<qint64>(_v); }
    bool isDouble() const { return std::holds_alternative<double>(_v); }
    bool isText() const {
        return std::holds_alternative<QString>(_v) || std::holds_alternative<SharedText>(_v);
    }
    bool isList() const { return std::holds_alternative<List>(_v); }
    bool isMap() const { return std::holds_alternative<Map>(_v); }
    bool isURI() const { return std::holds_alternative<std::shared_ptr<URI>>(_v); }
    bool isNameAddr() const { return std::holds_alternative<std::shared_ptr<NameAddrHeader>>(_v); }
    bool isParsedData() const { return std::holds_alternative<std::shared_ptr<ParsedData>>(_v); }

    // Typed access; each throws std::bad_variant_access when the value holds another kind.
    bool toBool() const { return std::get<bool>(_v); }
    qint64 toInt() const { return std::get<qint64>(_v); }
    double toDouble() const { return std::get<double>(_v); }
    const QString& text() const {
        if (const auto* shared = std::get_if<SharedText>(&_v)) return *shared->text;
        return std::get<QString>(_v);
    }
    const ValueList& list() const { return *std::get<List>(_v); }
    const ValueMap& map() const { return *std::get<Map>(_v); }
    const std::shared_ptr<URI>& uri() const { return std::get<std::shared_ptr<URI>>(_v); }
    const std::shared_ptr<NameAddrHeader>& nameAddr() const {
        return std::get<std::shared_ptr<NameAddrHeader>>(_v);
    }
    const std::shared_ptr<ParsedData>& parsedData() const {
        return std::get<std::shared_ptr<ParsedData>>(_v);
    }

    // The value written as text: a text as it is, numbers in decimal, booleans as
    // "true"/"false", URIs and name-addresses by their text form; none gives a null QString.
    QString toText() const;

    // A debugging form that shows the structure (lists and maps included).
    QString debugString() const;

    const Storage& storage() const { return _v; }

    // Deep equality for scalars, lists and maps; objects compare by identity.
    bool operator==(const Value& other) const;

private:
    static const List& emptyList() {
        static const List empty = std::make_shared<ValueList>();
        return empty;
    }
    static constexpr bool ownsSomething(std::size_t index) {
        return index != std::variant_npos && index != 0 && index != 1 && index != 2 && index != 3 &&
               index != kSharedTextIndex;
    }
    static constexpr std::size_t kSharedTextIndex = 10;
    static_assert(std::is_same_v<std::variant_alternative_t<kSharedTextIndex, Storage>, SharedText>);
    static_assert(std::is_trivially_destructible_v<std::variant_alternative_t<3, Storage>>);
    union {
        Storage _v;
    };
};

// Appends text as a JSON string literal (quotes, backslashes and control characters
// escaped), so that it stays on one line of a log or a message.
void appendJsonQuoted(QString& out, const QString& text);

// True for an integer, for a real that is not NaN, and for a text that is a decimal
// number ("90", "-1.5e3", " 90 "); false for none, NaN and other texts. Any other
// kind of value is a caller's mistake: TypeError.
bool isDecimal(const Value& value);

// A new list with the same elements (a shallow copy): Value lists are shared by
// reference, so a caller that will change a list it was handed copies it first.
// None gives a new empty list; any other kind is a TypeError. (Qt and std
// containers copy by value already and need no such helper.)
Value cloneArray(const Value& list);

} // namespace calvoro::sip
