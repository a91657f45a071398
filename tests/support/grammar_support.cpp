/*
 * Runs grammar rules over bytes and turns what comes out into plain strings for gtest to compare.
 * run() is the base of expectFailure(), while parserOver() leaves the calling of rules to the
 * test. Both make a new parser at each call, so no state passes from one case to the next.
 */
#include "support/grammar_support.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace calvoro::sip::testing {

namespace {

std::string joinedParams(const OrderedMap<QString, std::optional<QString>>& params) {
    QStringList out;
    for (const auto& [name, value] : params)
        out << (value ? name + QLatin1Char('=') + *value : name);
    return out.join(QLatin1Char(';')).toStdString();
}

} // namespace

// Only the first error is kept; with none, error stays empty and errorPos keeps its -1.
Outcome run(const char* rule, const QByteArray& input) {
    GrammarParser p;
    Value v = p.parseBytes(input, QString::fromLatin1(rule));
    Outcome r{p.success, p.cursor(), v, {}};
    const auto errors = p.errors();
    if (!errors.empty()) {
        r.error = errors[0].message.toStdString();
        r.errorPos = errors[0].position;
    }
    return r;
}

void expectFailure(const FailureCase& c, bool cursorAtStart) {
    SCOPED_TRACE(std::string(c.rule) + " on \"" + c.input.toStdString() + "\"");
    const Outcome r = run(c.rule, c.input);
    // A fatal assertion returns from this function only, so the calling test goes on.
    ASSERT_FALSE(r.matched);
    if (cursorAtStart) {
        EXPECT_EQ(r.cursor, 0);
    }
    EXPECT_EQ(r.errorPos, c.position);
    EXPECT_EQ(r.error, c.message);
}

GrammarParser parserOver(const QByteArray& bytes, const char* startRule) {
    GrammarParser p;
    p._input = bytes;
    p._inputLen = bytes.size();
    p.reset();
    if (startRule) p._startRule = QString::fromLatin1(startRule);
    return p;
}

std::string printable(const Value& v) {
    return v.isText() ? v.text().toStdString() : "<" + v.debugString().toStdString() + ">";
}

Value byteText(int byte) {
    // Byte 0xE9 becomes U+00E9, which takes two bytes once written as UTF-8.
    return QString(QChar(char16_t(byte)));
}

std::string paramsText(const std::optional<ValueMap>& params) {
    if (!params) return "<absent>";
    QStringList out;
    for (const auto& [name, value] : *params) {
        // The # tells the number 5 from the text "5", which gives name=5.
        if (value.isNone())
            out << name;
        else if (value.isInt())
            out << name + QStringLiteral("=#") + QString::number(value.toInt());
        else
            out << name + QLatin1Char('=') + value.text();
    }
    return out.join(QLatin1Char(';')).toStdString();
}

std::string paramsOf(const NameAddrHeader& header) {
    return joinedParams(header.params());
}

std::string paramsOf(const URI& uri) {
    return joinedParams(uri.params());
}

// A text that is set but empty gives an empty string, distinct from an unset one.
std::string orNull(const std::optional<QString>& text) {
    return text ? text->toStdString() : "<null>";
}

std::string orNull(const std::optional<qint64>& number) {
    return number ? std::to_string(*number) : "<null>";
}

} // namespace calvoro::sip::testing
