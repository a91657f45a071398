/*
 * Sends the voice-message requests and turns a failed exchange into a plain value. The functions
 * for a single message share one path: build the route, check for a stored token, send, and catch
 * what the exchange throws. The list function takes no id, accepts a token from either session,
 * logs its failure and stores what it fetched. Ids are taken by value so that each coroutine owns
 * its copy while it is suspended.
 */
#include "app/controllers/voicemail/voicemail_controller.h"

#include "app/api/api_caller.h"
#include "app/api/api_context.h"
#include "app/controllers/session_token.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "base/log.h"

namespace calvoro {

namespace {

// The route of one message, or none for an id that cannot be one path segment.
std::optional<QString> messageRoute(const QString& name, const QString& msgid) {
    // The refusal is caught here because the callers build their route outside their own try
    // blocks, where the exception would leave the coroutine.
    try {
        return name + pathSegment(msgid);
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<FetchedList<Voicemail>> getVoicemailsResult() {
    FetchedList<Voicemail> result;
    // Failure is assumed from the start, so each early return reports it and only a completed
    // fetch clears it. An empty list with failed false therefore means a fetch that worked but
    // gave no message.
    result.failed = true;
    auto checked = hasSessionToken(TokenSources::StoredThenRegistered);
    if (!co_await std::move(checked)) co_return result;
    try {
        auto fetched = APICaller<VoicemailGet>(QStringLiteral("/user/getVoicemailList"))
                           .executeGet(&VoicemailGet::fromJson);
        VoicemailGet answer = co_await std::move(fetched);
        result.list = std::move(answer.voicemails);
        result.failed = false;
    } catch (const std::exception& error) {
        Log::error(logcat::api(), QStringLiteral("the voice messages could not be fetched: %1")
                                      .arg(QString::fromUtf8(error.what())));
        co_return result;
    }
    // Reached only after a successful fetch, so a failed one leaves the stored history as it was.
    SecureStorageManager& storage = ApiContext::get().storage();
    auto written = storage.write(storage_keys::kVoicemailHistory, voicemailsText(result.list));
    co_await std::move(written);
    co_return result;
}

QCoro::Task<QList<Voicemail>> getVoicemails() {
    auto fetched = getVoicemailsResult();
    FetchedList<Voicemail> result = co_await std::move(fetched);
    // The move is written out because a member of a local object is not moved implicitly on
    // return; without it the list would be copied.
    co_return std::move(result.list);
}

QCoro::Task<std::optional<Voicemail>> getVoicemailInfo(QString msgid) {
    const std::optional<QString> route = messageRoute(QStringLiteral("/user/getVoicemailInfo/"), msgid);
    if (!route) co_return std::nullopt;
    auto checked = hasSessionToken(TokenSources::StoredOnly);
    if (!co_await std::move(checked)) co_return std::nullopt;
    try {
        auto fetched = APICaller<Voicemail>(*route).executeGet(&Voicemail::fromJson);
        // Awaiting inside the try block matters: an error of the exchange is rethrown at this
        // point and so ends in the handler below.
        co_return co_await std::move(fetched);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<VoiceTranscription>> getVoiceTranscription(QString msgid) {
    const std::optional<QString> route = messageRoute(QStringLiteral("/user/getTranscribe/"), msgid);
    if (!route) co_return std::nullopt;
    auto checked = hasSessionToken(TokenSources::StoredOnly);
    if (!co_await std::move(checked)) co_return std::nullopt;
    try {
        auto fetched = APICaller<VoiceTranscription>(*route).executeGet(&VoiceTranscription::fromJson);
        co_return co_await std::move(fetched);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<bool> markVoicemailAsListened(QString msgid) {
    const std::optional<QString> route =
        messageRoute(QStringLiteral("/user/markVoicemailAsListened/"), msgid);
    if (!route) co_return false;
    auto checked = hasSessionToken(TokenSources::StoredOnly);
    if (!co_await std::move(checked)) co_return false;
    try {
        auto sent = APICaller<VoidAPI>(*route).executePost(&VoidAPI::fromJson, sip::Value(sip::ValueMap{}));
        co_await std::move(sent);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> deleteVoicemail(QString msgid) {
    const std::optional<QString> route = messageRoute(QStringLiteral("/user/deleteVoicemail/"), msgid);
    if (!route) co_return false;
    auto checked = hasSessionToken(TokenSources::StoredOnly);
    if (!co_await std::move(checked)) co_return false;
    try {
        auto sent = APICaller<VoidAPI>(*route).executeDelete(sip::Value(sip::ValueMap{}));
        co_await std::move(sent);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

} // namespace calvoro
