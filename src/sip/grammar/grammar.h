#pragma once

#include "sip/grammar/value.h"

#include <QByteArray>
#include <QString>

namespace calvoro::sip {

// The one way into the SIP grammar: parses a text from a named start rule.
class Grammar {
public:
    // Returns the start rule's value for a text that begins with a match of the
    // rule (bytes after the match are ignored). Throws ArgumentError for a name that
    // is not a start rule, and FormatError when the text does not begin with a
    // match; the diagnostic goes to the calvoro.sip.grammar debug category only.
    static Value parse(const QString& input, const QString& startRule);
    // The same over UTF-8 bytes as they came off the wire.
    static Value parseBytes(const QByteArray& utf8, const QString& startRule);
    // The same over ASCII bytes that equal the characters of `wide` from `wideBase`
    // on: the texts in the value share wide's buffer instead of copying (see
    // sharedSlice), so `wide` should be of a bounded size.
    static Value parseAscii(const QByteArray& ascii, const QString& startRule, const QString& wide,
                            qsizetype wideBase);
};

} // namespace calvoro::sip
