#pragma once

#include "app/models/voicemail/voicemail.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

namespace calvoro {

class SecureStorageManager;

// The voice messages last shown, with a copy under "voicemail_history" in secure
// storage so that the voice-message page and its badge have content at start. One
// instance lives in the service registry; watchers hear changed().
class VoicemailsManager : public QObject {
    Q_OBJECT

public:
    // Starts refreshLocalVoicemailList (not awaited). `storage` outlives the manager.
    explicit VoicemailsManager(SecureStorageManager& storage, QObject* parent = nullptr);

    const QList<Voicemail>& voicemailList() const { return _voicemailList; }

    // Reads "voicemail_history"; a stored list becomes the list and the watchers are
    // notified. A stored value that is not an array of messages leaves the list as it
    // was; a message in it that does not read is left out.
    QCoro::Task<> refreshLocalVoicemailList();
    // Makes `list` the list, writes it under "voicemail_history" (awaited), then
    // notifies.
    QCoro::Task<> setVoicemailList(QList<Voicemail> list);
    // The first message with the same msgid is replaced by `voicemail` and the watchers
    // are notified; the whole list is written under "voicemail_history" (awaited)
    // whether or not one matched.
    QCoro::Task<> updateVoicemail(Voicemail voicemail);

Q_SIGNALS:
    void changed();

private:
    SecureStorageManager& _storage;
    QList<Voicemail> _voicemailList;
};

} // namespace calvoro
