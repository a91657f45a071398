#pragma once

#include "base/ordered_map.h"
#include "base/recycling_allocator.h"
#include "sip/grammar/value.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace calvoro::sip {

// The parameters of a URI or of a name-address header: names lower-cased, in the
// order of first setting, each with a text value or none (";lr").
class ParamMap : public OrderedMap<QString, std::optional<QString>> {
public:
    // A none name sets nothing; a none value makes a parameter without value, any other
    // value is stored as its text.
    void setParam(const std::optional<QString>& name, const Value& value = {});
    std::optional<QString> getParam(const QString& name) const;
    bool hasParam(const QString& name) const;
    // ";name" or ";name=value" for each parameter, written with URI::appendWireSafe.
    void appendTo(QString& out) const;
};

// The host of a "[...]" IPv6 reference without its brackets; any other text as it is.
QString withoutIPv6Brackets(const QString& host);

// A SIP or SIPS URI: scheme, optional user, host, optional port, parameters and headers.
class URI {
public:
    using Params = ParamMap;
    using Headers = OrderedMap<QString, QStringList>;
    // Constructor argument maps: values of any kind (a header value may be a list of texts).
    using ParamArgs = OrderedMap<QString, Value>;
    using HeaderArgs = OrderedMap<QString, Value>;

    // Throws AssertionError "missing or invalid \"host\" parameter" when host is absent.
    URI(const std::optional<QString>& scheme, const std::optional<QString>& user,
        const std::optional<QString>& host, std::optional<qint64> port = std::nullopt,
        const ParamArgs* parameters = nullptr, const HeaderArgs* headers = nullptr);

    static std::shared_ptr<URI> make(const std::optional<QString>& scheme, const std::optional<QString>& user,
                                     const std::optional<QString>& host,
                                     std::optional<qint64> port = std::nullopt,
                                     const ParamArgs* parameters = nullptr,
                                     const HeaderArgs* headers = nullptr) {
        return makeRecycled<URI>(scheme, user, host, port, parameters, headers);
    }

    // The URI read from a text, or none unless the whole text is one SIP URI.
    static std::shared_ptr<URI> parse(const QString& text);

    const QString& scheme() const { return _scheme; }
    const QString& host() const { return _host; }
    const std::optional<QString>& user() const { return _user; }
    void setUser(const std::optional<QString>& user) { _user = user; }
    std::optional<qint64> port() const { return _port; }
    void setPort(std::optional<qint64> port) { _port = port; }

    void setParam(const std::optional<QString>& name, const Value& value = {}) {
        _params.setParam(name, value);
    }
    std::optional<QString> getParam(const QString& name) const { return _params.getParam(name); }
    bool hasParam(const QString& name) const { return _params.hasParam(name); }
    void clearParams() { _params.clear(); }
    const Params& params() const { return _params; }

    // A list value is stored as it is, any other value as a one-element list.
    void setHeader(const QString& name, const Value& value);
    std::optional<QStringList> getHeader(const QString& name) const;
    bool hasHeader(const QString& name) const;
    void clearHeaders();
    const Headers& headers() const { return _headers; }

    std::shared_ptr<URI> clone() const;

    // show_port adds ":" and the port, when there is one, after the host.
    QString toAor(bool show_port = false) const;
    QString toString() const;

    // Appends text with every CR, LF and NUL written as its percent escape, so a
    // value taken from the exchange can never start a new line of a SIP message.
    static void appendWireSafe(QString& out, QStringView text);

private:
    std::optional<QString> _user;
    QString _scheme;
    Params _params;
    Headers _headers;
    QString _host;
    std::optional<qint64> _port;
};

} // namespace calvoro::sip
