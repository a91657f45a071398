#pragma once

#include "app/models/fetched_list.h"
#include "app/models/voicemail/voicemail.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The voice-message requests of the signed-in user. None of them fails towards its
// caller: without a token, or on any error, they give an empty list, none or false
// (the REST client has already shown its snack bar for a refused request). A message
// id goes into its route as one percent-encoded path segment (pathSegment); an id
// that it refuses sends nothing.
namespace calvoro {

// The mailbox's messages, with a token of the stored session or else of the
// registered one. A fetched list is written under "voicemail_history" (awaited)
// before it is given; a message that does not read is left out, the others kept.
QCoro::Task<FetchedList<Voicemail>> getVoicemailsResult();
// The same, the list alone (empty on a failure).
QCoro::Task<QList<Voicemail>> getVoicemails();

// The four below need a token of the stored session; the registered one is not used.
QCoro::Task<std::optional<Voicemail>> getVoicemailInfo(QString msgid);
QCoro::Task<std::optional<VoiceTranscription>> getVoiceTranscription(QString msgid);
// True once the exchange answered 200, whatever the body.
QCoro::Task<bool> markVoicemailAsListened(QString msgid);
QCoro::Task<bool> deleteVoicemail(QString msgid);

} // namespace calvoro
