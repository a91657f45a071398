/*
 * Checks the range of a parse error when it is built, and turns a list of errors into text lines.
 */
#include "sip/grammar/parser_error.h"

#include "base/errors.h"

namespace calvoro::sip {

ParserErrorMessage::ParserErrorMessage(QString message_, qint64 start_, qint64 end_)
    : end(end_), message(std::move(message_)), start(start_) {
    // Tested before start, so 0..-1 is reported as a bad end.
    if (end < 0) throw ArgumentError(QStringLiteral("Invalid argument (end): %1").arg(end));
    // An empty range such as 5..5 passes; 6..5 throws and names start.
    if (start < 0 || start > end)
        throw ArgumentError(QStringLiteral("Invalid argument (start): %1").arg(start));
}

QStringList ParserErrorFormatter::format(const std::vector<ParserErrorMessage>& messages) {
    QStringList lines;
    lines.reserve(qsizetype(messages.size()));
    for (const auto& m : messages)
        lines.append(QStringLiteral("Format exception: ") + m.message);
    return lines;
}

} // namespace calvoro::sip
