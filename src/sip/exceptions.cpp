#include "sip/exceptions.h"

#include "sip/grammar/value.h"
#include "sip/redact.h"

namespace calvoro::sip {

namespace {


// JSON of a configuration value. Objects without a JSON form (URIs, name-addresses)
// are written as a JSON string of their text form; NaN and the infinities, which
// JSON cannot hold, by their text form. Entries of nested maps under secret keys
// are written as "<redacted>".
void appendJson(QString& out, const Value& value) {
    if (value.isNone()) {
        out.append(QLatin1String("null"));
    } else if (value.isBool() || value.isInt() || value.isDouble()) {
        out.append(value.toText());
    } else if (value.isText()) {
        appendJsonQuoted(out, value.text());
    } else if (value.isList()) {
        out.append(QLatin1Char('['));
        bool first = true;
        for (const Value& item : value.list()) {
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
            appendJsonQuoted(out, key);
            out.append(QLatin1Char(':'));
            if (isSecretKey(key))
                appendJsonQuoted(out, kRedacted);
            else
                appendJson(out, item);
        }
        out.append(QLatin1Char('}'));
    } else {
        appendJsonQuoted(out, value.toText());
    }
}

} // namespace

ConfigurationError::ConfigurationError(const QString& parameter)
    : ErrorImpl(messageFor(parameter, nullptr)) {}

ConfigurationError::ConfigurationError(const QString& parameter, const Value& value)
    : ErrorImpl(messageFor(parameter, &value)) {}

QString ConfigurationError::messageFor(const QString& parameter, const Value* value) {
    if (!value || value->isNone()) return QStringLiteral("Missing parameter: ") + parameter;
    QString out = QStringLiteral("Invalid value ");
    if (isSecretKey(parameter))
        out.append(kRedacted);
    else
        appendJson(out, *value);
    out.append(QLatin1String(" for parameter \""));
    out.append(parameter);
    out.append(QLatin1Char('"'));
    return out;
}

} // namespace calvoro::sip
