// The method name of a request: the nine methods known by name, or any other token.
#include "sip/grammar/grammar_parser.h"

namespace calvoro::sip {

using namespace grammar;
using P = GrammarParser;

namespace {

// One known method: a token rule that matches its upper-case literal exactly and
// only when the current byte is the literal's first letter.
Value methodToken(GrammarParser& p, int tokenIndex, int firstByte, int literal, int names) {
    return p.rule([&] {
        return p.token(tokenIndex, [&] {
            Value v = p.when(p._ch == firstByte, p.literal(strings(literal), false));
            p.failurePoint(expect(names));
            return v;
        });
    });
}

} // namespace

Value GrammarParser::_parse_INVITEm() {
    return methodToken(*this, 18, 0x49, 19, 68);
}

Value GrammarParser::_parse_ACKm() {
    return methodToken(*this, 19, 0x41, 20, 69);
}

Value GrammarParser::_parse_OPTIONSm() {
    return methodToken(*this, 20, 0x4F, 21, 70);
}

Value GrammarParser::_parse_BYEm() {
    return methodToken(*this, 21, 0x42, 22, 71);
}

Value GrammarParser::_parse_CANCELm() {
    return methodToken(*this, 22, 0x43, 23, 72);
}

Value GrammarParser::_parse_REGISTERm() {
    return methodToken(*this, 23, 0x52, 24, 73);
}

Value GrammarParser::_parse_SUBSCRIBEm() {
    return methodToken(*this, 24, 0x53, 25, 74);
}

Value GrammarParser::_parse_NOTIFYm() {
    return methodToken(*this, 25, 0x4E, 26, 75);
}

Value GrammarParser::_parse_REFERm() {
    return methodToken(*this, 26, 0x52, 27, 76);
}

// INVITEm / ACKm / OPTIONSm / BYEm / CANCELm / REGISTERm / SUBSCRIBEm / NOTIFYm /
// REFERm / extension-method. The first alternative that matches wins, so "INVITEX"
// yields "INVITE" and leaves the "X" for the caller to reject. The text is kept as
// written; mapping it to a SipMethod is the record's business.
Value GrammarParser::_parse_Method() {
    return memoised(115, [&] {
        Value v = whenIn(transitions(14), [&] {
            return single([&]() -> Value {
                choiceOf(transitions(57), &P::_parse_INVITEm, &P::_parse_ACKm, &P::_parse_OPTIONSm,
                         &P::_parse_BYEm, &P::_parse_CANCELm, &P::_parse_REGISTERm, &P::_parse_SUBSCRIBEm,
                         &P::_parse_NOTIFYm, &P::_parse_REFERm, &P::_parse_auth_param_name);
                if (!success) return {};
                QString text = _text();
                _parsedData->method_text = text;
                return text;
            });
        });
        failurePoint(expect(57));
        return v;
    });
}

} // namespace calvoro::sip
