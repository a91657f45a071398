#pragma once

#include "sip/grammar/value.h"

#include <QString>

#include <optional>

namespace calvoro::sip {

// The value the start rule `rule` builds when the whole text is one match of it;
// none otherwise. A beginning that happens to match is not enough ("sip:a@1.2.3.256"
// is no URI with host 1.2.3.25), and neither is a match the rule could not build its
// object from (Value::isUnbuilt). Whatever the parse throws (a user part that decodes
// to no UTF-8, a name that is no start rule) means no match; nothing is logged.
std::optional<Value> wholeMatch(const QString& text, const QString& rule);

inline bool isWholeMatch(const QString& text, const QString& rule) {
    return wholeMatch(text, rule).has_value();
}

} // namespace calvoro::sip
