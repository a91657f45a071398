#pragma once

#include "base/ordered_map.h"
#include "sip/grammar/grammar_parser.h"
#include "sip/grammar/name_addr_header.h"
#include "sip/grammar/uri.h"
#include "sip/grammar/value.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

// What the grammar's tests share: running a start rule over bytes, a parser ready
// for rules run by hand, and the printable forms that the tests compare, so that a
// mismatch reads as text.
namespace calvoro::sip::testing {

// The outcome of one start rule over some bytes, in printable form.
struct Outcome {
    bool matched;
    qint64 cursor;
    Value value;
    std::string error; // the message of the one error; empty after a match
    qint64 errorPos = -1;
};

Outcome run(const char* rule, const QByteArray& input);

// A start rule that fails over some input: where its one error stands and what it says.
struct FailureCase {
    const char* rule;
    QByteArray input;
    qint64 position;
    const char* message;
};

// Checks that the rule fails with that error; with `cursorAtStart`, also that the
// cursor is back at the start of the input.
void expectFailure(const FailureCase& c, bool cursorAtStart = true);

// A parser over `bytes`, reset and positioned at 0, for engine operations and rules
// called one after another; `startRule`, when given, is the start rule they see.
GrammarParser parserOver(const QByteArray& bytes, const char* startRule = nullptr);

// A text value as its UTF-8; any other value as "<its debug form>".
std::string printable(const Value& v);

// The one-character text of a byte, not decoded.
Value byteText(int byte);

// A parameter map in its order: "name=value", a bare "name" for null, "name=#5" for
// a number, joined with ";"; "<absent>" when there is no map.
std::string paramsText(const std::optional<ValueMap>& params);

// The parameters of a header or URI in order, "name=value" or a bare "name",
// joined with ";".
std::string paramsOf(const NameAddrHeader& header);
std::string paramsOf(const URI& uri);

// A record field, or "<null>" when it is unset.
std::string orNull(const std::optional<QString>& text);
std::string orNull(const std::optional<qint64>& number);

} // namespace calvoro::sip::testing
