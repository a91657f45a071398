#pragma once

#include "app/models/call_history/call_history.h"
#include "app/theme/svg_icon.h"

#include <QDate>
#include <QLocale>
#include <QRgb>
#include <QString>

#include <optional>

namespace calvoro {

struct CalvoroTheme;

// The other party of a record: the called one when the user placed the call (the
// record's caller is the own number), else the caller. An empty own number (the SIP
// profile not known yet) makes every record a received one.
struct OtherParty {
    bool outgoing = false;
    std::optional<QString> name;
    std::optional<QString> number;
};
OtherParty otherParty(const CallHistory& record, const QString& ownNumber);

// Whether the record's other party has `needle` (lower-cased already) in its name or
// number, ignoring case.
bool otherPartyContains(const CallHistory& record, const QString& ownNumber, const QString& needle);

// The record's start in the computer's local time (the record holds UTC).
QDateTime localStart(const CallHistory& record);

// The header above a record for its local start date: "Today" for `today`, else the
// weekday, the day without leading zero and the month, named in `locale`.
QString callHistoryHeader(const QDate& date, const QDate& today, const QLocale& locale,
                          const QString& todayText);

// What one entry of the list shows, worked out from its record alone.
struct CallHistoryEntry {
    SVGIcon icon = SVGIcon::missed_call;
    QRgb iconColor = 0;
    // The name, else the number in its place; empty when neither is known.
    QString title;
    // The number under the name; empty when it already stands in the name's place.
    QString subtitle;
    // The number called back; none: no phone button and the swipe calls nobody.
    std::optional<QString> callNumber;
    QString callName;
    QString time; // "HH:mm", local
};
CallHistoryEntry describeCallHistory(const CallHistory& record, const QString& ownNumber,
                                     const CalvoroTheme& theme);

// The colours the entries and their swipe are drawn in, from the theme.
struct CallHistoryColors {
    QRgb answeredOutgoing;
    QRgb answeredIncoming; // the theme's primary colour
    QRgb failed;           // busy, congestion, failed, missed
    QRgb phone;            // the call-back button
    QRgb swipe;            // the background a swipe uncovers
    QRgb onSwipe;
    static CallHistoryColors of(const CalvoroTheme& theme);
};

} // namespace calvoro
