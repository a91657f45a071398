/*
 * Holds the state and rules behind the call screen, without drawing anything itself. Signals from
 * CallSession lead to `_update`, which follows a replaced facade, applies the rules of the shown
 * call's state and emits `changed`; the getters then compute what to show from the call, its
 * CallData record and the devices. Presses go the other way, mostly out through the config's
 * callbacks, any of which may be unset. Transfers are sent on the SIP calls directly and watched
 * for failure. Work that outlasts a call into this object checks a QPointer before touching it
 * again.
 */
#include "views/call/my_call_screen_widget.h"

#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/device_extension.h"
#include "app/managers/devices/devices_manager.h"
#include "app/models/call/call_session.h"
#include "app/ui_bridge.h"
#include "app/utils/run_detached.h"
#include "app/utils/timer_task.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/refer_subscriber.h"
#include "views/kit/elapsed_time.h"

namespace calvoro {

using sip::CallStateEnum;
using SipCallPtr = std::shared_ptr<sip::SipCall>;

namespace {} // namespace

MyCallScreenWidget::MyCallScreenWidget(CallScreenConfig config, CallScreenServices services, QObject* parent)
    : QObject(parent), _config(std::move(config)), _services(std::move(services)),
      _texts(lookupL10n(_services.locale)) {
    if (const SipCallPtr call = displayedCall()) _callDirection = call->direction();
    _listen(_config.sipHelper);
    connect(&_services.calls, &CallSession::callsChanged, this, &MyCallScreenWidget::_update);
    connect(&_services.calls, &CallSession::displayedCallChanged, this, &MyCallScreenWidget::_update);
    // A restarted call service brings a new facade, which is no call fact.
    connect(&_services.calls, &CallSession::changed, this, [this] {
        const std::shared_ptr<sip::SipFacade>& facade = _services.calls.sipUAHelper();
        // `changed` is a broader signal than the two above, so it leads to an update just when the
        // facade differs from the one listened to.
        if (facade && facade != _sipHelper.lock()) _update();
    });
    if (DevicesManager* devices = _services.devices) {
        connect(devices, &DevicesManager::changed, this, &MyCallScreenWidget::changed);
        runDetached(devices->cleanCallSession());
        // The output chosen earlier is applied again for this call; with none selected, the choice
        // is left until media streams (see callStateChanged).
        if (const std::optional<sip::MediaDeviceInfo> output = devices->selectedOutput())
            runDetached(devices->selectAudioOutput(*output));
    }
    if (ContactsManager* contacts = _services.contacts)
        connect(contacts, &ContactsManager::changed, this, &MyCallScreenWidget::changed);
    // A call may already be connecting or confirmed when the screen is made, with no further
    // signal to start its timer. For a call that has already failed this runs onHangup, so the
    // callbacks must be ready before construction ends.
    _applyStateRules();
}

MyCallScreenWidget::~MyCallScreenWidget() {
    // The facade was given a plain pointer to this object, so it must be taken back before the
    // object goes. The weak reference covers a facade that ended first.
    if (const std::shared_ptr<sip::SipFacade> facade = _sipHelper.lock())
        facade->removeSipUaHelperListener(this);
}

void MyCallScreenWidget::_listen(const std::shared_ptr<sip::SipFacade>& facade) {
    // Moving to another facade leaves the old one first, so events of a replaced call service no
    // longer arrive here. A null facade just ends the listening.
    if (const std::shared_ptr<sip::SipFacade> previous = _sipHelper.lock(); previous && previous != facade)
        previous->removeSipUaHelperListener(this);
    _sipHelper = facade;
    if (facade) facade->addSipUaHelperListener(this);
}

// --- what the screen shows -------------------------------------------------------------

SipCallPtr MyCallScreenWidget::displayedCall() const {
    return _services.calls.displayedCall();
}

// The record tied to the shown call wins. CallSession's displayed record is the fallback, used
// also while there is no call yet, so the result can be set when displayedCall() is null.
std::shared_ptr<CallData> MyCallScreenWidget::_displayedData() const {
    const SipCallPtr call = displayedCall();
    if (call)
        if (CallDataPtr data = _services.calls.getCallDataByCall(call)) return data;
    return _services.calls.displayedCallData();
}

std::vector<SipCallPtr> MyCallScreenWidget::otherCalls() const {
    std::vector<SipCallPtr> out;
    const SipCallPtr shown = displayedCall();
    for (const auto& [call, data] : _services.calls.calls()) {
        if (!call || (shown && call->id() == shown->id())) continue;
        const CallStateEnum state = call->state().state;
        // Calls still being set up are left out, because the list offers hold, resume and display.
        if (state == CallStateEnum::CALL_INITIATION || state == CallStateEnum::PROGRESS) continue;
        out.push_back(call);
    }
    return out;
}

bool MyCallScreenWidget::isHeld(const SipCallPtr& call) const {
    if (!call) return false;
    // A hold flag that is set in the record decides, even when it is false; the SIP state counts
    // just when the record or its flag is missing. So a record with hold = false gives "not held"
    // although the state says HOLD.
    if (const CallDataPtr data = _services.calls.getCallDataByCall(call); data && data->hold)
        return *data->hold;
    return call->state().state == CallStateEnum::HOLD;
}

QString MyCallScreenWidget::otherCallName(const SipCallPtr& call) const {
    const QString name = call ? call->remote_display_name() : QString();
    return name.isEmpty() ? kUnknownCaller : name;
}

QString MyCallScreenWidget::callKind() const {
    const CallDataPtr data = _displayedData();
    return data && data->voiceOnly.value_or(false) ? _texts.voiceCall() : _texts.videoCall();
}

QString MyCallScreenWidget::displayName() const {
    return _services.calls.getDisplayName(displayedCall());
}

// Returns a server path without a host, or an empty string when the contacts, the number, an exact
// match or its photo is missing.
QString MyCallScreenWidget::photoPath() const {
    const CallDataPtr data = _displayedData();
    if (!_services.contacts || !data || !data->deviceToCall || data->deviceToCall->isEmpty()) return {};
    const std::optional<EntrepriseContact> contact =
        _services.contacts->getExactContactFromInput(*data->deviceToCall);
    if (!contact || !contact->photourl || contact->photourl->isEmpty()) return {};
    return QStringLiteral("/contact/getContactPhoto/") + *contact->photourl;
}

// Collects one snapshot for buildCallPanel, so the choice of buttons depends on these values and
// the texts alone. Without a call the state keeps CallPanelInput's default, and without a record
// the mute and hold flags are false.
CallPanelInput MyCallScreenWidget::panelInput() const {
    CallPanelInput input;
    const SipCallPtr call = displayedCall();
    if (call) {
        input.state = call->state().state;
        input.timerRunning = call->hasTimer();
    }
    input.direction = _callDirection.value_or(QString());
    const CallDataPtr data = _displayedData();
    // A missing record counts as a video call.
    input.voiceOnly = data && data->voiceOnly.value_or(false);
    input.muted = data && data->audioMuted.value_or(false);
    input.videoMuted = data && data->videoMuted.value_or(false);
    input.held = data && data->hold.value_or(false);
    input.showNumPad = _showNumPad;
    input.speakerOn = _speakerOn;
    if (const DevicesManager* devices = _services.devices) {
        input.hasAudioInput = !devices->audioInputs().empty();
        input.hasDevices = !devices->devices().empty();
        input.selectedOutput = devices->selectedOutput();
    }
    return input;
}

CallPanel MyCallScreenWidget::panel() const {
    return buildCallPanel(panelInput(), _texts);
}

// The menu hangs on a selected input; having devices without a selection is not enough.
bool MyCallScreenWidget::showsDeviceMenu() const {
    return _services.devices && _services.devices->selectedInput().has_value();
}

QString MyCallScreenWidget::deviceName(const sip::MediaDeviceInfo& device) const {
    return DeviceExtension::getNameToDisplay(device, _texts);
}

QString MyCallScreenWidget::inputMenuText() const {
    const std::optional<sip::MediaDeviceInfo> input = selectedInput();
    QString text = _texts.changeInputPeripheral();
    if (input) text += QStringLiteral(" : ") + deviceName(*input);
    return text;
}

QString MyCallScreenWidget::outputMenuText() const {
    const std::optional<sip::MediaDeviceInfo> output = selectedOutput();
    QString text = _texts.changeOutputPeripheral();
    if (output) text += QStringLiteral(" : ") + deviceName(*output);
    return text;
}

std::vector<sip::MediaDeviceInfo> MyCallScreenWidget::audioInputs() const {
    return _services.devices ? _services.devices->audioInputs() : std::vector<sip::MediaDeviceInfo>{};
}

std::vector<sip::MediaDeviceInfo> MyCallScreenWidget::audioOutputs() const {
    return _services.devices ? _services.devices->audioOutputs() : std::vector<sip::MediaDeviceInfo>{};
}

std::optional<sip::MediaDeviceInfo> MyCallScreenWidget::selectedInput() const {
    return _services.devices ? _services.devices->selectedInput() : std::nullopt;
}

std::optional<sip::MediaDeviceInfo> MyCallScreenWidget::selectedOutput() const {
    return _services.devices ? _services.devices->selectedOutput() : std::nullopt;
}

// --- the rules of a change ----------------------------------------------------------------

void MyCallScreenWidget::_update() {
    // A restarted call service brings a new facade.
    if (const std::shared_ptr<sip::SipFacade>& facade = _services.calls.sipUAHelper();
        facade && facade != _sipHelper.lock())
        _listen(facade);
    // The Accept button follows the call shown now.
    const SipCallPtr call = displayedCall();
    // With no call shown the direction is cleared, so the Accept button does not follow a call
    // that has ended.
    _callDirection = call ? std::optional<QString>(call->direction()) : std::nullopt;
    _applyStateRules();
    Q_EMIT changed();
}

void MyCallScreenWidget::_applyStateRules() {
    const SipCallPtr call = displayedCall();
    const std::optional<CallStateEnum> state = call ? std::optional(call->state().state) : std::nullopt;
    // Rules run once for each change of call or state, however many signals arrive. Three updates
    // during CONNECTING start the timer once; a change to HOLD passes this check and starts it
    // again.
    if (call == _ruledCall.lock() && state == _ruledState) return;
    // The pair is stored before the rules run, because onHangup may change the calls and bring us
    // back here; the nested pass then finds FAILED already handled.
    _ruledCall = call;
    _ruledState = state;
    if (!call) return;
    switch (*state) {
    case CallStateEnum::CONNECTING:
    case CallStateEnum::HOLD:
        _startTimer();
        break;
    case CallStateEnum::CONFIRMED:
    case CallStateEnum::STREAM:
        // A timer that has run since CONNECTING is kept, so the elapsed time does not start over.
        // This start serves a call first seen when already confirmed or streaming.
        if (!call->hasTimer()) _startTimer();
        break;
    case CallStateEnum::FAILED:
        _handleHangup();
        break;
    default:
        break;
    }
}

void MyCallScreenWidget::_startTimer() {
    const SipCallPtr call = displayedCall();
    if (!call) return;
    QPointer<MyCallScreenWidget> self(this);
    std::weak_ptr<sip::SipCall> weakCall = call;
    // The callback is handed to the call itself, so it holds the call weakly; a shared pointer
    // here could keep the call alive through its own timer. It may also tick after the screen is
    // gone, hence the guarded `self`.
    call->startTimer([self, weakCall](int seconds) {
        if (!self) return;
        const SipCallPtr ticking = weakCall.lock();
        // Another call's timer does not write the time of the call shown.
        if (!ticking || ticking != self->displayedCall()) return;
        self->_timeLabel = formatElapsedTime(seconds);
        Q_EMIT self->changed();
        // A slot connected to `changed` may destroy the screen, so `self` is checked a second time
        // before the callback.
        if (self && self->_config.callbacks.onElapsedTime)
            self->_config.callbacks.onElapsedTime(self->_timeLabel);
    });
}

// --- presses --------------------------------------------------------------------------

void MyCallScreenWidget::press(CallButton button) {
    // The call is read once, at the press. It may be null, and hangup, mute and hold pass it on as
    // it is, so their callbacks have to accept a null call.
    const SipCallPtr call = displayedCall();
    const CallScreenCallbacks& callbacks = _config.callbacks;
    switch (button) {
    case CallButton::accept:
        if (call && callbacks.onAccept) callbacks.onAccept(call->id().value_or(QString()));
        break;
    case CallButton::hangup:
        _handleHangup();
        break;
    case CallButton::greyHangup:
        break;
    case CallButton::newCall:
        // The argument tells the two ways to minimise apart: true when the user wants to place a
        // new call, false from minimize().
        if (callbacks.onMinimize) callbacks.onMinimize(true);
        break;
    case CallButton::mute:
        _muteAudio();
        break;
    case CallButton::keypad:
    case CallButton::back:
        _handleKeyPad();
        break;
    case CallButton::bluetooth:
        _selectOtherThanBluetooth();
        break;
    case CallButton::speaker:
        toggleSpeaker(!_speakerOn);
        break;
    case CallButton::video:
        _muteVideo();
        break;
    case CallButton::hold:
    case CallButton::resume:
        _handleHold(call);
        break;
    case CallButton::transfer:
        _handleTransfer();
        break;
    }
}

void MyCallScreenWidget::_handleHangup() {
    if (_config.callbacks.onHangup) _config.callbacks.onHangup(displayedCall());
}

void MyCallScreenWidget::_muteAudio() {
    const CallDataPtr data = _displayedData();
    const bool muted = data && data->audioMuted.value_or(false);
    // The record decides between mute and unmute, and no flag is changed here: the button shows a
    // new state once the record has it. The two booleans select audio and video, so (true, false)
    // touches the sound alone.
    const auto& callback = muted ? _config.callbacks.onUnmuteAudio : _config.callbacks.onMuteAudio;
    if (callback) callback(displayedCall(), true, false);
}

void MyCallScreenWidget::_muteVideo() {
    const CallDataPtr data = _displayedData();
    const bool muted = data && data->videoMuted.value_or(false);
    const auto& callback = muted ? _config.callbacks.onUnmuteVideo : _config.callbacks.onMuteVideo;
    if (callback) callback(displayedCall(), false, true);
}

void MyCallScreenWidget::_handleHold(const SipCallPtr& call) {
    const CallDataPtr data = _displayedData();
    const bool held = data && data->hold.value_or(false);
    const auto& callback = held ? _config.callbacks.onUnhold : _config.callbacks.onHold;
    if (callback) callback(call);
}

void MyCallScreenWidget::_handleKeyPad() {
    _showNumPad = !_showNumPad;
    Q_EMIT changed();
}

void MyCallScreenWidget::pressKey(const QString& key) {
    if (_config.callbacks.onDtmf) _config.callbacks.onDtmf(displayedCall(), key);
}

void MyCallScreenWidget::holdOrResumeOther(const SipCallPtr& call) {
    // Resuming one of the other calls goes through onResumeCall, whereas the shown call uses
    // onUnhold in _handleHold.
    const auto& callback = isHeld(call) ? _config.callbacks.onResumeCall : _config.callbacks.onHold;
    if (callback) callback(call);
}

void MyCallScreenWidget::hangupOther(const SipCallPtr& call) {
    if (_config.callbacks.onHangup) _config.callbacks.onHangup(call);
}

void MyCallScreenWidget::displayOther(const SipCallPtr& call) {
    if (_config.callbacks.onDisplayCall) _config.callbacks.onDisplayCall(call);
}

void MyCallScreenWidget::minimize() {
    if (_config.callbacks.onMinimize) _config.callbacks.onMinimize(false);
}

void MyCallScreenWidget::toggleSpeaker(bool on) {
    if (on == _speakerOn) return;
    // The flag is set and announced before the outputs are looked at, so the button responds even
    // with no output listed; the callback and the routing below need at least one.
    _speakerOn = on;
    Q_EMIT changed();
    DevicesManager* devices = _services.devices;
    if (!devices || devices->audioOutputs().empty()) return;
    if (_config.callbacks.onToggleSpeaker) _config.callbacks.onToggleSpeaker(on);
    runDetached(devices->handleSpeaker(on));
}

void MyCallScreenWidget::_selectOtherThanBluetooth() {
    if (!_services.devices) return;
    // Takes the first output that is neither Bluetooth nor speaker. If there is none, the current
    // output stays.
    for (const sip::MediaDeviceInfo& output : _services.devices->audioOutputs())
        if (!DeviceExtension::isBluetooth(output) && !DeviceExtension::isSpeaker(output)) {
            runDetached(_services.devices->selectAudioOutput(output));
            return;
        }
}

// The device is taken by value so that it lives in the coroutine's frame through the wait. The
// menu is told to close after the selection has finished, and not at all if the screen went away
// meanwhile.
QCoro::Task<> MyCallScreenWidget::selectAudioInput(sip::MediaDeviceInfo device) {
    QPointer<MyCallScreenWidget> self(this);
    DevicesManager* devices = _services.devices;
    if (!devices) co_return;
    co_await devices->selectAudioInput(device);
    if (self) Q_EMIT self->deviceMenuDone();
}

QCoro::Task<> MyCallScreenWidget::selectAudioOutput(sip::MediaDeviceInfo device) {
    QPointer<MyCallScreenWidget> self(this);
    DevicesManager* devices = _services.devices;
    if (!devices) co_return;
    co_await devices->selectAudioOutput(device);
    if (!self) co_return;
    Q_EMIT self->deviceMenuDone();
    // The speaker button follows the kind of output picked in the menu, so picking the speaker
    // lights it and picking a headset turns it off, without going through toggleSpeaker.
    self->_speakerOn = DeviceExtension::isSpeaker(device);
    Q_EMIT self->changed();
}

// --- the facade and the application's life ----------------------------------------------

void MyCallScreenWidget::callStateChanged(const SipCallPtr& call, const sip::CallState& state) {
    if (state.state != CallStateEnum::STREAM) return;
    if (call && !call->sessionId().isEmpty()) {
        // Remembers by session id that the call has had media. confirmTransferText asks for this,
        // and the entry stays valid when the call later leaves STREAM.
        _streamed.insert(call->sessionId());
        Q_EMIT changed();
    }
    // With no output selected by the time media flows, the device list is loaded now.
    if (DevicesManager* devices = _services.devices; devices && !devices->selectedOutput())
        runDetached(devices->loadDevices());
}

// --- transfer ------------------------------------------------------------------------

void MyCallScreenWidget::_handleTransfer() {
    // A new dialog starts from an empty field, so an old number is never sent unseen.
    _transferTarget.clear();
    Q_EMIT changed();
    Q_EMIT transferDialogRequested();
}

std::vector<SipCallPtr> MyCallScreenWidget::directTransferCalls() const {
    std::vector<SipCallPtr> out;
    const SipCallPtr shown = displayedCall();
    if (!shown) return out;
    // A pair qualifies when at least one of its calls is outgoing. If the shown call is OUTGOING,
    // each other call past its setup is listed; if it is INCOMING, just the outgoing ones are, so
    // two incoming calls are not offered for a direct transfer.
    const bool shownOutgoing = shown->direction() == QLatin1String("OUTGOING");
    for (const auto& [call, data] : _services.calls.calls()) {
        if (!call || call->id() == shown->id()) continue;
        const CallStateEnum state = call->state().state;
        if (state == CallStateEnum::CALL_INITIATION || state == CallStateEnum::PROGRESS) continue;
        if (shownOutgoing || call->direction() == QLatin1String("OUTGOING")) out.push_back(call);
    }
    return out;
}

void MyCallScreenWidget::handleTransferFieldChanged(const QString& text) {
    _transferTarget = text;
    Q_EMIT changed();
}

// True means that the request was handed to the call, not that the transfer succeeded; a later
// failure arrives through _watchTransfer. With no call or an empty number nothing is sent.
bool MyCallScreenWidget::transfer() {
    const SipCallPtr call = displayedCall();
    if (!call || _transferTarget.isEmpty()) return false;
    try {
        _watchTransfer(call->refer(_transferTarget));
        return true;
    } catch (const TypeError& error) {
        Log::debug(logcat::ui(), QStringLiteral("transfer refused: ") + QString::fromUtf8(error.what()));
        _transferFailed();
    } catch (const std::exception& error) {
        // Other errors are logged without a message to the user, who is told just about a refused
        // target above.
        Log::debug(logcat::ui(), QStringLiteral("no transfer: ") + QString::fromUtf8(error.what()));
    }
    return false;
}

void MyCallScreenWidget::handleClassicSupervisedTransfer(const QString& number) {
    if (_config.callbacks.onSupervisedTransfer) _config.callbacks.onSupervisedTransfer(number);
    _transferTarget.clear();
    Q_EMIT changed();
}

void MyCallScreenWidget::handleDirectSupervisedTransfer(const SipCallPtr& other) {
    const SipCallPtr shown = displayedCall();
    if (!shown || !other) return;
    // Ties the shown call to the other one; confirmTransferText reads this link when `other`
    // becomes the call on screen.
    other->setCallToTransfer(shown);
    guard(logcat::ui(), "attendedRefer", [&] {
        // Chooses which call carries the request. With an INCOMING call shown, its party is
        // referred to the other call; with an OUTGOING one shown, the other call's party is
        // referred to the shown call.
        if (shown->direction() == QLatin1String("INCOMING"))
            _watchTransfer(shown->attendedRefer(*other));
        else
            _watchTransfer(other->attendedRefer(*shown));
    });
    _transferTarget.clear();
    Q_EMIT changed();
}

// A text means that the transfer may be confirmed now; nullopt hides the question. The shown call
// must be linked to a call that is still listed, must have streamed, and must be neither on hold
// nor covered by the dial pad.
std::optional<QString> MyCallScreenWidget::confirmTransferText() const {
    const SipCallPtr shown = displayedCall();
    if (_showNumPad || !shown || shown->remote_identity().isEmpty()) return std::nullopt;
    const SipCallPtr target = shown->callToTransfer();
    if (!target || !_services.calls.getCallByNotifId(target->id())) return std::nullopt;
    if (!_streamed.contains(shown->sessionId())) return std::nullopt;
    const CallDataPtr data = _services.calls.getCallDataByCall(shown);
    if (data && data->hold.value_or(false)) return std::nullopt;
    return _texts.confirmTransferFrom(_services.calls.getDisplayName(target));
}

void MyCallScreenWidget::confirmTransfer() {
    // The conditions are tested again because the calls may have changed since the question was
    // drawn. Passing also guarantees that `shown` and `target` below are not null.
    if (!confirmTransferText()) return;
    const SipCallPtr shown = displayedCall();
    const SipCallPtr target = shown->callToTransfer();
    guard(logcat::ui(), "attendedRefer", [&] { _watchTransfer(target->attendedRefer(*shown)); });
}

void MyCallScreenWidget::_watchTransfer(const std::shared_ptr<sip::ReferSubscriber>& subscriber) {
    if (!subscriber) return;
    QPointer<MyCallScreenWidget> self(this);
    // The subscriber's address serves as the tag, so the listeners of two transfers under way at
    // once carry different tags. Both kinds of failure end in the same message.
    const auto tag = reinterpret_cast<std::uintptr_t>(subscriber.get());
    _transferListeners.on<sip::EventReferRequestFailed>(
        *subscriber,
        [self](const sip::EventReferRequestFailed&) {
            if (self) self->_transferFailed();
        },
        tag);
    _transferListeners.on<sip::EventReferFailed>(
        *subscriber,
        [self](const sip::EventReferFailed&) {
            if (self) self->_transferFailed();
        },
        tag);
}

void MyCallScreenWidget::_transferFailed() {
    _services.calls.services().ui.showSnackBar(_texts.transferFailed());
}

void MyCallScreenWidget::applicationResumed() {
    // Several resumes while no call exists share one wait, so the listener is not added once for
    // each of them.
    if (_resumeWaiting) return;
    _resumeWaiting = true;
    runDetached(_waitForCallThenListen(QPointer<MyCallScreenWidget>(this)));
}

// Polls until CallSession lists a call, looking at once and then after each kResumePollMs. `self`
// is tested before the calls in each round, because the screen may go during the delay.
QCoro::Task<> MyCallScreenWidget::_waitForCallThenListen(QPointer<MyCallScreenWidget> self) {
    // The wait ends with the screen.
    while (self && self->_services.calls.calls().empty()) {
        TimerService& timers = self->_services.timers;
        co_await delay(timers, kResumePollMs);
    }
    if (!self) co_return;
    // Cleared before listening, so that the next resume can start a wait of its own.
    self->_resumeWaiting = false;
    // The config's helper just tells whether to listen at all. The listener goes to the facade
    // held in `_sipHelper`, which `_listen` may have replaced since the config was made.
    if (self->_config.sipHelper)
        if (const std::shared_ptr<sip::SipFacade> facade = self->_sipHelper.lock())
            facade->addSipUaHelperListener(self);
}

} // namespace calvoro
