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
    return methodToken(*this, kToken_INVITEm, 0x49, kLiteral_INVITE, kExpect_INVITEm);
}

Value GrammarParser::_parse_ACKm() {
    return methodToken(*this, kToken_ACKm, 0x41, kLiteral_ACK, kExpect_ACKm);
}

Value GrammarParser::_parse_OPTIONSm() {
    return methodToken(*this, kToken_OPTIONSm, 0x4F, kLiteral_OPTIONS, kExpect_OPTIONSm);
}

Value GrammarParser::_parse_BYEm() {
    return methodToken(*this, kToken_BYEm, 0x42, kLiteral_BYE, kExpect_BYEm);
}

Value GrammarParser::_parse_CANCELm() {
    return methodToken(*this, kToken_CANCELm, 0x43, kLiteral_CANCEL, kExpect_CANCELm);
}

Value GrammarParser::_parse_REGISTERm() {
    return methodToken(*this, kToken_REGISTERm, 0x52, kLiteral_REGISTER, kExpect_REGISTERm);
}

Value GrammarParser::_parse_SUBSCRIBEm() {
    return methodToken(*this, kToken_SUBSCRIBEm, 0x53, kLiteral_SUBSCRIBE, kExpect_SUBSCRIBEm);
}

Value GrammarParser::_parse_NOTIFYm() {
    return methodToken(*this, kToken_NOTIFYm, 0x4E, kLiteral_NOTIFY, kExpect_NOTIFYm);
}

Value GrammarParser::_parse_REFERm() {
    return methodToken(*this, kToken_REFERm, 0x52, kLiteral_REFER, kExpect_REFERm);
}

// INVITEm / ACKm / OPTIONSm / BYEm / CANCELm / REGISTERm / SUBSCRIBEm / NOTIFYm /
// REFERm / extension-method. The first alternative that matches wins, so "INVITEX"
// yields "INVITE" and leaves the "X" for the caller to reject. The text is kept as
// written; mapping it to a SipMethod is the record's business.
Value GrammarParser::_parse_Method() {
    return memoised(kMemo_Method, [&] {
        Value v = whenIn(transitions(kTable_token_body), [&] {
            return single([&]() -> Value {
                choiceOf(transitions(kTable_Method), &P::_parse_INVITEm, &P::_parse_ACKm, &P::_parse_OPTIONSm,
                         &P::_parse_BYEm, &P::_parse_CANCELm, &P::_parse_REGISTERm, &P::_parse_SUBSCRIBEm,
                         &P::_parse_NOTIFYm, &P::_parse_REFERm, &P::_parse_auth_param_name);
                if (!success) return {};
                QString text = _text();
                _parsedData->method_text = text;
                return text;
            });
        });
        failurePoint(expect(kExpect_Method));
        return v;
    });
}

} // namespace calvoro::sip
