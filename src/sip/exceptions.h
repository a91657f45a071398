#pragma once

#include <QString>

#include <stdexcept>

namespace calvoro::sip {

// Every error raised while parsing SIP text derives from FormatError, so that a
// caller catches one type. A failed Grammar::parse raises a FormatError with an
// empty message; the decoding errors met during a parse are subclasses.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message = {}) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Bytes that are not well-formed UTF-8 where a rule needs text.
class Utf8DecodingError : public FormatError {
public:
    using FormatError::FormatError;
};

// A caller passed an argument outside what the operation accepts (an unknown start
// rule, a negative position).
class ArgumentError : public std::invalid_argument {
public:
    explicit ArgumentError(const QString& message) : std::invalid_argument(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A value constructor was given a missing mandatory part (a URI without host).
class AssertionError : public std::logic_error {
public:
    explicit AssertionError(const QString& message) : std::logic_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A start rule whose rules are not part of this build yet.
class RuleNotBuiltError : public std::logic_error {
public:
    explicit RuleNotBuiltError(const QString& rule)
        : std::logic_error((QStringLiteral("Rule not built: ") + rule + QLatin1Char('.')).toStdString()) {}
};

} // namespace calvoro::sip
