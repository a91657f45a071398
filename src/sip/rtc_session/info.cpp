/*
 * Carries INFO requests with arbitrary content over a call and sorts the received ones. Sending
 * checks the call and the content type, then hands the request to the session with handlers that
 * report its outcome on the sending object. Receiving picks a handler by content type, which
 * answers 200 before anything is announced through the session.
 */
#include "sip/rtc_session/info.h"

#include "base/errors.h"
#include "base/log.h"
#include "sip/message/sip_message.h"
#include "sip/rtc_session/dtmf.h"

namespace calvoro::sip {

Info::Info(std::weak_ptr<MidCallSession> session) : _session(std::move(session)) {}

void Info::send(const QString& contentType, const QString& body, const SendOptions& options) {
    std::shared_ptr<MidCallSession> session = _session.lock();
    if (!session) throw InvalidStateError(QStringLiteral("Invalid status: the session has ended"));
    requireInCall(*session);
    // A line break would end the header line early and turn the rest of the value into a header of
    // its own.
    if (contentType.trimmed().isEmpty() || contentType.contains(QLatin1Char('\r')) ||
        contentType.contains(QLatin1Char('\n')))
        throw TypeError(QStringLiteral("Invalid contentType"));
    _eventHandlers = options.eventHandlers;

    DialogRequestOptions request;
    request.extraHeaders = options.extraHeaders;
    request.extraHeaders << QStringLiteral("Content-Type: ") + contentType;
    request.body = body;
    // Shares ownership of this object with the handlers, so the outcome can be raised on it even
    // if the caller drops the returned pointer.
    request.eventHandlers = infoOutcome(_session, shared_from_this(), _eventHandlers);
    session->sendRequest(SipMethod::INFO, request);
}

void Info::init_incoming(const std::shared_ptr<IncomingRequest>& request) {
    _request = request;
    request->reply(200);
    if (std::shared_ptr<MidCallSession> session = _session.lock()) session->newInfo(request);
}

std::shared_ptr<Info> sendInfo(const std::shared_ptr<MidCallSession>& session, const QString& contentType,
                               const QString& body, const Info::SendOptions& options) {
    Log::debug(logcat::session(), QStringLiteral("sendInfo()"));
    auto info = std::make_shared<Info>(session);
    info->send(contentType, body, options);
    return info;
}

void receiveInfo(const std::shared_ptr<MidCallSession>& session,
                 const std::shared_ptr<IncomingRequest>& request) {
    const QString type = request->getHeader(QStringLiteral("content-type")).value_or(QString()).trimmed();
    // A prefix match, so a type followed by parameters still counts as a tone.
    if (type.startsWith(QLatin1String("application/dtmf-relay"), Qt::CaseInsensitive))
        std::make_shared<DTMF>(session, DtmfMode::INFO)->init_incoming(request);
    else
        std::make_shared<Info>(session)->init_incoming(request);
}

} // namespace calvoro::sip
