#pragma once

#include "base/errors.h"

#include <QString>

namespace calvoro::sip {

class Value;

// A mandatory setting is missing or invalid. The message names the parameter and,
// for an invalid value, shows the value as JSON; the value of a secret parameter
// (a password, ha1, a token) is shown as <redacted>, since these errors get logged.
class ConfigurationError : public ErrorImpl {
public:
    // "Missing parameter: " + parameter.
    explicit ConfigurationError(const QString& parameter);
    // "Invalid value " + JSON of value + " for parameter \"" + parameter + "\"";
    // a none value gives the missing-parameter form.
    ConfigurationError(const QString& parameter, const Value& value);

private:
    static QString messageFor(const QString& parameter, const Value* value);
};

} // namespace calvoro::sip
