/*
 * Hides secrets in two ways: redactRecord builds a redacted copy of a map, while
 * appendRedactedJson writes JSON directly without building one. Both ask isSecretKey about map
 * keys and recurse, so a secret key is found at any nesting depth.
 */
#include "sip/grammar/value_json.h"

#include "base/redact.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"

namespace calvoro::sip {

namespace {

// Calls redactRecord for maps, which calls back here for its values. Numbers, booleans, none and
// parsed data return as they came.
Value redactValueTree(const Value& value) {
    if (value.isMap()) return Value(redactRecord(value.map()));
    if (value.isList()) {
        ValueList list;
        list.reserve(value.list().size());
        for (const Value& item : value.list())
            list.push_back(redactValueTree(item));
        return Value(std::move(list));
    }
    if (value.isText()) return Value(redactSipText(value.text()));
    if (value.isURI() || value.isNameAddr()) {
        // A URI may carry headers (?Authorization=...): keep the object unless its
        // text needs redacting, then keep the text only.
        const QString textForm = value.toText();
        const QString redacted = redactSipText(textForm);
        // Returning the original keeps the same object, so it still compares equal by identity.
        return redacted == textForm ? value : Value(redacted);
    }
    return value;
}

} // namespace

// A secret entry is replaced without looking at its value, so even none becomes kRedacted. Keys
// and their order are kept.
ValueMap redactRecord(const ValueMap& record) {
    ValueMap out;
    for (const auto& [key, value] : record)
        out.insert(key, isSecretKey(key) ? Value(kRedacted) : redactValueTree(value));
    return out;
}

void appendRedactedJson(QString& out, const Value& value) {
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
            appendRedactedJson(out, item);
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
            // This test precedes the recursion, so nothing beneath a secret key is written.
            if (isSecretKey(key) && !item.isNone())
                appendJsonQuoted(out, kRedacted);
            else
                appendRedactedJson(out, item);
        }
        out.append(QLatin1Char('}'));
    } else {
        // Parsed data also lands here and becomes the string "ParsedData".
        appendJsonQuoted(out, value.toText());
    }
}

} // namespace calvoro::sip
