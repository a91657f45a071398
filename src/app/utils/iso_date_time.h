#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// The exchange writes its dates as ISO-8601 date-times, with "T" or a blank between
// the date and the time, which Qt's own ISO parsing refuses. This is the one reader
// and writer of them.
namespace calvoro {

// "YYYY-MM-DD" then "T", "t" or a blank, then "HH:MM" with optional ":SS", an optional
// fraction of a second ("." or "," and digits; milliseconds are kept), and an
// optional zone: "Z", or "+HH", "+HHMM", "+HH:MM" (or "-"). Without a zone the time is
// local time. None for anything else, out-of-range fields included.
std::optional<QDateTime> parseIsoDateTime(QStringView text);

// The UTC form with milliseconds: "2024-05-01T08:00:00.000Z".
QString toIsoUtcText(const QDateTime& dateTime);

} // namespace calvoro
