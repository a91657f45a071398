/*
 * Reads ISO-8601 date-times strictly from left to right and writes them in UTC. A small cursor
 * over the caller's text takes one field or separator at a time, and the parser returns none at
 * the first that does not fit. Fields are checked for range only once all are read; what then
 * remains of the text decides between local time, UTC and a fixed offset.
 */
#include "app/utils/iso_date_time.h"

#include <QTimeZone>

namespace calvoro {

namespace {

// Holds a view, not a copy, so the text must outlive it. A failed take() or digits() leaves the
// position unmoved, which lets the parser try alternatives in turn.
class Cursor {
public:
    explicit Cursor(QStringView text) : _text(text) {}

    bool atEnd() const { return _at == _text.size(); }
    // The null character stands for the end, so take() of a real separator fails there without a
    // bounds check of its own.
    QChar peek() const { return atEnd() ? QChar() : _text[_at]; }
    bool take(QChar c) {
        if (peek() != c) return false;
        ++_at;
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count) {
        // Checked before the loop, which indexes ahead of _at without looking for the end.
        if (_at + count > _text.size()) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = _text[_at + i].unicode();
            if (c < u'0' || c > u'9') return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        _at += count;
        return value;
    }
    // One or more digits, as milliseconds (the first three; the rest only counted).
    std::optional<int> fraction() {
        int count = 0;
        int millis = 0;
        while (!atEnd() && peek().unicode() >= u'0' && peek().unicode() <= u'9') {
            if (count < 3) millis = millis * 10 + (peek().unicode() - u'0');
            ++count;
            ++_at;
        }
        if (count == 0) return std::nullopt;
        // Short fractions are scaled up: "5" gives 5, then 50, then 500 ms. Longer ones are cut,
        // not rounded: "1239" gives 123.
        for (int i = count; i < 3; ++i)
            millis *= 10;
        return millis;
    }

private:
    QStringView _text;
    qsizetype _at = 0;
};

} // namespace

std::optional<QDateTime> parseIsoDateTime(QStringView text) {
    Cursor in(text);
    const auto year = in.digits(4);
    if (!year || !in.take(u'-')) return std::nullopt;
    const auto month = in.digits(2);
    if (!month || !in.take(u'-')) return std::nullopt;
    const auto day = in.digits(2);
    if (!day) return std::nullopt;
    if (!in.take(u'T') && !in.take(u't') && !in.take(u' ')) return std::nullopt;
    const auto hour = in.digits(2);
    if (!hour || !in.take(u':')) return std::nullopt;
    const auto minute = in.digits(2);
    if (!minute) return std::nullopt;
    int second = 0;
    int millis = 0;
    if (in.take(u':')) {
        const auto s = in.digits(2);
        if (!s) return std::nullopt;
        second = *s;
        if (in.take(u'.') || in.take(u',')) {
            const auto f = in.fraction();
            if (!f) return std::nullopt;
            millis = *f;
        }
    }
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, second, millis);
    // Digits alone don't make a date: "2024-02-30" or an hour of 24 gets this far and is refused
    // here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    if (in.atEnd()) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    if (in.take(u'Z') || in.take(u'z')) {
        if (!in.atEnd()) return std::nullopt;
        return QDateTime(date, time, Qt::UTC);
    }
    int sign = 0;
    if (in.take(u'+'))
        sign = 1;
    else if (in.take(u'-'))
        sign = -1;
    else
        return std::nullopt;
    const auto zoneHours = in.digits(2);
    if (!zoneHours) return std::nullopt;
    int zoneMinutes = 0;
    if (!in.atEnd()) {
        // The colon is optional, so the result is ignored; "+0530" and "+05:30" read alike, while
        // "+05:" fails on the missing digits.
        in.take(u':');
        const auto m = in.digits(2);
        if (!m) return std::nullopt;
        zoneMinutes = *m;
    }
    if (!in.atEnd() || *zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    // Seconds east of UTC: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    const int offset = sign * (*zoneHours * 3600 + zoneMinutes * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

// The conversion to UTC has to come first, since the "Z" is appended as plain text whatever zone
// the value had.
QString toIsoUtcText(const QDateTime& dateTime) {
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace calvoro
