/*
 * Holds one URI with an optional display name and parameters, and writes them as header text. The
 * constructor feeds initial parameters through setParam(), the path later edits also take, and
 * toString() builds its text anew from the current fields.
 */
#pragma once

#include "base/recycling_allocator.h"
#include "sip/grammar/uri.h"
#include "sip/grammar/value.h"

#include <QString>

#include <memory>
#include <optional>

namespace calvoro::sip {

// The value of a name-address header (From, To, Contact, Record-Route, Refer-To).
class NameAddrHeader {
public:
    using Params = ParamMap;
    using ParamArgs = OrderedMap<QString, Value>;

    // Throws AssertionError "missing or invalid \"uri\" = null parameter" when uri is null.
    NameAddrHeader(std::shared_ptr<URI> uri, const std::optional<QString>& display_name,
                   const ParamArgs* parameters = nullptr);

    static std::shared_ptr<NameAddrHeader> make(std::shared_ptr<URI> uri,
                                                const std::optional<QString>& display_name,
                                                const ParamArgs* parameters = nullptr) {
        return makeRecycled<NameAddrHeader>(std::move(uri), display_name, parameters);
    }

    const std::shared_ptr<URI>& uri() const { return _uri; }
    const std::optional<QString>& display_name() const { return _display_name; }
    // None and an empty string print alike: toString() then writes no quoted name.
    void setDisplay_name(const std::optional<QString>& name) { _display_name = name; }

    void setParam(const std::optional<QString>& name, const Value& value = {}) {
        _params.setParam(name, value);
    }
    std::optional<QString> getParam(const QString& name) const { return _params.getParam(name); }
    bool hasParam(const QString& name) const { return _params.hasParam(name); }
    const Params& params() const { return _params; }

    // Clones the URI too, where the implicit copy constructor would share it.
    std::shared_ptr<NameAddrHeader> clone() const;
    QString toString() const;

private:
    // Returns the escaped text without enclosing quotes, which toString() adds: a"b becomes a\"b.
    static QString _quote(const QString& text);

    // Not null after construction: the constructor throws on null and no setter replaces it, so
    // clone() and toString() dereference it unchecked.
    std::shared_ptr<URI> _uri;
    Params _params;
    std::optional<QString> _display_name;
};

} // namespace calvoro::sip
