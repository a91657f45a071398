#pragma once

#include "app/models/call/call_data.h"
#include "app/models/session/sip_user_profile.h"
#include "base/ordered_map.h"
#include "base/timer_service.h"
#include "sip/event_manager/event_manager.h"
#include "sip/facade/sip_facade.h"
#include "sip/media/media_stream.h"
#include "sip/media/user_media.h"
#include "sip/rtc_session/call_layer_hooks.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace calvoro {

class CallNotices;
class L10n;
class Connectivity;
class SecureStorageManager;
class UiBridge;
enum class ConnectionKind;

using SipCallPtr = std::shared_ptr<sip::SipCall>;
using SipFacadePtr = std::shared_ptr<sip::SipFacade>;
// Builds a new, unstarted facade whose stack makes its up-calls to `hooks`.
using SipFacadeFactory = std::function<SipFacadePtr(sip::CallLayerHooks& hooks)>;
// The live calls: keyed by the call object, in the order each was first recorded.
using CallMap = OrderedMap<SipCallPtr, CallDataPtr>;
// A media problem for the user: the text and, for some, the capture error.
using MediaErrorCallback =
    std::function<void(const QString& message, const std::optional<sip::MediaError>& error)>;

// The named arguments of CallSession::setCallDataAndStartService.
struct StartServiceOptions {
    SipCallPtr callToTransfer;
    SipCallPtr concurrentCall;
    bool shouldAnswerCall = false;
    bool shouldStartCall = false;
};

// What the call layer is built from. Each reference outlives the CallSession.
struct CallSessionServices {
    SecureStorageManager& storage;
    TimerService& timers;
    UiBridge& ui;
    // The desktop notices; none shows no notice.
    CallNotices* notices = nullptr;
    // Makes the facade of each start of the call service; none builds nothing.
    SipFacadeFactory facadeFactory;
    // The deployment setting the WebSocket upgrade sends as AppToken.
    QString applicationToken;
    // The microphone capture of calls; none gives no stream.
    sip::UserMedia* userMedia = nullptr;
    // The network watch: a wireless network that comes back during a call reconnects
    // the agent's transport. None: not watched.
    Connectivity* connectivity = nullptr;
};

// The application-wide call state: owns the facade of the running call service and
// listens to it, keeps every live call with its record, knows which call the call view
// shows, places and answers calls (waiting for the registration), and offers the call
// operations of the home screen, the call screen and the notices. One instance, held
// by the service registry. Calls are looked up by their id everywhere but in the map's
// keys. It never calls a screen: it announces typed facts, each once per change and
// only when what it names is different (callsChanged, displayedCallChanged,
// registrationChanged, facadeChanged, callViewChanged), and the offers and withdrawals
// of concurrent calls.
class CallSession : public QObject, public sip::SipUaHelperListener {
    Q_OBJECT

public:
    explicit CallSession(CallSessionServices services);
    ~CallSession() override;

    // --- fields ------------------------------------------------------------------
    const CallMap& calls() const { return _calls; }
    const SipCallPtr& displayedCall() const { return _displayedCall; }
    const CallDataPtr& displayedCallData() const { return _displayedCallData; }
    const SipFacadePtr& sipUAHelper() const { return _sipUAHelper; }
    const CallDataPtr& outgoingCallData() const { return _outgoingCallData; }
    bool concurrentCallModalShowing() const { return _concurrentCallModalShowing; }
    bool isCallMinimized() const { return _isCallMinimized; }
    bool hasCallStarted() const { return _hasCallStarted; }
    const std::optional<sip::RegistrationState>& registrationState() const { return _registrationState; }
    void setConcurrentCallModalShowing(bool value);
    void setIsCallMinimized(bool value);
    void setHasCallStarted(bool value);
    // Forgets the call being placed that never left (its wait gave up).
    void clearOutgoingCallData();
    // The agent is registered.
    bool isRegistered() const;

    // The stack's up-calls into this call layer (live calls, the ring-back).
    sip::CallLayerHooks& hooks();
    // What the call layer was built from.
    const CallSessionServices& services() const { return _services; }

