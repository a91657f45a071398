#pragma once

#include "app/models/api_model.h"
#include "app/utils/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace calvoro {

// One call-detail record of the exchange. The two dates are required ISO-8601
// date-times (a text without zone is local time), held in UTC; numbers keep their
// kind (integer or real).
struct CallHistory : APIModel {
    QDateTime datetime_call;   // when the call began
    QDateTime datetime_answer; // when it was answered
    std::optional<JsonNumber> duration;
    std::optional<JsonNumber> billsec;
    std::optional<QString> callerid;
    std::optional<QString> callername;
    std::optional<QString> destid;
    std::optional<QString> destname;
    std::optional<QString> status; // ANSWERED, BUSY, CONGESTION, FAILED, ...
    std::optional<QString> themssrc;
    std::optional<JsonNumber> lostpacket;
    std::optional<JsonNumber> rxjitter;
    std::optional<JsonNumber> rxcount;
    std::optional<JsonNumber> txjitter;
    std::optional<JsonNumber> txcount;
    std::optional<JsonNumber> rlp;
    std::optional<JsonNumber> rtt;
    std::optional<JsonNumber> maxlj;
    std::optional<JsonNumber> maxrj;
    std::optional<JsonNumber> maxrtt;
    std::optional<QString> phonehangup;
    std::optional<QString> mysda;
    std::optional<QString> sdaoutput;

    // A missing or malformed date, or a key of another kind, is a JsonTypeError.
    static CallHistory fromJson(const JsonReader& json);
    // The 23 keys in the order above; the dates as UTC texts ending in "Z".
    sip::Value toJson() const;
    bool operator==(const CallHistory&) const = default;
};

// What tells one call record from another: its parties and its start. Pages that
// overlap and a list fetched again are matched on it.
using CallRecordIdentity = std::tuple<QString, QString, QDateTime>;
inline CallRecordIdentity callRecordIdentity(const CallHistory& record) {
    return {record.callerid.value_or(QString()), record.destid.value_or(QString()), record.datetime_call};
}

// The records of a JSON array of record objects (a page, the stored cache); a record
// that does not read is left out with one log line. Throws JsonTypeError when the
// text is not such an array.
QList<CallHistory> callHistoryFromText(const QByteArray& text);
QList<CallHistory> callHistoryFromObjects(const QList<JsonReader>& objects);
// The JSON array of the records in the writer's form.
QString callHistoryText(const QList<CallHistory>& list);

} // namespace calvoro
