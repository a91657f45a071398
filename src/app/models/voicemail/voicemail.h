#pragma once

#include "app/models/api_model.h"
#include "app/utils/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace calvoro {

// One voice message of the user's mailbox. Every key is required: a missing key, a
// null or another kind fails the read.
struct Voicemail : APIModel {
    QString msgid; // the message's id; every route of the message uses it
    qint64 msgtype = 0;
    // "date" as the exchange wrote it (an ISO-8601 date-time; without a zone it is
    // local time), kept as written so that it is stored back unchanged.
    QString date;
    qint64 msgnum = 0;
    QString user; // the mailbox owner
    bool islistened = false;
    QString title;
    QString mood;
    qint64 duration = 0;
    QString calleridnumber;
    QString calleridname;
    QString transcription;

    // The date read from `date`.
    QDateTime dateTime() const;

    static Voicemail fromJson(const JsonReader& json);
    // The 12 keys in the order above.
    sip::Value toJson() const;
    bool operator==(const Voicemail&) const = default;
};

// The answer of GET "/user/getVoicemailList": the messages under "voicemails"
// (required). A message that does not read is left out with one log line; the others
// are kept.
struct VoicemailGet : APIModel {
    QList<Voicemail> voicemails;
    static VoicemailGet fromJson(const JsonReader& json);
    // {"voicemails": [...]}
    sip::Value toJson() const;
};

// The answer of GET "/user/getTranscribe/<msgid>".
struct VoiceTranscription : APIModel {
    std::optional<QString> title;
    std::optional<QString> mood;
    std::optional<QString> transcribe;
    static VoiceTranscription fromJson(const JsonReader& json);
    sip::Value toJson() const;
    bool operator==(const VoiceTranscription&) const = default;
};

// The voice-message player's menu entries.
enum class VoicemailOptions { delete_ };
// "VoicemailOptions.delete"
QString voicemailOptionsText(VoicemailOptions option);

// The messages of a JSON array of message objects (the stored cache); a message that
// does not read is left out. Throws JsonTypeError when the text is not such an array.
QList<Voicemail> voicemailsFromText(const QByteArray& text);
// The JSON array of the messages in the writer's form.
QString voicemailsText(const QList<Voicemail>& list);

} // namespace calvoro