    // --- call service ------------------------------------------------------------
    // Starts the call service for the profile (else the held one) with the session's
    // SIP account and token, after clearing (and waiting for) a running one. Without a
    // profile or token: one diagnostic line and nothing else; without a SIP account:
    // one line and no facade.
    QCoro::Task<> startWebRTCService(std::optional<SipUserProfile> profile = std::nullopt);
    // Holds the facade and listens to it.
    void setSipUAHelper(SipFacadePtr facade);
    // Waits up to four seconds for a facade; runs `onNoFacade` once when none came
    // and the navigator is shown.
    QCoro::Task<> setupSipUAListener(std::function<void()> onNoFacade);
    // Stops listening to the facade and stops it, with `wait` until its stop has been
    // carried out; then drops it. The calls stay.
    QCoro::Task<> clearSipUA(bool wait = false);
    void removeSipUaHelperListener();

    // --- placing, answering, concurrent calls -----------------------------------
    // How long a call placed waits for the registration before it is given up.
    static constexpr int kRegistrationWaitMs = 10000;
    // Shows the call view at once and places the call once the agent is registered
    // (given up with a message after kRegistrationWaitMs).
    QCoro::Task<> startOutgoingCall(CallDataPtr data, SipCallPtr callToTransfer = {});
    // A call to a number from a list (contacts, call records, voice messages).
    QCoro::Task<> callNumber(QString number, QString name);
    void setCallDataAndStartService(CallDataPtr data, StartServiceOptions options = {});
    // Answers once the agent is registered. Past kRegistrationWaitMs the user is told,
    // and the answer still goes when the registration comes while the call rings.
    void answerCall(const SipCallPtr& call);
    QCoro::Task<> answerCallById(QString callId);
    // The concurrent call's question ends (concurrentCallWithdrawn).
    void cancelConcurrentCall(const QString& callId);
    // The consultation call of an attended transfer of the displayed call.
    void handleSupervisedTransfer(const QString& number);
    // A blind transfer of `call` to `target`: whether the REFER went. A target the
    // stack refuses shows "Transfer failed".
    bool transferCall(const SipCallPtr& call, const QString& target);
    // Joins `shown` and `other`: the REFER goes inside the incoming one of the two.
    void transferToCall(const SipCallPtr& shown, const SipCallPtr& other);
    // Completes the attended transfer of the consultation call `shown`.
    void completeSupervisedTransfer(const SipCallPtr& shown);
    // A network came back: during a call on a wireless one, the agent's transport is
    // connected again.
    void onConnectivityChanged(const QList<ConnectionKind>& kinds);

    // --- look-ups and display ---------------------------------------------------
    SipCallPtr getCallByNotifId(const std::optional<QString>& callId) const;
    CallDataPtr getCallDataByCall(const SipCallPtr& call) const;
    void setCallData(const SipCallPtr& call, CallDataPtr data);
    void setDisplayedCall(const SipCallPtr& call);
    // setDisplayedCall of the registry's instance (the call screen's list).
    static void displayCall(const SipCallPtr& call);
    void updateCall(const SipCallPtr& call, CallDataPtr data);
    // The call's remote display name, or the displayed record's remoteName; "Inconnu".
    QString getDisplayName(const SipCallPtr& call = {}) const;

    // --- removal and end of calls ------------------------------------------------
    void removeByNotifId(const std::optional<QString>& callId);
    void removeCall(const SipCallPtr& call);
    void clear();
    QCoro::Task<> cleanUp();
    // Never throws.
    void hangupCall(const SipCallPtr& call);
    void handleHangupButton(const SipCallPtr& call);
    void checkFailedCallInMap();
    void checkHoldCalls();

    // --- in-call operations -------------------------------------------------------
    // Whether the call went on hold.
    bool hold(const SipCallPtr& call);
    void unhold(const SipCallPtr& call);
    QCoro::Task<> mute(SipCallPtr call, bool audio, bool video);
    QCoro::Task<> unmute(SipCallPtr call, bool audio, bool video);
    void handleDtmf(const SipCallPtr& call, const QString& tone);
    void resumeCallAndHoldOthers(const SipCallPtr& call);

    // The microphone stream of a call placed or answered (video too unless voice
    // only), reporting each problem through `onError`; null, or throws the capture
    // error (sip::MediaError's text in a runtime error).
    QCoro::Task<sip::MediaStreamPtr> getMediaStream(bool voiceOnly, MediaErrorCallback onError);

