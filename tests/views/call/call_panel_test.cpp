/*
 * Checks how buildCallPanel turns a CallPanelInput into the call screen's buttons: an upper row, a
 * bottom row and a keypad flag. One table varies state, direction, timer and keypad and compares
 * titles alone. A second table holds the state at a confirmed call and varies the device and video
 * inputs that decide whether the upper row gets an extra last button. The remaining tests compare
 * what titles can't show, such as fill colours and whole button specs, and the order of the
 * keypad's keys.
 */
#include "views/call/call_panel.h"

#include "app/i18n/l10n.h"
#include "views/kit/kit_theme.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;

// Keeps the row's order, so a comparison fails on a swapped button as well as on a missing one.
// Kinds, icons and colours are lost here.
QStringList titles(const std::vector<CallButtonSpec>& specs) {
    QStringList out;
    for (const CallButtonSpec& spec : specs)
        out << spec.title;
    return out;
}

struct PanelCase {
    // Becomes the test's name suffix, so it must be unique in its table and hold only letters,
    // digits or underscores.
    const char* name;
    // Empty stands for no call at all, which is a different case from CallStateEnum::NONE: the
    // first expects no buttons, the second still offers Accept and Hangup to an incoming call.
    std::optional<CallStateEnum> state;
    const char* direction;
    bool timer;
    bool keypad;
    QStringList upper;
    QStringList bottom;
};

class CallPanelTable : public ::testing::TestWithParam<PanelCase> {};

// A voice-only call with a microphone and no routed output.
TEST_P(CallPanelTable, StateGivesTheButtons) {
    const PanelCase& c = GetParam();
    CallPanelInput input;
    input.state = c.state;
    input.direction = QString::fromLatin1(c.direction);
    input.timerRunning = c.timer;
    // With voiceOnly set and selectedOutput left alone, neither the video button nor an output
    // button joins the upper row, so kUpper can stay at three titles.
    input.voiceOnly = true;
    input.hasAudioInput = true;
    input.showNumPad = c.keypad;
    const CallPanel panel = buildCallPanel(input, L10nEn());
    EXPECT_EQ(panel.keypad, c.keypad);
    EXPECT_EQ(titles(panel.upper), c.upper);
    EXPECT_EQ(titles(panel.bottom), c.bottom);
}

// The middle title tells the mute button's present state, not what a press does; it reads
// "Unmuted" because the table leaves input.muted alone.
const QStringList kUpper{"New", "Unmuted", "Keypad"};
const QStringList kBottom{"Hold", "Hangup", "Transfer"};

