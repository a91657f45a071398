#pragma once

#include "base/timer_service.h"
#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_manager.h"
#include "sip/message/ua_context.h"
#include "sip/transaction/transactions.h"
#include "sip/transport/socket_transport.h"
#include "sip/ua/config.h"
#include "sip/ua/dialog_handle.h"
#include "sip/ua/ua_session.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace calvoro::sip {

class Applicant;
class IncomingRequest;
class IncomingResponse;
class Message;
class Options;
class Registrator;
class URI;

// The agent's own Contact value.
class Contact {
public:
    std::optional<QString> pub_gruu;
    std::optional<QString> temp_gruu;
    bool anonymous = false;
    bool outbound = false;
    std::shared_ptr<URI> uri;

    // "<" + the URI text (a GRUU when one is known; the anonymous URI for an
    // anonymous call without a temporary GRUU) + ";ob" for outbound without that
    // GRUU + ">".
    QString toString() const;
};

// The SIP user agent: the configuration, the transport, the registrator and the
// live transactions and handlers. It reads every message the transport delivers,
// checks it, hands responses to their client transactions and routes requests, or
// answers them itself. Its own events (socket state, registration, new messages and
// options, out-of-dialog NOTIFY) are emitted on itself.
//
// The call sessions live in the layer above; the agent keeps them in its registry
// and hands a new INVITE to the call layer it was given (CallServices).
class UA : public EventManager, public UaContext, public TransactionAgent {
public:
    enum Status { STATUS_INIT = 0, STATUS_READY = 1, STATUS_USER_CLOSED = 2, STATUS_NOT_READY = 3 };

    // Loads the caller's settings into a record of its own; throws ConfigurationError
    // when they do not load. `timers` and what `calls` points to must outlive the agent.
    UA(TimerService& timers, const Settings& settings, CallServices calls = {});
    ~UA() override;
    UA(const UA&) = delete;
    UA& operator=(const UA&) = delete;

    void start();
    // Unregisters, ends the live sessions, closes the handlers and disconnects: at once
    // when nothing is live, otherwise after a grace of 2 s so that the last answers
    // (to the unregistration, the CANCELs and the BYEs) still arrive.
    void stop();

    // Changes "password", "realm", "ha1" (which forgets the password) or
    // "display_name" at run time; false for any other name.
    bool set(const QString& parameter, const QString& value);
    bool isConnected() const;
    std::shared_ptr<URI> normalizeTarget(const std::optional<QString>& target) const;

    Status status() const { return _status; }
    const Settings& configuration() const { return _configuration; }
    // Absent after stop().
    const std::optional<DynamicSettings>& dynamicSettings() const { return _dynamicSettings; }
    SocketTransport& transport() { return *_transport; }
    const SocketTransport& transport() const { return *_transport; }
    TimerService& timers() { return _timers; }
    Contact& contact() { return _contact; }
    const Contact& contact() const { return _contact; }
    TransactionBag& transactions() { return _transactions; }
    Registrator& registrator() { return *_registrator; }
    bool closeTimerPending() const { return _closeTimer != kNoTimer; }
    const CallServices& callServices() const { return _calls; }

    // The session registry. A session registers itself when it is announced and
    // leaves when it has closed; destroyRTCSession removes the key only while it
    // still names that session.
    void newRTCSession(const SessionKey& key, const std::shared_ptr<UaSession>& session);
    void destroyRTCSession(const SessionKey& key, const UaSession& session);
    // The session under (call_id, from_tag); failing that, under (call_id, to_tag).
    std::shared_ptr<UaSession> _findSession(const QString& call_id, const std::optional<QString>& from_tag,
                                            const std::optional<QString>& to_tag) const;
    std::size_t sessionCount() const { return _sessions.size(); }

    // The registrator's reports, each one event carrying an ErrorCause.
    void registered(int status_code, const QString& reason_phrase);
    void unregistered(std::optional<int> status_code = std::nullopt,
                      std::optional<QString> reason_phrase = std::nullopt,
                      std::optional<QString> cause = std::nullopt);
    // The cause is the one the status code gives unless `cause` says otherwise.
    void registrationFailed(int status_code, const QString& reason_phrase,
                            const std::optional<QString>& cause = std::nullopt);

    // The agent-level handlers register themselves while they run.
    void newMessage(const std::shared_ptr<Message>& message, const QString& originator,
                    const std::shared_ptr<IncomingRequest>& request);
    void newOptions(const std::shared_ptr<Options>& options, const std::shared_ptr<IncomingRequest>& request);
    void destroyMessage(const Applicant& applicant);

    // The dialog registry. A dialog registers itself when made and leaves in its
    // terminate() (or when it is dropped); the agent never owns it.
    void newDialog(DialogHandle& dialog);
    // Removes the dialog's entry, when that entry is this dialog.
    void destroyDialog(const DialogHandle& dialog);
    // The dialog under (call_id, from_tag, to_tag); failing that, under (call_id,
    // to_tag, from_tag); else null.
    DialogHandle* _findDialog(const QString& call_id, const QString& from_tag, const QString& to_tag) const;
    std::size_t dialogCount() const { return _dialogs.size(); }
    // Expires when the agent ends: what outlives the agent (a dialog held by an
    // application's call) checks it before it calls back.
    std::weak_ptr<const void> lifeToken() const { return _life; }

    // Routes a request that passed the checks (the transport's data path calls it).
    void receiveRequest(const std::shared_ptr<IncomingRequest>& request);

    // UaContext
    std::shared_ptr<URI> configuredUri() const override;
    std::optional<QString> configuredDisplayName() const override;
    QString uaId() const override;
    QString userAgentText() const override;
    bool contactHasGruu() const override;

    // TransactionAgent
    UaContext* uaContext() override { return this; }
    QString viaTransport() const override;
    QString viaHost() const override;
    int t1Ms() const override { return _configuration.t1_ms; }
    void newTransaction(const std::shared_ptr<TransactionBase>& transaction) override;
    void destroyTransaction(TransactionBase& transaction) override;

private:
    void loadConfig(const Settings& settings);
    void onTransportConnecting(const SocketTransport::SocketPtr& socket, int attempts);
    void onTransportConnect(SocketTransport& transport);
    void onTransportDisconnect(const SocketTransport::SocketPtr& socket, const ErrorCause& cause);
    void onTransportData(SocketTransport& transport, const QByteArray& data);
    void receiveResponse(const std::shared_ptr<IncomingResponse>& response);

    TimerService& _timers;
    Settings _configuration;
    std::optional<DynamicSettings> _dynamicSettings = DynamicSettings{false};
    std::vector<std::shared_ptr<Applicant>> _applicants;
    CallServices _calls;
    std::map<Id, DialogHandle*> _dialogs;
    std::map<SessionKey, std::shared_ptr<UaSession>> _sessions;
    std::unique_ptr<SocketTransport> _transport;
    Contact _contact;
    Status _status = STATUS_INIT;
    TransactionBag _transactions;
    TimerId _closeTimer = kNoTimer;
    std::unique_ptr<Registrator> _registrator;
    bool _closing = false;
    // The life token of the handles that received requests hold on the agent.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace calvoro::sip
