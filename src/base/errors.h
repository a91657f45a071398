#pragma once

#include <QString>

#include <stdexcept>

namespace calvoro {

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

// ---------------------------------------------------------------------------
// The stack's named errors. They carry a message and nothing else that callers read.

// Common base of the stack's state and configuration errors.
class ErrorImpl : public std::runtime_error {
public:
    explicit ErrorImpl(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// An operation does not fit the current state ("Invalid status: 8").
class InvalidStateError : public ErrorImpl {
public:
    explicit InvalidStateError(const QString& message) : ErrorImpl(message) {}
};

// A session was asked for an operation it does not support.
class NotSupportedError : public ErrorImpl {
public:
    NotSupportedError() : ErrorImpl(QStringLiteral("NotSupportedError")) {}
};

// The media layer met SDP semantics it does not know.
class NotReadyError : public ErrorImpl {
public:
    NotReadyError() : ErrorImpl(QStringLiteral("NotReadyError")) {}
};

// A caller passed an argument of the wrong kind or range, or a required part is
// missing ("Invalid status_code: 99", "Invalid target: x").
class TypeError : public AssertionError {
public:
    explicit TypeError(const QString& message) : AssertionError(message) {}
};

} // namespace calvoro
