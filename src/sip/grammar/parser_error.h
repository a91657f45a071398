#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace calvoro::sip {

// One parse error prepared for formatting; 0 <= start <= end.
class ParserErrorMessage {
public:
    // Throws ArgumentError when end < 0 or start is outside 0..end.
    ParserErrorMessage(QString message, qint64 start, qint64 end);

    qint64 end;
    QString message;
    qint64 start;
};

class ParserErrorFormatter {
public:
    // One line per message: "Format exception: " + message.
    static QStringList format(const std::vector<ParserErrorMessage>& messages);
};

} // namespace calvoro::sip
