/*
 * Holds the parts of a SIP URI and writes them back as text. Parameter and header names are
 * normalised on the way in, and lookups normalise the same way, so both sides must keep using the
 * same function. toString builds on toAor, adding parameters and then headers. Stored text goes
 * out through appendWireSafe, except the user part, which goes through escapeUser.
 */
#include "sip/grammar/uri.h"

#include "base/errors.h"
#include "base/text.h"
#include "sip/grammar/escaping.h"

namespace calvoro::sip {

// Copies the runs between CR, LF and NUL whole and writes those three as escapes, since a raw CR
// LF would end the line of a SIP message. "a\r\nb" gives "a", "%0D", an empty run, "%0A", then "b"
// from the final append. A '%' is left alone, so text that is already escaped is not escaped
// twice.
void URI::appendWireSafe(QString& out, QStringView text) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\r' && c != u'\n' && c != u'\0') continue;
        out.append(text.mid(start, i - start));
        out.append(c == u'\r'   ? QLatin1String("%0D")
                   : c == u'\n' ? QLatin1String("%0A")
                                : QLatin1String("%00"));
        start = i + 1;
    }
    out.append(text.mid(start));
}

// A none value is stored as a name without a value, which differs from an empty text: appendTo
// writes ";lr" for the first and ";lr=" for the second.
void ParamMap::setParam(const std::optional<QString>& name, const Value& value) {
    if (!name) return;
    insert(lowerCased(*name), value.isNone() ? std::nullopt : std::optional<QString>(value.toText()));
}

// Returns nullopt both for an absent parameter and for one without a value; hasParam tells them
// apart.
std::optional<QString> ParamMap::getParam(const QString& name) const {
    const auto* found = get(lowerCased(name));
    return found ? *found : std::nullopt;
}

bool ParamMap::hasParam(const QString& name) const {
    return contains(lowerCased(name));
}

void ParamMap::appendTo(QString& out) const {
    for (const auto& [name, value] : *this) {
        out.append(QLatin1Char(';'));
        URI::appendWireSafe(out, name);
        if (value) {
            out.append(QLatin1Char('='));
            URI::appendWireSafe(out, *value);
        }
    }
}

// Strips only a matching pair: "[::1]" has size 5, so mid(1, 3) gives "::1".
QString withoutIPv6Brackets(const QString& host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

URI::URI(const std::optional<QString>& scheme, const std::optional<QString>& user,
         const std::optional<QString>& host, std::optional<qint64> port, const ParamArgs* parameters,
         const HeaderArgs* headers)
    : _user(user) {
    // Only an absent host is refused; an empty text passes.
    if (!host) throw AssertionError(QStringLiteral("missing or invalid \"host\" parameter"));
    _scheme = scheme ? *scheme : QStringLiteral("sip");
    _host = lowerCased(*host);
    _port = port;
    if (parameters)
        for (const auto& [name, value] : *parameters)
            setParam(name, value);
    if (headers)
        for (const auto& [name, value] : *headers)
            setHeader(name, value);
}

void URI::setHeader(const QString& name, const Value& value) {
    QStringList values;
    if (value.isList()) {
        const ValueList& list = value.list();
        values.reserve(qsizetype(list.size()));
        for (const Value& element : list)
            values.append(element.toText());
    } else {
        values.append(value.toText());
    }
    // An empty list still stores the name, so hasHeader is true while toString writes nothing for
    // it.
    _headers.insert(headerize(name), std::move(values));
}

std::optional<QStringList> URI::getHeader(const QString& name) const {
    const auto* found = _headers.get(headerize(name));
    return found ? std::optional<QStringList>(*found) : std::nullopt;
}

bool URI::hasHeader(const QString& name) const {
    return _headers.contains(headerize(name));
}

void URI::clearHeaders() {
    _headers.clear();
}

std::shared_ptr<URI> URI::clone() const {
    // The copy's maps are its own; the texts inside are copy-on-write values.
    return makeRecycled<URI>(*this);
}

QString URI::toAor(bool show_port) const {
    QString out;
    // Only an estimate: escapes can make the text longer, and append then grows the buffer.
    out.reserve(_scheme.size() + _host.size() + (_user ? _user->size() + 2 : 1) + 6);
    appendWireSafe(out, _scheme);
    out.append(QLatin1Char(':'));
    if (_user) {
        out.append(escapeUser(*_user));
        out.append(QLatin1Char('@'));
    }
    appendWireSafe(out, _host);
    // Tests that a port is present, not its value, so port 0 is written too.
    if (show_port && _port) {
        out.append(QLatin1Char(':'));
        out.append(QString::number(*_port));
    }
    return out;
}

QString URI::toString() const {
    QString out = toAor(true);
    _params.appendTo(out);
    // Stored names are already in headerize form; setHeader is the only way in.
    bool first = true;
    // The flag spans both loops, so only the very first pair gets '?': a header X with values a
    // and b gives "?X=a&X=b".
    for (const auto& [name, values] : _headers) {
        for (const QString& value : values) {
            out.append(first ? QLatin1Char('?') : QLatin1Char('&'));
            first = false;
            appendWireSafe(out, name);
            out.append(QLatin1Char('='));
            appendWireSafe(out, value);
        }
    }
    return out;
}

} // namespace calvoro::sip
