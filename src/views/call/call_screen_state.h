#pragma once

#include "sip/facade/sip_facade.h"
#include "sip/media/media_devices.h"
#include "views/call/call_panel.h"
#include "views/call/call_screen_callbacks.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace calvoro {

class CallData;
class CallSession;
class ContactsManager;
class DevicesManager;
class L10n;
class TimerService;

// What the call screen is built from. Each reference outlives the screen.
struct CallScreenServices {
    CallSession& calls;
    TimerService& timers;
    // None: no devices, no menu, no speaker.
    DevicesManager* devices = nullptr;
    // None: no photo.
    ContactsManager* contacts = nullptr;
    QLocale locale;
};

// The facade the screen listens to, and what its host does for it.
struct CallScreenConfig {
    std::shared_ptr<sip::SipFacade> sipHelper;
    CallScreenCallbacks callbacks;
};

// The call screen's state: the displayed call and the others, the elapsed time and
// the panel's buttons, and what each press does (each asks the call layer it reads
// from, but minimise, which its host does). One per call shown after an idle call
// view, so its time, keypad and transfer field start afresh. The second listener of the facade
// (after the call layer). It re-reads the call layer on each of its changes, and runs
// the timer rules and the hang-up of a failed call once per change of the displayed
// call's state; `changed` tells the view to read it again.
class CallScreenState final : public QObject, public sip::SipUaHelperListener {
    Q_OBJECT
public:
    static constexpr int kResumePollMs = 100;

    CallScreenState(CallScreenConfig config, CallScreenServices services, QObject* parent = nullptr);
    ~CallScreenState() override;

    // --- fields --------------------------------------------------------------------
    bool showNumPad() const { return _showNumPad; }
    const QString& timeLabel() const { return _timeLabel; }
    // The devices manager's selected output is the speaker.
    bool speakerOn() const;
    const QString& transferTarget() const { return _transferTarget; }
    const std::optional<QString>& callDirection() const { return _callDirection; }
    std::shared_ptr<sip::SipFacade> sipHelper() const { return _sipHelper.lock(); }
    const L10n& texts() const { return _texts; }
    const CallScreenServices& services() const { return _services; }

    // --- what the screen shows --------------------------------------------------------
    std::shared_ptr<sip::SipCall> displayedCall() const;
    // Every live call but the displayed one and the ringing ones, in the calls' order.
    std::vector<std::shared_ptr<sip::SipCall>> otherCalls() const;
    // A listed call is held (its record's flag, else its state).
    bool isHeld(const std::shared_ptr<sip::SipCall>& call) const;
    QString otherCallName(const std::shared_ptr<sip::SipCall>& call) const;
    // "Voice call" or "Video call".
    QString callKind() const;
    QString displayName() const;
    // The contact photo's path below the REST base; empty: the user icon.
    QString photoPath() const;
    CallPanel panel() const;
    CallPanelInput panelInput() const;
    // The header's device menu is offered (an input is selected).
    bool showsDeviceMenu() const;
    QString inputMenuText() const;
    QString outputMenuText() const;
    std::vector<sip::MediaDeviceInfo> audioInputs() const;
    std::vector<sip::MediaDeviceInfo> audioOutputs() const;
    std::optional<sip::MediaDeviceInfo> selectedInput() const;
    std::optional<sip::MediaDeviceInfo> selectedOutput() const;
    QString deviceName(const sip::MediaDeviceInfo& device) const;

    // --- presses ------------------------------------------------------------------
    void press(CallButton button);
    void pressKey(const QString& key);
    void holdOrResumeOther(const std::shared_ptr<sip::SipCall>& call);
    void hangupOther(const std::shared_ptr<sip::SipCall>& call);
    void displayOther(const std::shared_ptr<sip::SipCall>& call);
    void minimize();
    void toggleSpeaker(bool on);
    QCoro::Task<> selectAudioInput(sip::MediaDeviceInfo device);
    QCoro::Task<> selectAudioOutput(sip::MediaDeviceInfo device);

    // --- transfer ------------------------------------------------------------------
    // The live calls the displayed one may be transferred to directly, in the calls'
    // order: not ringing, another id, and one of the two outgoing.
    std::vector<std::shared_ptr<sip::SipCall>> directTransferCalls() const;
    void handleTransferFieldChanged(const QString& text);
    // Blind transfer of the displayed call to transferTarget. Whether the REFER went
    // (the dialog then closes); an empty or invalid target or a call not up sends
    // nothing, an invalid target shows why.
    bool transfer();
    // The consultation call to `number`, confirmed later.
    void handleClassicSupervisedTransfer(const QString& number);
    // Joins the displayed call and `other`: the REFER goes inside the incoming one.
    void handleDirectSupervisedTransfer(const std::shared_ptr<sip::SipCall>& other);
    // The confirmation's text while the consultation call may complete its transfer:
    // the displayed call names a user, has streamed and is not held, and its call to
    // transfer is still live. None otherwise.
    std::optional<QString> confirmTransferText() const;
    void confirmTransfer();

    // The application came back to the foreground: once a call exists, listen again.
    void applicationResumed();

    // --- the facade's listener ---------------------------------------------------------
    void callStateChanged(const std::shared_ptr<sip::SipCall>& call, const sip::CallState& state) override;
    void registrationStateChanged(const sip::RegistrationState&) override {}
    void connectionStateChanged() override {}
    void onNewMessage(const sip::SIPMessageRequest&) override {}
    void onNewNotify(const sip::Notify&) override {}

Q_SIGNALS:
    void changed();
    // A device was chosen: the menu closes.
    void deviceMenuDone();
    // Transfer was pressed: the view opens the transfer dialog (the target is empty).
    void transferDialogRequested();

private:
    std::shared_ptr<CallData> _displayedData() const;
    void _update();
    void _applyStateRules();
    void _startTimer();
    void _handleHangup();
    // Mutes or unmutes the displayed call's audio (else its video), as its record says.
    void _toggleMute(bool audio);
    void _handleHold(const std::shared_ptr<sip::SipCall>& call);
    void _handleKeyPad();
    void _selectOtherThanBluetooth();
    void _listen(const std::shared_ptr<sip::SipFacade>& facade);
    static QCoro::Task<> _waitForCallThenListen(QPointer<CallScreenState> self);
    void _handleTransfer();

    CallScreenConfig _config;
    CallScreenServices _services;
    const L10n& _texts;
    std::weak_ptr<sip::SipFacade> _sipHelper;
    bool _showNumPad = false;
    QString _timeLabel = QStringLiteral("00:00");
    QString _transferTarget;
    std::optional<QString> _callDirection;
    // The displayed call and state the rules last ran for.
    std::weak_ptr<sip::SipCall> _ruledCall;
    std::optional<sip::CallStateEnum> _ruledState;
    bool _resumeWaiting = false;
    // The session ids of the calls that have streamed.
    QSet<QString> _streamed;
};

} // namespace calvoro
