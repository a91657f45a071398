/*
 * Builds the text of a configuration error before the base class is constructed: both constructors
 * hand their arguments to one static function, where a null pointer stands for no value given.
 */
#include "sip/message/configuration_error.h"

#include "base/redact.h"
#include "sip/grammar/value.h"
#include "sip/grammar/value_json.h"

namespace calvoro::sip {

ConfigurationError::ConfigurationError(const QString& parameter)
    : ErrorImpl(messageFor(parameter, nullptr)) {}

ConfigurationError::ConfigurationError(const QString& parameter, const Value& value)
    : ErrorImpl(messageFor(parameter, &value)) {}

QString ConfigurationError::messageFor(const QString& parameter, const Value* value) {
    if (!value || value->isNone()) return QStringLiteral("Missing parameter: ") + parameter;
    QString out = QStringLiteral("Invalid value ");
    // The name is checked here because appendRedactedJson receives the value alone and is not told
    // which parameter it belongs to.
    if (isSecretKey(parameter))
        out.append(kRedacted);
    else
        appendRedactedJson(out, *value);
    out.append(QLatin1String(" for parameter \""));
    out.append(parameter);
    out.append(QLatin1Char('"'));
    return out;
}

} // namespace calvoro::sip