// The running timer separates a connected call from one still being set up: ACCEPTED with it
// expects both full rows, without it just Hangup. FAILED and REFER ignore it. HoldState still
// expects "Hold", since that button follows input.held and not the state. With the keypad open the
// upper row is empty and Back takes the place of Transfer.
INSTANTIATE_TEST_SUITE_P(
    Call, CallPanelTable,
    ::testing::Values(
        PanelCase{"NoCall", std::nullopt, "", false, false, {}, {}},
        PanelCase{"InitiationIncoming", CallStateEnum::CALL_INITIATION, "INCOMING", false, false, {}, {}},
        PanelCase{"NoneIncoming", CallStateEnum::NONE, "INCOMING", false, false, {}, {"Accept", "Hangup"}},
        PanelCase{"ConnectingOutgoing", CallStateEnum::CONNECTING, "OUTGOING", false, false, {}, {"Hangup"}},
        PanelCase{
            "ProgressIncoming", CallStateEnum::PROGRESS, "INCOMING", false, false, {}, {"Accept", "Hangup"}},
        PanelCase{"ProgressOutgoing", CallStateEnum::PROGRESS, "OUTGOING", true, false, {}, {"Hangup"}},
        PanelCase{"AcceptedNoTimer", CallStateEnum::ACCEPTED, "INCOMING", false, false, {}, {"Hangup"}},
        PanelCase{"Accepted", CallStateEnum::ACCEPTED, "INCOMING", true, false, kUpper, kBottom},
        PanelCase{"ConfirmedNoTimer", CallStateEnum::CONFIRMED, "OUTGOING", false, false, {}, {"Hangup"}},
        PanelCase{"Confirmed", CallStateEnum::CONFIRMED, "OUTGOING", true, false, kUpper, kBottom},
        PanelCase{"Unhold", CallStateEnum::UNHOLD, "OUTGOING", true, false, kUpper, kBottom},
        PanelCase{"HoldState", CallStateEnum::HOLD, "OUTGOING", true, false, kUpper, kBottom},
        PanelCase{"MutedNoTimer", CallStateEnum::MUTED, "OUTGOING", false, false, {}, {"Hangup"}},
        PanelCase{"Unmuted", CallStateEnum::UNMUTED, "OUTGOING", true, false, kUpper, kBottom},
        PanelCase{"Stream", CallStateEnum::STREAM, "INCOMING", true, false, kUpper, kBottom},
        PanelCase{"StreamNoTimer", CallStateEnum::STREAM, "INCOMING", false, false, {}, {"Hangup"}},
        PanelCase{"Keypad", CallStateEnum::CONFIRMED, "OUTGOING", true, true, {}, {"Hold", "Hangup", "Back"}},
        PanelCase{"Failed", CallStateEnum::FAILED, "OUTGOING", true, false, {}, {"Hangup"}},
        PanelCase{"Ended", CallStateEnum::ENDED, "INCOMING", false, false, {}, {"Hangup"}},
        PanelCase{"Refer", CallStateEnum::REFER, "INCOMING", true, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The state table sees the title "Hangup" for these states and for live ones alike, so kind and
// colour are compared here.
TEST(CallPanel, FailedAndEndedOfferAGreyHangup) {
    CallPanelInput input;
    for (CallStateEnum state : {CallStateEnum::FAILED, CallStateEnum::ENDED}) {
        input.state = state;
        const CallPanel panel = buildCallPanel(input, L10nEn());
        // Must stop the test on a wrong size, because front() on an empty vector is undefined.
        ASSERT_EQ(panel.bottom.size(), 1u);
        EXPECT_EQ(panel.bottom.front().kind, CallButton::greyHangup);
        EXPECT_EQ(panel.bottom.front().fillColor, themeColor(applicationTheme().roles.disabled));
    }
    // The same input with only the state changed gets the hang-up colour, which shows that the
    // grey comes from the state.
    input.state = CallStateEnum::CONNECTING;
    EXPECT_EQ(buildCallPanel(input, L10nEn()).bottom.front().fillColor,
              themeColor(applicationTheme().roles.hangUp));
}

// The label doubles as the device id. An empty bus means an output that isn't marked as Bluetooth.
sip::MediaDeviceInfo output(const char* label, const char* bus = "") {
    sip::MediaDeviceInfo d;
    d.deviceId = QString::fromUtf8(label);
    d.kind = QLatin1String(sip::kAudioOutputKind);
    d.label = QString::fromUtf8(label);
    d.bus = QString::fromUtf8(bus);
    return d;
}

struct FourthCase {
    const char* name;
    bool voiceOnly;
    bool hasDevices;
    std::optional<sip::MediaDeviceInfo> selected;
    bool speakerOn;
    bool videoMuted;
    // Empty when the upper row should end with its usual buttons and gain no extra one.
    std::optional<CallButtonSpec> expected;
};

class CallPanelFourthButton : public ::testing::TestWithParam<FourthCase> {};

TEST_P(CallPanelFourthButton, FollowsTheSelectedOutput) {
    const FourthCase& c = GetParam();
    CallPanelInput input;
    // A confirmed call with a running timer has a filled upper row, which the back() call below
    // relies on.
    input.state = CallStateEnum::CONFIRMED;
    input.timerRunning = true;
    input.hasAudioInput = true;
    input.voiceOnly = c.voiceOnly;
    input.hasDevices = c.hasDevices;
    input.selectedOutput = c.selected;
    input.speakerOn = c.speakerOn;
    input.videoMuted = c.videoMuted;
    const CallPanel panel = buildCallPanel(input, L10nEn());
    const CallButtonSpec& last = panel.upper.back();
    // Without an extra button the row ends in Keypad, so a last button of any kind but keypad or
    // mute counts as the extra one.
    const bool extra = last.kind != CallButton::keypad && last.kind != CallButton::mute;
    ASSERT_EQ(extra, c.expected.has_value());
    if (c.expected) {
        EXPECT_EQ(last, *c.expected);
    }
}

// Bluetooth is recognised by the bus and shows the device's label as its title. The labels
// "Speaker", "Speakers 2" and "Earpiece" lead to the speaker button, whose title follows
// speakerOn, while "USB Headset" leads to none. NoDevices has a speaker selected but expects no
// button, as hasDevices is false. A video call gets the video button whether or not an output is
// selected.
INSTANTIATE_TEST_SUITE_P(
    Call, CallPanelFourthButton,
    ::testing::Values(
        FourthCase{"Bluetooth", true, true, output("Jabra Evolve", "bluetooth"), false, false,
                   CallButtonSpec{CallButton::bluetooth, "Jabra Evolve", SVGIcon::bluetooth, true}},
        FourthCase{"SpeakerOff", true, true, output("Speaker"), false, false,
                   CallButtonSpec{CallButton::speaker, "Disabled", SVGIcon::volume_level_high, false}},
        FourthCase{"SpeakerOn", true, true, output("Speakers 2"), true, false,
                   CallButtonSpec{CallButton::speaker, "Enabled", SVGIcon::volume_level_high, true}},
        FourthCase{"Earpiece", true, true, output("Earpiece"), false, false,
                   CallButtonSpec{CallButton::speaker, "Disabled", SVGIcon::volume_level_high, false}},
        FourthCase{"PlainHeadset", true, true, output("USB Headset"), false, false, std::nullopt},
        FourthCase{"NoDevices", true, false, output("Speaker"), false, false, std::nullopt},
        FourthCase{"NoOutput", true, true, std::nullopt, false, false, std::nullopt},
        FourthCase{"Video", false, true, output("Speaker"), false, false,
                   CallButtonSpec{CallButton::video, "Disabled", SVGIcon::webcam_off, false}},
        FourthCase{"VideoMuted", false, false, std::nullopt, false, true,
                   CallButtonSpec{CallButton::video, "Enabled", SVGIcon::webcam, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallPanel, MuteReadsTheFlagAndFadesWithoutAnInput) {
    CallPanelInput input;
    input.state = CallStateEnum::HOLD;
    input.timerRunning = true;
    input.muted = true;
    // This flag turns the first bottom button from Hold into Resume.
    input.held = true;
    CallPanel panel = buildCallPanel(input, L10nFr());
    EXPECT_EQ(panel.upper[1],
              (CallButtonSpec{CallButton::mute, "Muet", SVGIcon::microphone_off, true, {}, true}));
    EXPECT_EQ(panel.bottom[0], (CallButtonSpec{CallButton::resume, "Reprendre", SVGIcon::play, true}));
    // With an input present the spec's last value goes from true to false, and clearing muted
    // changes the title, the icon and the flag after it.
    input.hasAudioInput = true;
    input.muted = false;
    panel = buildCallPanel(input, L10nDe());
    EXPECT_EQ(
        panel.upper[1],
        (CallButtonSpec{CallButton::mute, "Nicht stummgeschaltet", SVGIcon::microphone, false, {}, false}));
}

TEST(CallKeypad, KeysSendTheirOwnCharacter) {
    QStringList keys;
    QStringList letters;
    for (const KeypadKey& key : callKeypadKeys()) {
        keys << key.key;
        letters << key.letters;
    }
    // Joining the keys checks count, order and content at once: a missing or moved key changes the
    // string.
    EXPECT_EQ(keys.join(QString()), QStringLiteral("123456789*0#"));
    // Matched to the keys by position: the eleventh entry, "+", belongs to 0, and the empty ones
    // to 1, * and #.
    EXPECT_EQ(letters,
              (QStringList{"", "abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz", "", "+", ""}));
}

} // namespace
} // namespace calvoro
