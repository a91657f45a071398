/*
 * Keeps the voice messages in memory and mirrors the whole list to secure storage as one text.
 * Construction starts a read that fills the list later, so it is empty at first; both setters
 * change memory at once and then write.
 */
#include "app/managers/voicemail/voicemails_manager.h"

#include "app/managers/storage/storage_keys.h"
#include "app/managers/stored_list.h"

#include <algorithm>

namespace calvoro {

VoicemailsManager::VoicemailsManager(SecureStorageManager& storage, QObject* parent)
    : QObject(parent), _storage(storage) {
    refreshLocalVoicemailList();
}

QCoro::Task<> VoicemailsManager::refreshLocalVoicemailList() {
    // The manager may be destroyed while the read waits, so members are reached only through this
    // pointer afterwards.
    QPointer<VoicemailsManager> self(this);
    auto read = readStoredList<Voicemail>(_storage, storage_keys::kVoicemailHistory, &voicemailsFromText,
                                          QStringLiteral("voice messages"));
    std::optional<QList<Voicemail>> stored = co_await std::move(read);
    if (!self || !stored) co_return;
    self->_voicemailList = std::move(*stored);
    Q_EMIT self->changed();
}

QCoro::Task<> VoicemailsManager::setVoicemailList(QList<Voicemail> list) {
    _voicemailList = std::move(list);
    // The text is made during the call, so later changes to the list do not alter this write.
    return writeThenNotify(QPointer<VoicemailsManager>(this), _storage, storage_keys::kVoicemailHistory,
                           voicemailsText(_voicemailList));
}

QCoro::Task<> VoicemailsManager::updateVoicemail(Voicemail voicemail) {
    const auto it = std::find_if(_voicemailList.begin(), _voicemailList.end(),
                                 [&](const Voicemail& v) { return v.msgid == voicemail.msgid; });
    if (it != _voicemailList.end()) {
        *it = std::move(voicemail);
        // Watchers hear of the change before the write, and after the await no member is used.
        Q_EMIT changed();
    }
    SecureStorageManager& storage = _storage;
    auto written = storage.write(storage_keys::kVoicemailHistory, voicemailsText(_voicemailList));
    co_await std::move(written);
}

} // namespace calvoro
