/*
 * Table tests of describeDevices, which turns the raw facts about sound devices into the list that
 * clients see. No sound server takes part: each case builds its facts with source() and sink(),
 * and one parameterised test compares the result with the expected list. Between them the cases
 * fix which devices are left out, how a group id is derived, and the order of the result: inputs
 * first, then outputs, each in the order given.
 */
#include "platform/webrtc/media_devices.h"

#include <gtest/gtest.h>

namespace calvoro::platform {
namespace {

using sip::MediaDeviceInfo;

// Builds the facts of an input; the leading true is what sets it apart from a sink. `properties`
// is taken by value and moved on, so a shared constant such as kPciCard can be passed without
// being changed.
SoundDeviceFacts source(const char* name, const char* label, QHash<QString, QString> properties = {},
                        bool isDefault = false) {
    return {true, QString::fromUtf8(name), QString::fromUtf8(label), isDefault, std::move(properties)};
}

// The default flag comes after the properties, so a default sink without properties needs an
// explicit {} before it.
SoundDeviceFacts sink(const char* name, const char* label, QHash<QString, QString> properties = {},
                      bool isDefault = false) {
    return {false, QString::fromUtf8(name), QString::fromUtf8(label), isDefault, std::move(properties)};
}

// Device sets as PulseAudio reports them for kinds of hardware the tests have no
// access to, with what the listing must make of them.
struct DescribeCase {
    // Also used as the test's name suffix, so it must be unique and free of spaces and
    // punctuation.
    const char* name;
    std::vector<SoundDeviceFacts> devices;
    // Compared as a whole, order included. Entries that leave out the last field expect its
    // default value, meaning no bus is reported.
    std::vector<MediaDeviceInfo> expected;
};

void PrintTo(const DescribeCase& c, std::ostream* out) {
    *out << c.name;
}

class DescribeDevicesTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeDevicesTest, Describes) {
    EXPECT_EQ(describeDevices(GetParam().devices), GetParam().expected);
}

// Carries three possible group keys at once. The cases expect the bus path as the group, so it
// wins over sysfs.path and alsa.card.
const QHash<QString, QString> kPciCard = {{"device.bus_path", "pci-0000:00:1f.3"},
                                          {"sysfs.path", "/devices/pci0000:00/0000:00:1f.3/sound/card0"},
                                          {"alsa.card", "0"}};
// Defined above the instantiation on purpose: constants of one source file are initialised from
// top to bottom, and the cases below copy these.
const QHash<QString, QString> kUsbCard = {{"device.bus_path", "pci-0000:00:14.0-usb-0:2:1.0"},
                                          {"alsa.card", "1"}};

// Group ids traced through some cases: echo_cancel_source names alsa_input.pci as its master and
// takes that card's bus path; vmic names spk.monitor, which loses its suffix and leads to spk, a
// sink whose group is its own name. With the master absent, gone.monitor still yields "gone". In
// the loop, a leads to b and back to a, so each falls back to its own name. Repeats are judged per
// direction: of two sinks called spk the first stays, and the source called spk stays beside it.
INSTANTIATE_TEST_SUITE_P(
    Sets, DescribeDevicesTest,
    ::testing::Values(
        DescribeCase{
            "CardsGroupTheirInputsAndOutputsAndMonitorsAreLeftOut",
            {sink("alsa_output.pci.analog-stereo", "Built-in Audio", kPciCard, true),
             source("alsa_output.pci.analog-stereo.monitor", "Monitor of Built-in Audio",
                    {{"device.class", "monitor"}, {"device.bus_path", "pci-0000:00:1f.3"}}),
             source("alsa_input.pci.analog-stereo", "Built-in Audio", kPciCard, true),
             sink("alsa_output.usb.analog-stereo", "USB Headset", kUsbCard),
             source("alsa_input.usb.mono", "USB Headset", kUsbCard)},
            {{"alsa_input.pci.analog-stereo", "pci-0000:00:1f.3", "audioinput", "Built-in Audio", true},
             {"alsa_input.usb.mono", "pci-0000:00:14.0-usb-0:2:1.0", "audioinput", "USB Headset", false},
             {"alsa_output.pci.analog-stereo", "pci-0000:00:1f.3", "audiooutput", "Built-in Audio", true},
             {"alsa_output.usb.analog-stereo", "pci-0000:00:14.0-usb-0:2:1.0", "audiooutput", "USB Headset",
              false}}},
        // A monitor is known by its class even under another name.
        DescribeCase{"MonitorClassWithoutTheSuffix",
                     {source("recorder", "Recorder", {{"device.class", "monitor"}})},
                     {}},
        DescribeCase{"BluetoothHeadsetIsOneGroup",
                     {sink("bluez_sink.00_1B_66.a2dp_sink", "Headset",
                           {{"bluez.path", "/org/bluez/hci0/dev_00_1B_66"}, {"device.bus", "bluetooth"}}),
                      source("bluez_source.00_1B_66.handsfree_head_unit", "Headset",
                             {{"bluez.path", "/org/bluez/hci0/dev_00_1B_66"}, {"device.bus", "bluetooth"}})},
                     // The bus is passed on: the label seldom says Bluetooth.
                     {{"bluez_source.00_1B_66.handsfree_head_unit", "/org/bluez/hci0/dev_00_1B_66",
                       "audioinput", "Headset", false, "bluetooth"},
                      {"bluez_sink.00_1B_66.a2dp_sink", "/org/bluez/hci0/dev_00_1B_66", "audiooutput",
                       "Headset", false, "bluetooth"}}},
        // A card known only by its ALSA number still groups.
        DescribeCase{"AlsaCardNumberAlone",
                     {sink("out", "Out", {{"alsa.card", "2"}}), source("in", "In", {{"alsa.card", "2"}})},
                     {{"in", "alsa.card:2", "audioinput", "In", false},
                      {"out", "alsa.card:2", "audiooutput", "Out", false}}},
        // An echo canceller on the card's input, a virtual microphone on a
        // sink's monitor: each belongs with the hardware under it.
        DescribeCase{"FiltersTakeTheirMastersGroup",
                     {source("alsa_input.pci", "Built-in", kPciCard),
                      source("echo_cancel_source", "Echo-cancelled",
                             {{"device.class", "filter"}, {"device.master_device", "alsa_input.pci"}}),
                      sink("spk", "Speaker"),
                      source("vmic", "Virtual",
                             {{"device.class", "filter"}, {"device.master_device", "spk.monitor"}})},
                     {{"alsa_input.pci", "pci-0000:00:1f.3", "audioinput", "Built-in", false},
                      {"echo_cancel_source", "pci-0000:00:1f.3", "audioinput", "Echo-cancelled", false},
                      {"vmic", "spk", "audioinput", "Virtual", false},
                      {"spk", "spk", "audiooutput", "Speaker", false}}},
        DescribeCase{"MasterNotListedNamesTheGroup",
                     {source("vmic", "Virtual", {{"device.master_device", "gone.monitor"}})},
                     {{"vmic", "gone", "audioinput", "Virtual", false}}},
        // Filters on each other must not hang the listing.
        DescribeCase{"MasterLoopEnds",
                     {source("a", "A", {{"device.master_device", "b"}}),
                      source("b", "B", {{"device.master_device", "a"}})},
                     {{"a", "a", "audioinput", "A", false}, {"b", "b", "audioinput", "B", false}}},
        DescribeCase{"SelfMaster",
                     {sink("a", "A", {{"device.master_device", "a"}})},
                     {{"a", "a", "audiooutput", "A", false}}},
        // No name cannot be chosen; a name seen twice would be ambiguous.
        DescribeCase{"NamelessAndRepeatedDevicesAreLeftOut",
                     {sink("", "Nameless"), sink("spk", "First"), sink("spk", "Second"),
                      source("spk", "A source of the same name")},
                     {{"spk", "spk", "audioinput", "A source of the same name", false},
                      {"spk", "spk", "audiooutput", "First", false}}},
        DescribeCase{"EmptyLabelIsKept", {sink("spk", "")}, {{"spk", "spk", "audiooutput", "", false}}},
        DescribeCase{"NoDevices", {}, {}}),
    [](const ::testing::TestParamInfo<DescribeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro::platform
