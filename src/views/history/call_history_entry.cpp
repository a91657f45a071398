/*
 * Turns one call record into the texts, icon and colour of a list row. describeCallHistory first
 * settles through otherParty who the other side is, since the direction decides the name and
 * number shown and the icon of an answered call. otherPartyContains makes the same choice, so a
 * search looks at the party the row shows. The functions keep no state, so a changed own number
 * means describing the records again.
 */
#include "views/history/call_history_entry.h"

#include "app/theme/calvoro_themes.h"

namespace calvoro {

namespace {

bool filled(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty();
}

} // namespace

CallHistoryColors CallHistoryColors::of(const CalvoroTheme& theme) {
    const ColorRoles& roles = theme.roles;
    // The values fill the struct by position and all are QRgb, so a changed field order would
    // still compile and swap the colours.
    return CallHistoryColors{roles.answered, theme.colorScheme.primary, roles.failed, roles.accept,
                             roles.callBack, roles.onCallBack};
}

OtherParty otherParty(const CallHistory& record, const QString& ownNumber) {
    // Without the emptiness check, a record with an empty caller would count as outgoing while the
    // own number is unknown.
    const bool outgoing = !ownNumber.isEmpty() && record.callerid == ownNumber;
    if (outgoing) return OtherParty{true, record.destname, record.destid};
    return OtherParty{false, record.callername, record.callerid};
}

bool otherPartyContains(const CallHistory& record, const QString& ownNumber, const QString& needle) {
    const OtherParty party = otherParty(record, ownNumber);
    return (party.name && party.name->toLower().contains(needle)) ||
           (party.number && party.number->toLower().contains(needle));
}

QDateTime localStart(const CallHistory& record) {
    return record.datetime_call.toLocalTime();
}

QString callHistoryHeader(const QDate& date, const QDate& today, const QLocale& locale,
                          const QString& todayText) {
    if (date == today) return todayText;
    // The year is left out, as in "Tuesday 3 June".
    return locale.dayName(date.dayOfWeek(), QLocale::LongFormat) + QLatin1Char(' ') +
           QString::number(date.day()) + QLatin1Char(' ') +
           locale.monthName(date.month(), QLocale::LongFormat);
}

CallHistoryEntry describeCallHistory(const CallHistory& record, const QString& ownNumber,
                                     const CalvoroTheme& theme) {
    const CallHistoryColors colors = CallHistoryColors::of(theme);
    const OtherParty party = otherParty(record, ownNumber);
    CallHistoryEntry entry;
    // A missing status becomes empty text and, like an unknown one, ends in the missed call
    // branch.
    const QString status = record.status.value_or(QString());
    if (status == QLatin1String("ANSWERED")) {
        entry.icon = party.outgoing ? SVGIcon::outgoing_call : SVGIcon::incoming_call;
        entry.iconColor = party.outgoing ? colors.answeredOutgoing : colors.answeredIncoming;
    } else if (status == QLatin1String("BUSY") || status == QLatin1String("CONGESTION")) {
        entry.icon = SVGIcon::busy_computer;
        entry.iconColor = colors.failed;
    } else if (status == QLatin1String("FAILED")) {
        entry.icon = SVGIcon::delete_;
        entry.iconColor = colors.failed;
    } else {
        entry.icon = SVGIcon::missed_call;
        entry.iconColor = colors.failed;
    }
    const bool hasName = filled(party.name);
    const bool hasNumber = filled(party.number);
    // A blank name counts as none: "Anna" with "204" gives the title Anna and the subtitle 204,
    // while a blank name with "204" gives the title 204 and no subtitle.
    entry.title = hasName ? *party.name : (hasNumber ? *party.number : QString());
    entry.subtitle = hasName && hasNumber ? *party.number : QString();
    if (hasNumber) entry.callNumber = *party.number;
    entry.callName = hasName ? *party.name : QString();
    entry.time = localStart(record).toString(QStringLiteral("HH:mm"));
    return entry;
}

} // namespace calvoro
