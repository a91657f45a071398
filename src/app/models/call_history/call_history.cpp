/*
 * Converts call records between JSON and CallHistory values, one at a time or as whole lists. Text
 * is first split into one reader per object, and each reader then becomes a record through
 * fromJson. The two date-times are mandatory and held in UTC, while the other fields may be null.
 * Reading and writing use the same keys, so a field added on one side has to be added on the
 * other.
 */
#include "app/models/call_history/call_history.h"

#include "app/utils/iso_date_time.h"

namespace calvoro {

namespace {

// Throws JsonTypeError, naming the key, when the text is not an ISO-8601 date-time. A time with an
// offset is converted: 10:00 at +02:00 becomes 08:00 UTC, so records from different zones compare
// directly.
QDateTime dateOf(const JsonReader& json, const QString& key) {
    const std::optional<QDateTime> read = parseIsoDateTime(json.text(key));
    if (!read) throw JsonTypeError(QLatin1Char('"') + key + QStringLiteral("\": not an ISO-8601 date-time"));
    return read->toUTC();
}

} // namespace

CallHistory CallHistory::fromJson(const JsonReader& json) {
    CallHistory r;
    // Either date failing to parse makes the whole record fail, because the exception leaves
    // fromJson before a record is returned.
    r.datetime_call = dateOf(json, QStringLiteral("datetime_call"));
    r.datetime_answer = dateOf(json, QStringLiteral("datetime_answer"));
    r.duration = json.nullableNumber(QStringLiteral("duration"));
    r.billsec = json.nullableNumber(QStringLiteral("billsec"));
    r.callerid = json.nullableText(QStringLiteral("callerid"));
    r.callername = json.nullableText(QStringLiteral("callername"));
    r.destid = json.nullableText(QStringLiteral("destid"));
    r.destname = json.nullableText(QStringLiteral("destname"));
    r.status = json.nullableText(QStringLiteral("status"));
    r.themssrc = json.nullableText(QStringLiteral("themssrc"));
    r.lostpacket = json.nullableNumber(QStringLiteral("lostpacket"));
    r.rxjitter = json.nullableNumber(QStringLiteral("rxjitter"));
    r.rxcount = json.nullableNumber(QStringLiteral("rxcount"));
    r.txjitter = json.nullableNumber(QStringLiteral("txjitter"));
    r.txcount = json.nullableNumber(QStringLiteral("txcount"));
    r.rlp = json.nullableNumber(QStringLiteral("rlp"));
    r.rtt = json.nullableNumber(QStringLiteral("rtt"));
    r.maxlj = json.nullableNumber(QStringLiteral("maxlj"));
    r.maxrj = json.nullableNumber(QStringLiteral("maxrj"));
    r.maxrtt = json.nullableNumber(QStringLiteral("maxrtt"));
    r.phonehangup = json.nullableText(QStringLiteral("phonehangup"));
    r.mysda = json.nullableText(QStringLiteral("mysda"));
    r.sdaoutput = json.nullableText(QStringLiteral("sdaoutput"));
    return r;
}

// The dates go out as UTC text, matching the form dateOf gives them, so a record read and written
// again keeps the same instants.
sip::Value CallHistory::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("datetime_call"), sip::Value(toIsoUtcText(datetime_call)))
        .add(QStringLiteral("datetime_answer"), sip::Value(toIsoUtcText(datetime_answer)))
        .add(QStringLiteral("duration"), duration)
        .add(QStringLiteral("billsec"), billsec)
        .add(QStringLiteral("callerid"), callerid)
        .add(QStringLiteral("callername"), callername)
        .add(QStringLiteral("destid"), destid)
        .add(QStringLiteral("destname"), destname)
        .add(QStringLiteral("status"), status)
        .add(QStringLiteral("themssrc"), themssrc)
        .add(QStringLiteral("lostpacket"), lostpacket)
        .add(QStringLiteral("rxjitter"), rxjitter)
        .add(QStringLiteral("rxcount"), rxcount)
        .add(QStringLiteral("txjitter"), txjitter)
        .add(QStringLiteral("txcount"), txcount)
        .add(QStringLiteral("rlp"), rlp)
        .add(QStringLiteral("rtt"), rtt)
        .add(QStringLiteral("maxlj"), maxlj)
        .add(QStringLiteral("maxrj"), maxrj)
        .add(QStringLiteral("maxrtt"), maxrtt)
        .add(QStringLiteral("phonehangup"), phonehangup)
        .add(QStringLiteral("mysda"), mysda)
        .add(QStringLiteral("sdaoutput"), sdaoutput)
        .value();
}

QList<CallHistory> callHistoryFromObjects(const QList<JsonReader>& objects) {
    return readRecords<CallHistory>(objects, &CallHistory::fromJson, QStringLiteral("a call record"));
}

// Only splits the text into objects; the records are built by callHistoryFromObjects, so both
// entry points apply the same rules.
QList<CallHistory> callHistoryFromText(const QByteArray& text) {
    return callHistoryFromObjects(JsonReader::listFromText(text));
}

QString callHistoryText(const QList<CallHistory>& list) {
    return recordsText(list);
}

} // namespace calvoro