    // --- the facade's listener -------------------------------------------------------
    void callStateChanged(const SipCallPtr& call, const sip::CallState& state) override;
    void registrationStateChanged(const sip::RegistrationState& state) override;
    void connectionStateChanged() override {}
    void onNewMessage(const sip::SIPMessageRequest& message) override;
    void onNewNotify(const sip::Notify& notify) override;
    // A call that came in or went out beside live ones.
    void onConcurrentCall(const SipCallPtr& call, const sip::CallState& state);

Q_SIGNALS:
    // A call joined or left, or a live call's state, timer or record is different.
    void callsChanged();
    // The call the call view shows is another one, or its state or record is different.
    void displayedCallChanged();
    // The agent's registration state is different (none once its facade is dropped).
    void registrationChanged();
    // The call service's facade is another one (or none).
    void facadeChanged();
    // The call view's flags (a call started, the view minimised) are different.
    void callViewChanged();
    // A call came in beside live ones: the user is asked about it. `name` is the
    // caller's display name, empty when it has none.
    void concurrentCallOffered(const QString& callId, const QString& name);
    // The question about that concurrent call ends.
    void concurrentCallWithdrawn(const QString& callId);
    // A call ended a moment ago: its record is at the exchange now.
    void historyRefreshDue();
    // A call needs a permission the user has not given (a dialog with one button).
    void permissionDialogRequested(const QString& title, const QString& text, const QString& button);

private:
    class Hooks;

    // What a typed fact was last announced as: a call by its address, state, timer
    // and record.
    struct CallFact {
        const sip::SipCall* call = nullptr;
        sip::CallStateEnum state = sip::CallStateEnum::NONE;
        std::optional<bool> audio;
        std::optional<bool> video;
        std::optional<QDateTime> startTime;
        std::optional<CallData> data;
        bool operator==(const CallFact&) const = default;
    };
    static CallFact _factOf(const SipCallPtr& call, const CallDataPtr& data);
    // Whether `fact` still tells the call and its record as they are now.
    static bool _factHolds(const CallFact& fact, const SipCallPtr& call, const CallDataPtr& data);
    void _notify();
    void _announceFacts();
    // Holds the typed facts back until the outermost step of one event is over, so
    // that its intermediate states are not announced.
    class FactBatch;
    void _callStateChanged(const SipCallPtr& call, const sip::CallState& state);
    void _onNewNotify(const sip::Notify& notify);
    void _newVoicemail(const QString& messageId);
    static QCoro::Task<> _showNewVoicemail(QPointer<CallSession> self, QString messageId);
    void _autoAnswer(const SipCallPtr& call, const CallDataPtr& data);
    void _holdOthers(const SipCallPtr& call);
    void _writeCallData(const CallDataPtr& data);
    void _stopRingingTone();
    void _scheduleHistoryRefresh();
    // The texts of the navigator's language.
    const L10n& _texts() const;
    // A message for the user (nothing while no navigator is shown).
    void _tell(const QString& text);
    static QCoro::Task<bool> _waitForRegistration(QPointer<CallSession> self, SipCallPtr ringing);
    static QCoro::Task<> _placeCall(QPointer<CallSession> self, CallData data, SipCallPtr callToTransfer);
    static QCoro::Task<> _answerCall(QPointer<CallSession> self, SipCallPtr call);
    MediaErrorCallback _mediaErrorCallback();
    void _watchTransfer(const std::shared_ptr<sip::ReferSubscriber>& subscriber);
    void _transferFailed();
    // Keeps a stopped facade until its stop has been carried out.
    void _retire(SipFacadePtr facade);

    CallSessionServices _services;
    std::unique_ptr<Hooks> _hooks;
    CallMap _calls;
    SipCallPtr _displayedCall;
    CallDataPtr _displayedCallData;
    SipFacadePtr _sipUAHelper;
    CallDataPtr _outgoingCallData;
    bool _concurrentCallModalShowing = false;
    bool _isCallMinimized = false;
    bool _hasCallStarted = false;
    std::optional<sip::RegistrationState> _registrationState;
    std::vector<CallFact> _announcedCalls;
    CallFact _announcedDisplayed;
    QString _announcedRegistration;
    const sip::SipFacade* _announcedFacade = nullptr;
    std::pair<bool, bool> _announcedCallView{false, false};
    int _factBatch = 0;
    bool _factsPending = false;
    std::vector<SipFacadePtr> _retiring;
    std::set<TimerId> _timers;
    // Expires with the session: work started and not awaited checks it first.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
    // Last: its listeners on the transfers' subscribers go first.
    sip::ListenerScope _transferListeners{this};
};

} // namespace calvoro
