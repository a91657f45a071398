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
            Value v;
            if (p._ch == firstByte)
                v = p._matchString(strings(literal), false);
            else
                p.success = false;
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
        Value v;
        if (_getState(transitions(14)) == 0) {
            v = single([&]() -> Value {
                choice(transitions(57), [&](int alt) -> Value {
                    switch (alt) {
                    case 0:
                        return _parse_INVITEm();
                    case 1:
                        return _parse_ACKm();
                    case 2:
                        return _parse_OPTIONSm();
                    case 3:
                        return _parse_BYEm();
                    case 4:
                        return _parse_CANCELm();
                    case 5:
                        return _parse_REGISTERm();
                    case 6:
                        return _parse_SUBSCRIBEm();
                    case 7:
                        return _parse_NOTIFYm();
                    case 8:
                        return _parse_REFERm();
                    default:
                        return _parse_auth_param_name();
                    }
                });
                if (!success) return {};
                QString text = _text();
                _parsedData->method_text = text;
                return text;
            });
        } else {
            success = false;
        }
        failurePoint(expect(57));
        return v;
    });
}

} // namespace calvoro::sip
