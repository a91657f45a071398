#pragma once

#include <QString>

#include <stdexcept>
#include <utility>

namespace calvoro {

// The root of every error the stack raises: it carries the message, so a caller
// catches one type and reads one text. Each error also keeps the standard-library
// base that says what kind of fault it is (what() is the message in UTF-8).
class StackError {
public:
    virtual ~StackError() = default;
    const QString& message() const { return _message; }

protected:
    explicit StackError(QString message) : _message(std::move(message)) {}

private:
    QString _message;
};

// A stack error over the standard-library base `Std`.
template <class Std> class StackErrorOf : public Std, public StackError {
public:
    explicit StackErrorOf(const QString& message) : Std(message.toStdString()), StackError(message) {}
};

// Every error raised while parsing SIP text derives from FormatError, so that a
// caller catches one type. A failed Grammar::parse raises a FormatError with an
// empty message; the decoding errors met during a parse are subclasses.
class FormatError : public StackErrorOf<std::runtime_error> {
public:
    explicit FormatError(const QString& message = {}) : StackErrorOf(message) {}
};

// Bytes that are not well-formed UTF-8 where a rule needs text.
class Utf8DecodingError : public FormatError {
public:
    using FormatError::FormatError;
};

// A caller passed an argument outside what the operation accepts (an unknown start
// rule, a negative position).
class ArgumentError : public StackErrorOf<std::invalid_argument> {
public:
    explicit ArgumentError(const QString& message) : StackErrorOf(message) {}
};

// A value constructor was given a missing mandatory part (a URI without host).
class AssertionError : public StackErrorOf<std::logic_error> {
public:
    explicit AssertionError(const QString& message) : StackErrorOf(message) {}
};

// ---------------------------------------------------------------------------
// The stack's named errors. They carry a message and nothing else that callers read.

// Common base of the stack's state and configuration errors.
class ErrorImpl : public StackErrorOf<std::runtime_error> {
public:
    explicit ErrorImpl(const QString& message) : StackErrorOf(message) {}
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
