#pragma once

#include "app/theme/svg_icon.h"
#include "sip/facade/call_state.h"
#include "sip/media/media_devices.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace calvoro {

class L10n;

// The buttons of the call screen's panel. The order of the values is the order in
// which they stand in their row.
enum class CallButton {
    // the upper row
    newCall,
    mute,
    keypad,
    bluetooth,
    speaker,
    video,
    // the bottom row
    accept,
    hold,
    resume,
    hangup,
    greyHangup,
    transfer,
    back,
};

struct CallButtonSpec {
    CallButton kind;
    QString title;
    SVGIcon icon;
    bool active = false;
    std::optional<QColor> fillColor;
    // Drawn half transparent (still pressable).
    bool faded = false;

    bool operator==(const CallButtonSpec&) const = default;
};

// What the panel is chosen from: the displayed call and the devices.
struct CallPanelInput {
    // None: no call is displayed.
    std::optional<sip::CallStateEnum> state;
    QString direction;
    bool timerRunning = false;
    bool voiceOnly = false;
    bool muted = false;
    bool videoMuted = false;
    bool held = false;
    bool showNumPad = false;
    bool speakerOn = false;
    bool hasAudioInput = false;
    bool hasDevices = false;
    std::optional<sip::MediaDeviceInfo> selectedOutput;
};

struct CallPanel {
    // The in-call keypad takes the upper row's place.
    bool keypad = false;
    std::vector<CallButtonSpec> upper;
    std::vector<CallButtonSpec> bottom;
    bool empty() const { return !keypad && upper.empty() && bottom.empty(); }
};

// The panel for a displayed call's state, in the language of `texts`.
CallPanel buildCallPanel(const CallPanelInput& input, const L10n& texts);

// One key of the in-call keypad: the character it sends and its letters.
struct KeypadKey {
    QString key;
    QString letters;
};
const std::vector<KeypadKey>& callKeypadKeys();

} // namespace calvoro
