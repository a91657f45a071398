/*
 * Turns a snapshot of a call into the buttons its panel shows. The call state picks one branch:
 * not yet connected, connected, or over; a missing or unmatched state gives a panel without
 * buttons. Each branch fills a fresh panel and returns it, so nothing carries over from one build
 * to the next. The order of the push_back calls is the order of the buttons in each row.
 */
#include "views/call/call_panel.h"

#include "app/i18n/l10n.h"
#include "app/managers/devices/device_extension.h"
#include "base/log.h"
#include "views/kit/kit_theme.h"

namespace calvoro {

using sip::CallStateEnum;

namespace {

CallButtonSpec hangupButton(const L10n& texts) {
    return {CallButton::hangup, texts.hangup(), SVGIcon::hang_up, false,
            themeColor(applicationTheme().roles.hangUp)};
}

// Hold and mute are call states of their own here, so they have to be listed too; otherwise a call
// would lose its controls on being held. A state missing from this list falls to the default and
// is treated as not connected.
bool isConnected(CallStateEnum state) {
    switch (state) {
    case CallStateEnum::ACCEPTED:
    case CallStateEnum::CONFIRMED:
    case CallStateEnum::UNHOLD:
    case CallStateEnum::HOLD:
    case CallStateEnum::MUTED:
    case CallStateEnum::UNMUTED:
    case CallStateEnum::STREAM:
        return true;
    default:
        return false;
    }
}

// At most one of Bluetooth, Speaker and Video.
std::optional<CallButtonSpec> outputButton(const CallPanelInput& input, const L10n& texts) {
    // A video call returns here, before the devices are looked at, so the selected output matters
    // only to voice calls.
    if (!input.voiceOnly)
        return CallButtonSpec{CallButton::video, input.videoMuted ? texts.enabled() : texts.disabled(),
                              input.videoMuted ? SVGIcon::webcam : SVGIcon::webcam_off, input.videoMuted};
    if (!input.hasDevices || !input.selectedOutput) return std::nullopt;
    const sip::MediaDeviceInfo& output = *input.selectedOutput;
    // Tested before the speaker, so an output that satisfies both tests gets the Bluetooth button,
    // labelled with the device's own name.
    if (DeviceExtension::isBluetooth(output))
        return CallButtonSpec{CallButton::bluetooth, output.label, SVGIcon::bluetooth, true};
    // Speaker and earpiece share one button; speakerOn, not the kind of device, decides its text.
    if (DeviceExtension::isSpeaker(output) || DeviceExtension::isEarpiece(output))
        return CallButtonSpec{CallButton::speaker, input.speakerOn ? texts.enabled() : texts.disabled(),
                              SVGIcon::volume_level_high, input.speakerOn};
    return std::nullopt;
}

} // namespace

CallPanel buildCallPanel(const CallPanelInput& input, const L10n& texts) {
    CallPanel panel;
    if (!input.state) {
        Log::debug(logcat::ui(), QStringLiteral("Other state => none"));
        return panel;
    }
    const CallStateEnum state = *input.state;
    // NONE is a state that is present, unlike the empty optional above, and so still gets a
    // hang-up button.
    if (state == CallStateEnum::NONE || state == CallStateEnum::CONNECTING ||
        state == CallStateEnum::PROGRESS) {
        if (input.direction == QLatin1String("INCOMING"))
            panel.bottom.push_back({CallButton::accept, texts.accept(), SVGIcon::phone, false,
                                    themeColor(applicationTheme().roles.accept)});
        panel.bottom.push_back(hangupButton(texts));
        return panel;
    }
    if (isConnected(state)) {
        // Hang-up is offered at once; the other controls once the call's time runs.
        if (!input.timerRunning) {
            panel.bottom.push_back(hangupButton(texts));
            return panel;
        }
        // The keypad takes the place of the upper row, which stays empty while it shows; the
        // bottom row is filled either way.
        panel.keypad = input.showNumPad;
        if (!input.showNumPad) {
            panel.upper.push_back({CallButton::newCall, texts.new_(), SVGIcon::phone});
            CallButtonSpec mute{CallButton::mute, input.muted ? texts.muted() : texts.unmuted(),
                                input.muted ? SVGIcon::microphone_off : SVGIcon::microphone, input.muted};
            // Without an audio input the button stays in the row and is only faded, so the others
            // keep their places.
            mute.faded = !input.hasAudioInput;
            panel.upper.push_back(mute);
            // A voice call gets new call, mute, keypad and perhaps an output button. A video call
            // gets new call, mute and video, since outputButton then returns a button regardless
            // of devices.
            if (input.voiceOnly)
                panel.upper.push_back({CallButton::keypad, texts.keypad(), SVGIcon::keyboard});
            if (std::optional<CallButtonSpec> extra = outputButton(input, texts))
                panel.upper.push_back(*extra);
        }
        // Read from the held flag, not from the state: HOLD with held false still offers hold.
        if (input.held)
            panel.bottom.push_back({CallButton::resume, texts.resume(), SVGIcon::play, true});
        else
            panel.bottom.push_back({CallButton::hold, texts.hold(), SVGIcon::pause});
        panel.bottom.push_back(hangupButton(texts));
        // Back and transfer share the last place, so this row has three buttons with or without
        // the keypad.
        if (input.showNumPad)
            panel.bottom.push_back({CallButton::back, texts.back(), SVGIcon::keyboard});
        else
            panel.bottom.push_back({CallButton::transfer, texts.transfer(), SVGIcon::move_right});
        return panel;
    }
    if (state == CallStateEnum::FAILED || state == CallStateEnum::ENDED) {
        // Has its own button id and the disabled colour, so it is built here and not by
        // hangupButton.
        panel.bottom.push_back({CallButton::greyHangup, texts.hangup(), SVGIcon::hang_up, false,
                                themeColor(applicationTheme().roles.disabled)});
        return panel;
    }
    Log::debug(logcat::ui(), QStringLiteral("Other state => ") + sip::toString(state));
    return panel;
}

// Built on the first call and shared by reference afterwards. The keys run in telephone order, and
// those without letters carry an empty second text.
const std::vector<KeypadKey>& callKeypadKeys() {
    static const std::vector<KeypadKey> keys{
        {QStringLiteral("1"), {}},
        {QStringLiteral("2"), QStringLiteral("abc")},
        {QStringLiteral("3"), QStringLiteral("def")},
        {QStringLiteral("4"), QStringLiteral("ghi")},
        {QStringLiteral("5"), QStringLiteral("jkl")},
        {QStringLiteral("6"), QStringLiteral("mno")},
        {QStringLiteral("7"), QStringLiteral("pqrs")},
        {QStringLiteral("8"), QStringLiteral("tuv")},
        {QStringLiteral("9"), QStringLiteral("wxyz")},
        {QStringLiteral("*"), {}},
        {QStringLiteral("0"), QStringLiteral("+")},
        {QStringLiteral("#"), {}},
    };
    return keys;
}

} // namespace calvoro
