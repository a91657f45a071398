#pragma once

#include "sip/grammar/value.h"

#include <QString>

// The redacted forms of grammar values, for log lines and error messages.
namespace calvoro::sip {

// A record of values with the entries under secret keys as <redacted>; texts pass
// through redactSipText, which catches URLs with tokens.
ValueMap redactRecord(const ValueMap& record);

// Appends a value as compact JSON, as a configuration record or an error shows it.
// Objects without a JSON form (URIs, name-addresses) are written as a JSON string
// of their text form; NaN and the infinities by their text form. Entries of maps
// under secret keys are written as "<redacted>" (an absent one stays null).
void appendRedactedJson(QString& out, const Value& value);

} // namespace calvoro::sip
