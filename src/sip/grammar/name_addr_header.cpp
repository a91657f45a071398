#include "sip/grammar/name_addr_header.h"

#include "base/errors.h"
#include "base/recycling_allocator.h"
#include "base/text.h"

namespace calvoro::sip {

NameAddrHeader::NameAddrHeader(std::shared_ptr<URI> uri, const std::optional<QString>& display_name,
                               const ParamArgs* parameters) {
    if (!uri) throw AssertionError(QStringLiteral("missing or invalid \"uri\" = null parameter"));
    _uri = std::move(uri);
    _display_name = display_name;
    if (parameters)
        for (const auto& [name, value] : *parameters)
            setParam(name, value);
}

std::shared_ptr<NameAddrHeader> NameAddrHeader::clone() const {
    auto copy = makeRecycled<NameAddrHeader>(_uri->clone(), _display_name);
    copy->_params = _params;
    return copy;
}

// Backslashes are doubled before quotes are escaped, so the backslash added for a
// quote is not doubled; one pass does both. CR, LF and NUL become spaces: a display
// name read from a peer must not be able to end the header line.
QString NameAddrHeader::_quote(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\r':
        case u'\n':
        case u'\0':
            out.append(QLatin1Char(' '));
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

QString NameAddrHeader::toString() const {
    QString out;
    if (_display_name && !_display_name->isEmpty()) {
        out.append(QLatin1Char('"'));
        out.append(_quote(*_display_name));
        out.append(QLatin1String("\" "));
    }
    out.append(QLatin1Char('<'));
    out.append(_uri->toString());
    out.append(QLatin1Char('>'));
    _params.appendTo(out);
    return out;
}

} // namespace calvoro::sip
