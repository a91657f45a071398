/*
 * Turns the call session, the devices and the contacts into what the call screen shows, and turns
 * its presses into calls on them. Session signals lead to _update, which follows the current
 * facade, applies the rules for the call's state and then emits changed(); getters compute their
 * answers afresh from the session. The displayed call and its record are the shared centre: most
 * presses act on them and leave the redraw to the signals that come back. Device and resume work
 * runs in coroutines that can outlast the screen, so they hold it through a QPointer.
 */
#include "views/call/call_screen_state.h"

#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/device_extension.h"
#include "app/managers/devices/devices_manager.h"
#include "app/models/call/call_session.h"
#include "app/utils/run_detached.h"
#include "app/utils/timer_task.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/log.h"
#include "views/kit/elapsed_time.h"

namespace calvoro {

using sip::CallStateEnum;
using SipCallPtr = std::shared_ptr<sip::SipCall>;

namespace {} // namespace

// The texts are looked up once, so the language stays fixed for this object's life. The state
// rules run last, when the facade, session and devices are connected.
CallScreenState::CallScreenState(CallScreenConfig config, CallScreenServices services, QObject* parent)
    : QObject(parent), _config(std::move(config)), _services(std::move(services)),
      _texts(lookupL10n(_services.locale)) {
    if (const SipCallPtr call = displayedCall()) _callDirection = call->direction();
    _listen(_config.sipHelper);
    connect(&_services.calls, &CallSession::callsChanged, this, &CallScreenState::_update);
    connect(&_services.calls, &CallSession::displayedCallChanged, this, &CallScreenState::_update);
    // A restarted call service brings a new facade.
    connect(&_services.calls, &CallSession::facadeChanged, this, [this] {
        // A null facade is ignored here, so the listener stays on the old one until a replacement
        // exists.
        const std::shared_ptr<sip::SipFacade>& facade = _services.calls.sipUAHelper();
        if (facade && facade != _sipHelper.lock()) _update();
    });
    if (DevicesManager* devices = _services.devices) {
        connect(devices, &DevicesManager::changed, this, &CallScreenState::changed);
        runDetached(devices->cleanCallSession());
        // The output already chosen is selected again for this screen; the task is started without
        // waiting for its end.
        if (const std::optional<sip::MediaDeviceInfo> output = devices->selectedOutput())
            runDetached(devices->selectAudioOutput(*output));
    }
    if (ContactsManager* contacts = _services.contacts)
        connect(contacts, &ContactsManager::changed, this, &CallScreenState::changed);
    // A call may have reached its state before the screen opened, and no signal would come for
    // that. A call already confirmed without a timer gets one here.
    _applyStateRules();
}

// The facade was given a plain pointer to this object, so it has to be withdrawn before the object
// goes. The weak reference covers a facade that went first.
CallScreenState::~CallScreenState() {
    if (const std::shared_ptr<sip::SipFacade> facade = _sipHelper.lock())
        facade->removeSipUaHelperListener(this);
}

// Moves the listener to another facade, leaving the previous one first so that its events no
// longer arrive here. Null just detaches from the previous one.
void CallScreenState::_listen(const std::shared_ptr<sip::SipFacade>& facade) {
    if (const std::shared_ptr<sip::SipFacade> previous = _sipHelper.lock(); previous && previous != facade)
        previous->removeSipUaHelperListener(this);
    _sipHelper = facade;
    if (facade) facade->addSipUaHelperListener(this);
}

// --- what the screen shows -------------------------------------------------------------

SipCallPtr CallScreenState::displayedCall() const {
    return _services.calls.displayedCall();
}

// Prefers the record filed under the displayed call and falls back to the session's own displayed
// record when there is no call or no record for it. Panel flags, mute and hold all read through
// here.
std::shared_ptr<CallData> CallScreenState::_displayedData() const {
    const SipCallPtr call = displayedCall();
    if (call)
        if (CallDataPtr data = _services.calls.getCallDataByCall(call)) return data;
    return _services.calls.displayedCallData();
}

std::vector<SipCallPtr> CallScreenState::otherCalls() const {
    std::vector<SipCallPtr> out;
    const SipCallPtr shown = displayedCall();
    for (const auto& [call, data] : _services.calls.calls()) {
        // Calls are compared by id, not by pointer. With no call shown, none is left out for that
        // reason.
        if (!call || (shown && call->id() == shown->id())) continue;
        const CallStateEnum state = call->state().state;
        // Calls still being set up get no row.
        if (state == CallStateEnum::CALL_INITIATION || state == CallStateEnum::PROGRESS) continue;
        out.push_back(call);
    }
    return out;
}

// The hold flag in the record wins whenever it is set, even against the SIP state: with hold =
// false and state HOLD the answer is false. The state decides just when the flag is unset or the
// record missing.
bool CallScreenState::isHeld(const SipCallPtr& call) const {
    if (!call) return false;
    if (const CallDataPtr data = _services.calls.getCallDataByCall(call); data && data->hold)
        return *data->hold;
    return call->state().state == CallStateEnum::HOLD;
}

QString CallScreenState::otherCallName(const SipCallPtr& call) const {
    const QString name = call ? call->remote_display_name() : QString();
    return name.isEmpty() ? kUnknownCaller : name;
}

QString CallScreenState::callKind() const {
    const CallDataPtr data = _displayedData();
    return data && data->voiceOnly.value_or(false) ? _texts.voiceCall() : _texts.videoCall();
}

QString CallScreenState::displayName() const {
    return _services.calls.getDisplayName(displayedCall());
}

// Returns a server path for the contact that exactly matches the dialled device, for example
// "/contact/getContactPhoto/ab" for a photourl of "ab". Any missing link in that chain gives an
// empty path, which CallPhoto shows as the user icon.
QString CallScreenState::photoPath() const {
    const CallDataPtr data = _displayedData();
    if (!_services.contacts || !data || !data->deviceToCall || data->deviceToCall->isEmpty()) return {};
    const std::optional<EntrepriseContact> contact =
        _services.contacts->getExactContactFromInput(*data->deviceToCall);
    if (!contact || !contact->photourl || contact->photourl->isEmpty()) return {};
    return QStringLiteral("/contact/getContactPhoto/") + *contact->photourl;
}

CallPanelInput CallScreenState::panelInput() const {
    CallPanelInput input;
    const SipCallPtr call = displayedCall();
    if (call) {
        input.state = call->state().state;
        input.timerRunning = call->hasTimer();
    }
    // Taken from the stored direction, which _update refreshes along with the displayed call;
    // empty when there is no call.
    input.direction = _callDirection.value_or(QString());
    const CallDataPtr data = _displayedData();
    // A missing record counts as a video call.
    input.voiceOnly = data && data->voiceOnly.value_or(false);
    input.muted = data && data->audioMuted.value_or(false);
    input.videoMuted = data && data->videoMuted.value_or(false);
    input.held = data && data->hold.value_or(false);
    input.showNumPad = _showNumPad;
    input.speakerOn = speakerOn();
    // Without a devices manager the three device fields keep their defaults: no input, no devices,
    // no output.
    if (const DevicesManager* devices = _services.devices) {
        input.hasAudioInput = !devices->audioInputs().empty();
        input.hasDevices = !devices->devices().empty();
        input.selectedOutput = devices->selectedOutput();
    }
    return input;
}

CallPanel CallScreenState::panel() const {
    return buildCallPanel(panelInput(), _texts);
}

bool CallScreenState::showsDeviceMenu() const {
    return _services.devices && _services.devices->selectedInput().has_value();
}

QString CallScreenState::deviceName(const sip::MediaDeviceInfo& device) const {
    return DeviceExtension::getNameToDisplay(device, _texts);
}

QString CallScreenState::inputMenuText() const {
    const std::optional<sip::MediaDeviceInfo> input = selectedInput();
    QString text = _texts.changeInputPeripheral();
    // With a device selected the text reads "label : device"; otherwise the label stands alone.
    if (input) text += QStringLiteral(" : ") + deviceName(*input);
    return text;
}

QString CallScreenState::outputMenuText() const {
    const std::optional<sip::MediaDeviceInfo> output = selectedOutput();
    QString text = _texts.changeOutputPeripheral();
    if (output) text += QStringLiteral(" : ") + deviceName(*output);
    return text;
}

std::vector<sip::MediaDeviceInfo> CallScreenState::audioInputs() const {
    return _services.devices ? _services.devices->audioInputs() : std::vector<sip::MediaDeviceInfo>{};
}

std::vector<sip::MediaDeviceInfo> CallScreenState::audioOutputs() const {
    return _services.devices ? _services.devices->audioOutputs() : std::vector<sip::MediaDeviceInfo>{};
}

std::optional<sip::MediaDeviceInfo> CallScreenState::selectedInput() const {
    return _services.devices ? _services.devices->selectedInput() : std::nullopt;
}

std::optional<sip::MediaDeviceInfo> CallScreenState::selectedOutput() const {
    return _services.devices ? _services.devices->selectedOutput() : std::nullopt;
}

// --- the rules of a change ----------------------------------------------------------------

void CallScreenState::_update() {
    // A restarted call service brings a new facade.
    if (const std::shared_ptr<sip::SipFacade>& facade = _services.calls.sipUAHelper();
        facade && facade != _sipHelper.lock())
        _listen(facade);
    // The Accept button follows the call shown now.
    const SipCallPtr call = displayedCall();
    _callDirection = call ? std::optional<QString>(call->direction()) : std::nullopt;
    // The rules run before changed() so that the views redraw with their effects in place.
    _applyStateRules();
    Q_EMIT changed();
}

// Runs the action for a state once per pair of call and state. _update also fires for changes that
// leave the state alone, and without this guard a call in HOLD would have its timer started again
// and a failed one would be hung up again.
void CallScreenState::_applyStateRules() {
    const SipCallPtr call = displayedCall();
    const std::optional<CallStateEnum> state = call ? std::optional(call->state().state) : std::nullopt;
    if (call == _ruledCall.lock() && state == _ruledState) return;
    // Recorded before acting, so a signal raised from within the action finds the pair already
    // handled and does not repeat it.
    _ruledCall = call;
    _ruledState = state;
    if (!call) return;
    switch (*state) {
    case CallStateEnum::CONNECTING:
    case CallStateEnum::HOLD:
        // These two states start the timer whether or not one is running, unlike the pair below,
        // which keeps a timer started during CONNECTING.
        _startTimer();
        break;
    case CallStateEnum::CONFIRMED:
    case CallStateEnum::STREAM:
        if (!call->hasTimer()) _startTimer();
        break;
    case CallStateEnum::FAILED:
        // A failed call is ended the same way as by a press on the hang-up button.
        _handleHangup();
        break;
    default:
        break;
    }
}

void CallScreenState::_startTimer() {
    const SipCallPtr call = displayedCall();
    if (!call) return;
    // The call may keep this callback longer than the screen lives, hence the QPointer. The call
    // itself is held weakly, since a strong reference inside its own timer callback could keep it
    // alive for good.
    QPointer<CallScreenState> self(this);
    std::weak_ptr<sip::SipCall> weakCall = call;
    call->startTimer([self, weakCall](int seconds) {
        if (!self) return;
        const SipCallPtr ticking = weakCall.lock();
        // Another call's timer does not write the time of the call shown.
        if (!ticking || ticking != self->displayedCall()) return;
        self->_timeLabel = formatElapsedTime(seconds);
        Q_EMIT self->changed();
    });
}

// --- presses --------------------------------------------------------------------------

void CallScreenState::press(CallButton button) {
    const SipCallPtr call = displayedCall();
    const CallScreenCallbacks& callbacks = _config.callbacks;
    switch (button) {
    case CallButton::accept:
        if (call) _services.calls.answerCall(call);
        break;
    case CallButton::hangup:
        _handleHangup();
        break;
    // The grey button is inert: it is shown but a press does nothing.
    case CallButton::greyHangup:
        break;
    case CallButton::newCall:
        // True asks the host for the dial pad as well; minimize() passes false.
        if (callbacks.onMinimize) callbacks.onMinimize(true);
        break;
    case CallButton::mute:
        _toggleMute(true);
        break;
    case CallButton::keypad:
    case CallButton::back:
        _handleKeyPad();
        break;
    case CallButton::bluetooth:
        // A press leaves Bluetooth for another output; it never switches Bluetooth on.
        _selectOtherThanBluetooth();
        break;
    case CallButton::speaker:
        toggleSpeaker(!speakerOn());
        break;
    case CallButton::video:
        _toggleMute(false);
        break;
    case CallButton::hold:
    case CallButton::resume:
        // Both buttons share one handler because the record, not the button pressed, decides
        // between hold and resume.
        _handleHold(call);
        break;
    case CallButton::transfer:
        _handleTransfer();
        break;
    }
}

void CallScreenState::_handleHangup() {
    _services.calls.handleHangupButton(displayedCall());
}

// Flips one medium and leaves the other alone: the two flags passed on are opposites, so audio =
// true gives (true, false) and video gives (false, true). A missing record or unset flag counts as
// not muted, so the press mutes.
void CallScreenState::_toggleMute(bool audio) {
    const CallDataPtr data = _displayedData();
    const bool muted = data && (audio ? data->audioMuted : data->videoMuted).value_or(false);
    CallSession& calls = _services.calls;
    if (muted)
        runDetached(calls.unmute(displayedCall(), audio, !audio));
    else
        runDetached(calls.mute(displayedCall(), audio, !audio));
}

void CallScreenState::_handleHold(const SipCallPtr& call) {
    const CallDataPtr data = _displayedData();
    // Reads just the record's flag; unlike isHeld, the SIP state is not consulted.
    if (data && data->hold.value_or(false))
        _services.calls.unhold(call);
    else
        _services.calls.hold(call);
}

void CallScreenState::_handleKeyPad() {
    _showNumPad = !_showNumPad;
    Q_EMIT changed();
}

void CallScreenState::pressKey(const QString& key) {
    _services.calls.handleDtmf(displayedCall(), key);
}

void CallScreenState::holdOrResumeOther(const SipCallPtr& call) {
    // Resuming goes through the session method that puts the other calls on hold, while holding
    // touches this call alone.
    if (isHeld(call))
        _services.calls.resumeCallAndHoldOthers(call);
    else
        _services.calls.hold(call);
}

void CallScreenState::hangupOther(const SipCallPtr& call) {
    _services.calls.handleHangupButton(call);
}

// Emits nothing itself; the redraw comes through the session's displayedCallChanged signal and
// _update.
void CallScreenState::displayOther(const SipCallPtr& call) {
    _services.calls.setDisplayedCall(call);
}

void CallScreenState::minimize() {
    if (_config.callbacks.onMinimize) _config.callbacks.onMinimize(false);
}

// False too when no output is selected or there is no devices manager.
bool CallScreenState::speakerOn() const {
    const std::optional<sip::MediaDeviceInfo> output = selectedOutput();
    return output && DeviceExtension::isSpeaker(*output);
}

void CallScreenState::toggleSpeaker(bool on) {
    DevicesManager* devices = _services.devices;
    // A request for the present state is dropped, as is one with no output to switch between.
    if (on == speakerOn() || !devices || devices->audioOutputs().empty()) return;
    // The devices manager's choice is the flag: its change redraws the button.
    runDetached(devices->handleSpeaker(on));
}

void CallScreenState::_selectOtherThanBluetooth() {
    if (!_services.devices) return;
    // Takes the first output that is neither Bluetooth nor speaker. From speaker, headset over
    // Bluetooth, earpiece it picks the earpiece; if nothing qualifies, the selection stays as it
    // is.
    for (const sip::MediaDeviceInfo& output : _services.devices->audioOutputs())
        if (!DeviceExtension::isBluetooth(output) && !DeviceExtension::isSpeaker(output)) {
            runDetached(_services.devices->selectAudioOutput(output));
            return;
        }
}

// The device is taken by value because the coroutine can be suspended after the caller's object is
// gone. deviceMenuDone follows a finished selection; without a devices manager, or if the
// selection throws, it is not emitted.
QCoro::Task<> CallScreenState::selectAudioInput(sip::MediaDeviceInfo device) {
    QPointer<CallScreenState> self(this);
    DevicesManager* devices = _services.devices;
    if (!devices) co_return;
    co_await devices->selectAudioInput(device);
    if (self) Q_EMIT self->deviceMenuDone();
}

QCoro::Task<> CallScreenState::selectAudioOutput(sip::MediaDeviceInfo device) {
    QPointer<CallScreenState> self(this);
    DevicesManager* devices = _services.devices;
    if (!devices) co_return;
    co_await devices->selectAudioOutput(device);
    // The screen may have closed during the wait, so it is checked before its signal is emitted.
    if (!self) co_return;
    Q_EMIT self->deviceMenuDone();
}

// --- the facade and the application's life ----------------------------------------------

void CallScreenState::callStateChanged(const SipCallPtr& call, const sip::CallState& state) {
    // Other states reach the screen through the session's signals; this listener just notes when
    // media starts.
    if (state.state != CallStateEnum::STREAM) return;
    if (call && !call->sessionId().isEmpty()) {
        // Remembered for the screen's life, since confirmTransferText requires that the call has
        // streamed at some point. Empty ids are kept out because one would match any call that has
        // no session id.
        _streamed.insert(call->sessionId());
        Q_EMIT changed();
    }
    // Media is running but no output is chosen, so the device list is loaded again.
    if (DevicesManager* devices = _services.devices; devices && !devices->selectedOutput())
        runDetached(devices->loadDevices());
}

// --- transfer ------------------------------------------------------------------------

void CallScreenState::_handleTransfer() {
    // A new dialog starts from an empty field, so an old number is never sent unseen.
    _transferTarget.clear();
    // Announced before the dialog is requested, so views have dropped the old number by the time
    // it opens.
    Q_EMIT changed();
    Q_EMIT transferDialogRequested();
}

// Lists the calls that the shown one can be joined to: set up far enough, and with at least one of
// the two outgoing. If the shown call is incoming, another incoming call is left out and an
// outgoing one kept; if the shown call is outgoing, both are listed.
std::vector<SipCallPtr> CallScreenState::directTransferCalls() const {
    std::vector<SipCallPtr> out;
    const SipCallPtr shown = displayedCall();
    if (!shown) return out;
    const bool shownOutgoing = shown->direction() == QLatin1String("OUTGOING");
    for (const auto& [call, data] : _services.calls.calls()) {
        if (!call || call->id() == shown->id()) continue;
        const CallStateEnum state = call->state().state;
        if (state == CallStateEnum::CALL_INITIATION || state == CallStateEnum::PROGRESS) continue;
        if (shownOutgoing || call->direction() == QLatin1String("OUTGOING")) out.push_back(call);
    }
    return out;
}

void CallScreenState::handleTransferFieldChanged(const QString& text) {
    _transferTarget = text;
    Q_EMIT changed();
}

// Passes on the session's verdict and keeps the typed target, unlike the two supervised transfers,
// which clear it.
bool CallScreenState::transfer() {
    return _services.calls.transferCall(displayedCall(), _transferTarget);
}

void CallScreenState::handleClassicSupervisedTransfer(const QString& number) {
    _services.calls.handleSupervisedTransfer(number);
    // The number arrives by reference, so the field is cleared only after the session has used it.
    _transferTarget.clear();
    Q_EMIT changed();
}

void CallScreenState::handleDirectSupervisedTransfer(const SipCallPtr& other) {
    const SipCallPtr shown = displayedCall();
    if (!shown || !other) return;
    _services.calls.transferToCall(shown, other);
    _transferTarget.clear();
    Q_EMIT changed();
}

// Doubles as the test for whether a supervised transfer can be completed now: no value means no.
// The keypad must be closed, the shown call must have a remote identity, have streamed and not be
// marked as held, and its transfer target must still be known to the session.
std::optional<QString> CallScreenState::confirmTransferText() const {
    const SipCallPtr shown = displayedCall();
    if (_showNumPad || !shown || shown->remote_identity().isEmpty()) return std::nullopt;
    const SipCallPtr target = shown->callToTransfer();
    if (!target || !_services.calls.getCallByNotifId(target->id())) return std::nullopt;
    if (!_streamed.contains(shown->sessionId())) return std::nullopt;
    const CallDataPtr data = _services.calls.getCallDataByCall(shown);
    if (data && data->hold.value_or(false)) return std::nullopt;
    return _texts.confirmTransferFrom(_services.calls.getDisplayName(target));
}

void CallScreenState::confirmTransfer() {
    // The conditions are tested again because they may have changed since the text was shown.
    if (confirmTransferText()) _services.calls.completeSupervisedTransfer(displayedCall());
}

void CallScreenState::applicationResumed() {
    if (_resumeWaiting) return;
    // Set before the coroutine starts: if a call already exists, it runs straight through and
    // clears the flag at once, so setting it afterwards would block later resumes.
    _resumeWaiting = true;
    runDetached(_waitForCallThenListen(QPointer<CallScreenState>(this)));
}

QCoro::Task<> CallScreenState::_waitForCallThenListen(QPointer<CallScreenState> self) {
    // The wait ends with the screen.
    while (self && self->_services.calls.calls().empty()) {
        // The loop tests self again after each delay, as the screen can be destroyed while it
        // waits.
        TimerService& timers = self->_services.timers;
        co_await delay(timers, kResumePollMs);
    }
    if (!self) co_return;
    // Cleared whether or not a listener is added below, so the next resume can start a new wait.
    self->_resumeWaiting = false;
    // The configured facade just tells whether the screen was opened with one; the listener goes
    // to the facade followed now, which may have replaced it.
    if (self->_config.sipHelper)
        if (const std::shared_ptr<sip::SipFacade> facade = self->_sipHelper.lock())
            facade->addSipUaHelperListener(self);
}

} // namespace calvoro
