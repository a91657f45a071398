/*
 * Reads voice messages from JSON and writes them back, both for the exchange's answers and for the
 * list kept as text. Voicemail::fromJson reads one message strictly and throws on a bad field. The
 * two list readers pass it to readRecords, which calls it per element, so one bad message costs
 * only itself. The writers use the same keys as the readers, so a new field has to be added to
 * both sides.
 */
#include "app/models/voicemail/voicemail.h"

#include "app/utils/iso_date_time.h"

namespace calvoro {

namespace {

// Both list readers hand this same wording to readRecords, whether the messages come from the
// exchange or from the stored text.
const QString kWhat = QStringLiteral("a voice message");

} // namespace

// Parses the text anew on each call. A record from fromJson has already passed this parse; one
// built by hand with an empty or malformed date gives an invalid QDateTime instead of throwing.
QDateTime Voicemail::dateTime() const {
    return parseIsoDateTime(date).value_or(QDateTime());
}

Voicemail Voicemail::fromJson(const JsonReader& json) {
    Voicemail v;
    v.msgid = json.text(QStringLiteral("msgid"));
    v.msgtype = json.integer(QStringLiteral("msgtype"));
    v.date = json.text(QStringLiteral("date"));
    // The parsed value is dropped, since the record keeps the text. Throwing here makes a list
    // leave the message out rather than keep one whose dateTime() is invalid.
    if (!parseIsoDateTime(v.date)) throw JsonTypeError(QStringLiteral("\"date\": not an ISO-8601 date-time"));
    v.msgnum = json.integer(QStringLiteral("msgnum"));
    v.user = json.text(QStringLiteral("user"));
    v.islistened = json.boolean(QStringLiteral("islistened"));
    v.title = json.text(QStringLiteral("title"));
    v.mood = json.text(QStringLiteral("mood"));
    v.duration = json.integer(QStringLiteral("duration"));
    v.calleridnumber = json.text(QStringLiteral("calleridnumber"));
    v.calleridname = json.text(QStringLiteral("calleridname"));
    v.transcription = json.text(QStringLiteral("transcription"));
    return v;
}

sip::Value Voicemail::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("msgid"), sip::Value(msgid))
        .add(QStringLiteral("msgtype"), sip::Value(msgtype))
        .add(QStringLiteral("date"), sip::Value(date))
        .add(QStringLiteral("msgnum"), sip::Value(msgnum))
        .add(QStringLiteral("user"), sip::Value(user))
        .add(QStringLiteral("islistened"), sip::Value(islistened))
        .add(QStringLiteral("title"), sip::Value(title))
        .add(QStringLiteral("mood"), sip::Value(mood))
        .add(QStringLiteral("duration"), sip::Value(duration))
        .add(QStringLiteral("calleridnumber"), sip::Value(calleridnumber))
        .add(QStringLiteral("calleridname"), sip::Value(calleridname))
        .add(QStringLiteral("transcription"), sip::Value(transcription))
        .value();
}

VoicemailGet VoicemailGet::fromJson(const JsonReader& json) {
    VoicemailGet answer;
    answer.voicemails =
        readRecords<Voicemail>(json.objects(QStringLiteral("voicemails")), &Voicemail::fromJson, kWhat);
    return answer;
}

sip::Value VoicemailGet::toJson() const {
    return JsonWriter().add(QStringLiteral("voicemails"), recordsValue(voicemails)).value();
}

// Title and mood may be null here, whereas Voicemail reads the same two keys with text(), which
// demands a value.
VoiceTranscription VoiceTranscription::fromJson(const JsonReader& json) {
    VoiceTranscription t;
    t.title = json.nullableText(QStringLiteral("title"));
    t.mood = json.nullableText(QStringLiteral("mood"));
    t.transcribe = json.nullableText(QStringLiteral("transcribe"));
    return t;
}

sip::Value VoiceTranscription::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("title"), title)
        .add(QStringLiteral("mood"), mood)
        .add(QStringLiteral("transcribe"), transcribe)
        .value();
}

QString voicemailOptionsText(VoicemailOptions option) {
    switch (option) {
    case VoicemailOptions::delete_:
        return QStringLiteral("VoicemailOptions.delete");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new entry lacks its text.
    return {};
}

QList<Voicemail> voicemailsFromText(const QByteArray& text) {
    return readRecords<Voicemail>(JsonReader::listFromText(text), &Voicemail::fromJson, kWhat);
}

QString voicemailsText(const QList<Voicemail>& list) {
    return recordsText(list);
}

} // namespace calvoro
