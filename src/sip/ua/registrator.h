#pragma once

#include "base/timer_service.h"
#include "sip/event_manager/event_manager.h"
#include "sip/ua/config.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace calvoro::sip {

class IncomingResponse;
class OutgoingRequest;
class UA;
class URI;

// A REGISTER answer that never came, handed to the failure path in its place.
struct UnHandledResponse {
    int status_code = 0;
    QString reason_phrase;
};

// Keeps the agent registered: REGISTER through a request sender (which answers the
// digest challenge), a refresh 5 s before the granted expiry, a raised expiry after
// 423 (only when larger, at most three times in a row), and REGISTER with expiry 0 on
// close. A 2xx that binds none of our Contacts is a failure. A registration that fails
// while the agent runs and its transport is up is tried again after a randomised
// backoff (RFC 5626 section 4.5), until one succeeds, the transport goes (its return
// registers anew) or the agent ends it (unregister, close). Outcomes go out through the
// agent's registration events, one per answer. The registration settings are copied
// when it is built.
class Registrator {
public:
    explicit Registrator(UA& ua);
    ~Registrator();
    Registrator(const Registrator&) = delete;
    Registrator& operator=(const Registrator&) = delete;

    void register_();
    void unregister();
    void close();
    void onTransportClosed();
    void setExtraContactUriParams(const std::optional<ContactUriParams>& params);

    bool registered() const { return _registered; }
    bool registering() const { return _registering; }
    qint64 expires() const { return _expires; }
    const QString& call_id() const { return _call_id; }
    qint64 cseq() const { return _cseq; }
    const QString& contact() const { return _contact; }
    bool refreshPending() const { return _registrationTimer != kNoTimer; }
    bool retryPending() const { return _retryTimer != kNoTimer; }
    int consecutiveFailures() const { return _consecutiveFailures; }

private:
    void _receiveRegisterResponse(const std::shared_ptr<IncomingResponse>& response);
    // `failureCause` replaces the cause that the status code gives in the failure event.
    void _registrationFailure(const UnHandledResponse& response, const QString& cause,
                              const std::optional<QString>& failureCause = std::nullopt);
    void _unregistered(const std::optional<UnHandledResponse>& response, const std::optional<QString>& cause);
    void _startRefresh(qint64 expirySeconds);
    void _scheduleRetry();
    // The next REGISTER of this registrator (CSeq counted up) asking for `expires`.
    std::shared_ptr<OutgoingRequest> buildRegister(qint64 expires);

    UA& _ua;
    std::shared_ptr<URI> _registrar;
    qint64 _expires = 600;
    QString _call_id;
    qint64 _cseq = 0;
    std::shared_ptr<URI> _to_uri;
    TimerId _registrationTimer = kNoTimer;
    TimerId _retryTimer = kNoTimer;
    int _consecutiveFailures = 0;
    qint64 _retryBaseTime = 30; // seconds
    bool _registering = false;
    bool _registered = false;
    QString _contact;
    std::optional<QStringList> _extraHeaders;
    // 423 answers followed by a raised expiry since the last other final answer.
    static constexpr int kMaxIntervalTooBriefInARow = 3;
    int _intervalTooBriefInARow = 0;
    // Last member: takes this object's listeners off the request managers first.
    ListenerScope _listeners{this};
};

} // namespace calvoro::sip
