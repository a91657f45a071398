/*
 * Drives the manager over fakes for the device list, microphone capture and system outputs, with
 * storage in memory and asynchronous work queued on a fake clock, so a test decides when that work
 * runs. The start helper builds the manager over a given device list and lets its first load
 * finish; stored choices therefore have to be in the store before it. A test then begins an
 * operation through probe, calls settle, and compares the selection, the store, the fakes' records
 * and the number of changed signals. Tables cover the picks, the couplings, the system default and
 * the speaker button, while single tests cover calls, failures, the list and teardown.
 */
#include "app/managers/devices/devices_manager.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "base/log.h"
#include "support/fake_audio_platform.h"
#include "support/fake_clock.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secure_store.h"
#include "support/task_probe.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace calvoro {
namespace {

using sip::MediaDeviceInfo;
using sip::testing::FakeClock;
using sip::testing::FakeMediaTrack;
using sip::testing::FakePeerConnection;
using sip::testing::FakeUserMedia;
using testing::FakeAudioEndpoints;
using testing::FakeMediaDevices;
using testing::MemorySecureStore;
using testing::probe;
namespace keys = storage_keys;

// The argument order is kind, id, label, group, bus, all plain strings, so the compiler would not
// notice two of them swapped.
MediaDeviceInfo makeDevice(const char* kind, const char* id, const char* label, const char* groupId,
                           const char* bus) {
    MediaDeviceInfo d;
    d.deviceId = QString::fromUtf8(id);
    d.groupId = QString::fromUtf8(groupId);
    d.kind = QLatin1String(kind);
    d.label = QString::fromUtf8(label);
    d.bus = QString::fromUtf8(bus);
    return d;
}
// This and the next helper differ in the kind alone, which is what sorts a device into the inputs
// or the outputs.
MediaDeviceInfo in(const char* id, const char* label, const char* groupId = "", const char* bus = "") {
    return makeDevice(sip::kAudioInputKind, id, label, groupId, bus);
}
MediaDeviceInfo out(const char* id, const char* label, const char* groupId = "", const char* bus = "") {
    return makeDevice(sip::kAudioOutputKind, id, label, groupId, bus);
}

// An empty id stays distinct from no selection: the "NoId" row expects an empty string and the
// "NoDevices" row expects nullopt.
std::optional<QString> idOf(const std::optional<MediaDeviceInfo>& device) {
    return device ? std::optional<QString>(device->deviceId) : std::nullopt;
}

// A manager over the fake media platform and storage in memory, on the fake clock.
class DevicesManagerTest : public ::testing::Test {
protected:
    void start(std::vector<MediaDeviceInfo> devices) {
        // The list has to be in place first, since constructing the manager already starts a load.
        media.devices = std::move(devices);
        manager = std::make_unique<DevicesManager>(DevicesPlatform{&media, &userMedia, &endpoints}, storage,
                                                   [this] { return displayed; });
        // The spy can attach only to an existing manager, so signals sent inside the constructor
        // are not counted. Tests that look for a difference read the count after start and compare
        // with that.
        changes = std::make_unique<QSignalSpy>(manager.get(), &DevicesManager::changed);
        settle();
    }
    // Everything due now, and what it starts, has run.
    void settle() {
        // One round can queue work that is due at once, as when a finished read leads to a write,
        // so a single round would stop halfway. Twenty is a bound on the length of such chains; a
        // longer one would need more rounds.
        for (int i = 0; i < 20; ++i)
            clock.runDue();
    }
    // A call with one audio sender, as the call layer sets it up.
    std::shared_ptr<FakePeerConnection> makeCall() {
        // The counter gives each call of a test a number of its own.
        auto call =
            std::make_shared<FakePeerConnection>(clock, ++calls, FakePeerConnection::GatherMode::Auto);
        auto stream = std::make_shared<sip::MediaStream>(QStringLiteral("local"));
        stream->addTrack(std::make_shared<FakeMediaTrack>(QStringLiteral("first"), QStringLiteral("audio")));
        // The track goes in together with its stream, which makes that stream the call's local
        // one. The replacement test relies on this when it looks for the new track there.
        call->addTrack(stream->getAudioTracks().front(), {stream});
        return call;
    }
    // Looks beneath the storage manager, so a key that was never written shows as nullopt and not
    // as an empty value.
    std::optional<QString> stored(const QString& key) const {
        return store.entries.contains(key) ? std::optional<QString>(store.entries.value(key)) : std::nullopt;
    }

    // The clock comes first because the storage manager and the fakes below are built on it.
    // Destruction runs in reverse: the spy, then the manager, then everything the manager was
    // given.
    FakeClock clock;
    MemorySecureStore store;
    SecureStorageManager storage{store, clock};
    FakeMediaDevices media;
    FakeUserMedia userMedia{clock};
    FakeAudioEndpoints endpoints{clock};
    // The manager reads this through a function, so a test can put a call here after start and the
    // next selection will see it.
    sip::RTCPeerConnectionPtr displayed;
    int calls = 0;
    std::unique_ptr<DevicesManager> manager;
    std::unique_ptr<QSignalSpy> changes;
};

// --- what loadDevices picks, with and without a stored choice -----------------

struct PickCase {
    // Also the test's name, so it must be unique within its table.
    const char* name;
    std::vector<MediaDeviceInfo> devices;
    // What the store holds before the manager starts; nullopt leaves the key out altogether.
    std::optional<QString> storedInput;
    std::optional<QString> storedOutput;
    std::optional<QString> input;  // the id picked
    std::optional<QString> output; // the id picked
    // What the store holds after the first load; nullopt means that the key is still absent.
    std::optional<QString> inputStored;
    std::optional<QString> outputStored;
};

void PrintTo(const PickCase& c, std::ostream* o) {
    *o << c.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DevicesManagerPickTest : public DevicesManagerTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(DevicesManagerPickTest, PicksInTheOrderOfPreference) {
    const PickCase& c = GetParam();
    // The key is inserted just for rows that give a value, so the others run as on a first start
    // with an empty store.
    if (c.storedInput) store.entries.insert(keys::kLatestInputDevice, *c.storedInput);
    if (c.storedOutput) store.entries.insert(keys::kLatestOutputDevice, *c.storedOutput);
    start(c.devices);
    EXPECT_EQ(idOf(manager->selectedInput()), c.input);
    EXPECT_EQ(idOf(manager->selectedOutput()), c.output);
    EXPECT_EQ(stored(keys::kLatestInputDevice), c.inputStored);
    EXPECT_EQ(stored(keys::kLatestOutputDevice), c.outputStored);
    // The platform's output follows the pick; without one nothing is routed.
    EXPECT_EQ(userMedia.audioOutput(), c.output.value_or(QString()));
    // No microphone is opened for a pick.
    EXPECT_TRUE(userMedia.requests().empty());
}

// The Bluetooth input comes last and a plain one first, so a pick of "buds" cannot be explained by
// position.
const std::vector<MediaDeviceInfo> kInputs = {in("line", "Line In"), in("usb", "USB Headset"),
                                              in("mic", "Internal Microphone"),
                                              in("buds", "Buds", "", "bluetooth")};

// In "StoredLabelFirst" the stored value "Line In" matches a label, and the store afterwards holds
// that device's id, "line". In "StoredGoneFallsBack" the value "old" matches nothing, so the order
// picks "buds" and overwrites it. With no devices at all the stored "mic" and "spk" stay as they
// are, ready for a later start. "Mic_Array" does not count as a microphone, so "ElseTheFirst"
// falls to the first entry.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DevicesManagerPickTest,
    ::testing::Values(
        PickCase{"BluetoothFirst", kInputs, {}, {}, "buds", {}, "buds", {}},
        PickCase{"HeadsetNext",
                 {in("line", "Line In"), in("mic", "Internal Microphone"), in("usb", "USB Headset")},
                 {},
                 {},
                 "usb",
                 {},
                 "usb",
                 {}},
        PickCase{"MicrophoneNext",
                 {in("line", "Line In"), in("mic", "Internal Microphone")},
                 {},
                 {},
                 "mic",
                 {},
                 "mic",
                 {}},
        PickCase{
            "ElseTheFirst", {in("line", "Line In"), in("arr", "Mic_Array")}, {}, {}, "line", {}, "line", {}},
        PickCase{"StoredIdFirst", kInputs, "mic", {}, "mic", {}, "mic", {}},
        PickCase{"StoredLabelFirst", kInputs, "Line In", {}, "line", {}, "line", {}},
        PickCase{"StoredGoneFallsBack", kInputs, "old", {}, "buds", {}, "buds", {}},
        // An input without an id is selected, and nothing is stored for it.
        PickCase{"NoId", {in("", "Default")}, {}, {}, "", {}, {}, {}},
        PickCase{"NoDevices", {}, "mic", "spk", {}, {}, "mic", "spk"}),
    [](const auto& info) { return std::string(info.param.name); });

// The speaker stands first, so it would win by position wherever the order failed. The two twins
// share a label, which makes a match by name ambiguous.
const std::vector<MediaDeviceInfo> kOutputs = {out("spk", "Speaker"),  out("usb", "USB Headset"),
                                               out("ear", "Earpiece"), out("buds", "Buds", "", "bluetooth"),
                                               out("twin_a", "Twin"),  out("twin_b", "Twin")};

// The order differs from that of the inputs: here the earpiece goes before the headset. In
// "StoredLabelTakesTheFirstOfThatName" the value "Twin" fits two outputs, the first is selected,
// and its id "twin_a" replaces the label in the store. In "StoredSpeakerLabel" the value "Speaker"
// is passed over, the order picks "buds", and that is stored in its place.
INSTANTIATE_TEST_SUITE_P(
    Outputs, DevicesManagerPickTest,
    ::testing::Values(
        PickCase{"BluetoothFirst", kOutputs, {}, {}, {}, "buds", {}, "buds"},
        PickCase{"EarpieceNext",
                 {out("spk", "Speaker"), out("usb", "USB Headset"), out("ear", "Earpiece")},
                 {},
                 {},
                 {},
                 "ear",
                 {},
                 "ear"},
        PickCase{
            "HeadsetNext", {out("spk", "Speaker"), out("usb", "USB Headset")}, {}, {}, {}, "usb", {}, "usb"},
        // The first is a speaker: chosen, never stored.
        PickCase{"ElseTheFirst", {out("spk", "Speaker"), out("line", "Line Out")}, {}, {}, {}, "spk", {}, {}},
        PickCase{"StoredId", kOutputs, {}, "usb", {}, "usb", {}, "usb"},
        PickCase{"StoredLabelTakesTheFirstOfThatName", kOutputs, {}, "Twin", {}, "twin_a", {}, "twin_a"},
        // A stored speaker's label counts for nothing.
        PickCase{"StoredSpeakerLabel", kOutputs, {}, "Speaker", {}, "buds", {}, "buds"},
        PickCase{"StoredGoneFallsBack", kOutputs, {}, "old", {}, "buds", {}, "buds"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- couplings -------------------------------------------------------------------

struct CoupleCase {
    const char* name;
    bool selectInput; // else an output
    // Handed to the manager as written, without a lookup in the list. One row uses this: it
    // selects the earpiece without the group that the listed one has.
    MediaDeviceInfo selected;
    std::optional<QString> coupled; // the other kind's id after the selection; none: unchanged
};

void PrintTo(const CoupleCase& c, std::ostream* o) {
    *o << c.name;
}

class DevicesManagerCoupleTest : public DevicesManagerTest,
                                 public ::testing::WithParamInterface<CoupleCase> {};

// Starts from neutral choices on both sides, selects one device and looks at the other side.
// Coupling shows as a move away from the neutral device, and its absence as no move.
TEST_P(DevicesManagerCoupleTest, CouplesTheOtherKind) {
    const CoupleCase& c = GetParam();
    // Neutral stored choices, so that the start couples nothing.
    store.entries.insert(keys::kLatestInputDevice, QStringLiteral("line_in"));
    store.entries.insert(keys::kLatestOutputDevice, QStringLiteral("line_out"));
    // Each kind has one device per class, so a coupling has a single possible target and the
    // expected id is unambiguous.
    start({in("line_in", "Line In"), in("mic", "Internal Microphone"), in("bt_in", "Buds", "", "bluetooth"),
           in("usb_in", "USB Headset Mic"), out("line_out", "Line Out"), out("ear", "Earpiece", "g"),
           out("spk", "Speaker"), out("bt_out", "Buds", "", "bluetooth"), out("usb_out", "USB Headset")});
    // Without this starting point the rows that expect no coupling could pass or fail for the
    // wrong reason.
    ASSERT_EQ(idOf(manager->selectedInput()), std::optional<QString>("line_in"));
    ASSERT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("line_out"));

    auto running =
        probe(c.selectInput ? manager->selectAudioInput(c.selected) : manager->selectAudioOutput(c.selected));
    settle();
    ASSERT_TRUE(running.done());
    const auto& other = c.selectInput ? manager->selectedOutput() : manager->selectedInput();
    // A row without a coupled id expects the neutral device of the other side: selecting "line_in"
    // must leave the output at "line_out".
    EXPECT_EQ(idOf(other), c.coupled.value_or(c.selectInput ? "line_out" : "line_in"));
    // Both choices are stored (a speaker excepted).
    EXPECT_EQ(stored(c.selectInput ? keys::kLatestInputDevice : keys::kLatestOutputDevice),
              c.selected.deviceId == "spk" ? std::optional<QString>("line_out") : c.selected.deviceId);
}

// The two earpiece rows differ in the group alone: with "g" the microphone follows, without a
// group the input stays. The speaker takes the microphone though it has no group.
INSTANTIATE_TEST_SUITE_P(
    Couplings, DevicesManagerCoupleTest,
    ::testing::Values(
        CoupleCase{"MicrophoneTakesTheEarpiece", true, in("mic", "Internal Microphone"), "ear"},
        CoupleCase{"BluetoothInputTakesBluetooth", true, in("bt_in", "Buds", "", "bluetooth"), "bt_out"},
        CoupleCase{"HeadsetInputTakesTheHeadset", true, in("usb_in", "USB Headset Mic"), "usb_out"},
        CoupleCase{"PlainInputTakesNothing", true, in("line_in", "Line In"), {}},
        CoupleCase{"EarpieceOfAGroupTakesTheMicrophone", false, out("ear", "Earpiece", "g"), "mic"},
        CoupleCase{"EarpieceWithoutGroupTakesNothing", false, out("ear", "Earpiece"), {}},
        CoupleCase{"BluetoothOutputTakesBluetooth", false, out("bt_out", "Buds", "", "bluetooth"), "bt_in"},
        CoupleCase{"SpeakerTakesTheMicrophone", false, out("spk", "Speaker"), "mic"},
        CoupleCase{"HeadsetOutputTakesTheHeadset", false, out("usb_out", "USB Headset"), "usb_in"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same device list is loaded twice with different stored inputs, so the difference in the
// output comes from how the input was chosen.
TEST_F(DevicesManagerTest, AStoredChoiceCouplesNothingAndANewPickCouples) {
    const std::vector<MediaDeviceInfo> devices = {in("mic", "Internal Microphone"), out("line", "Line Out"),
                                                  out("ear", "Earpiece")};
    // Both stored ids are in the list, so both are restored. The microphone would otherwise take
    // the earpiece, as the second half shows.
    store.entries.insert(keys::kLatestInputDevice, QStringLiteral("mic"));
    store.entries.insert(keys::kLatestOutputDevice, QStringLiteral("line"));
    start(devices);
    EXPECT_EQ(idOf(manager->selectedInput()), std::optional<QString>("mic"));
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("line"));

    // The same microphone picked by the order (its stored id is gone) couples its earpiece.
    manager.reset();
    store.entries.insert(keys::kLatestInputDevice, QStringLiteral("gone"));
    start(devices);
    EXPECT_EQ(idOf(manager->selectedInput()), std::optional<QString>("mic"));
    // The stored output "line" is still in the list, but the earpiece coupled to the newly picked
    // microphone wins and also replaces it in the store.
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("ear"));
    EXPECT_EQ(stored(keys::kLatestOutputDevice), std::optional<QString>("ear"));
}

TEST_F(DevicesManagerTest, ARestartFindsTheStoredChoices) {
    const std::vector<MediaDeviceInfo> devices = {in("mic", "Internal Microphone"), in("arr", "Mic_Array"),
                                                  out("buds", "Buds", "", "bluetooth"),
                                                  out("line", "Line Out")};
    start(devices);
    // The first load picks "mic" and "buds"; these two selections move away from both, so the
    // restart cannot reach the same result by the order alone.
    auto input = probe(manager->selectAudioInput(devices[1], false));
    auto output = probe(manager->selectAudioOutput(devices[3], false));
    settle();
    ASSERT_TRUE(input.done() && output.done());
    // The store belongs to the fixture and outlives this manager, as it would a restart of the
    // application.
    manager.reset();
    start(devices);
    EXPECT_EQ(idOf(manager->selectedInput()), std::optional<QString>("arr"));
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("line"));
}

// --- selections ------------------------------------------------------------------

TEST_F(DevicesManagerTest, AnInputWithoutIdChangesOnlyTheSelection) {
    start({in("mic", "Internal Microphone"), out("ear", "Earpiece", "g")});
    // The whole record of store calls is kept, so a write of an empty id, or even a read, would
    // show up as a difference.
    const QStringList storeCalls = store.calls;
    const int before = changes->count();
    auto running = probe(manager->selectAudioInput(in("", "Default")));
    settle();
    EXPECT_TRUE(running.done());
    // The id is empty, so the label is what tells this selection from the earlier one.
    EXPECT_EQ(manager->selectedInput()->label, QStringLiteral("Default"));
    EXPECT_EQ(store.calls, storeCalls);
    EXPECT_EQ(changes->count(), before);
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("ear"));
}

TEST_F(DevicesManagerTest, WithoutACallAnInputIsStoredCoupledAndAnnouncedWithoutCapture) {
    start({in("line", "Line In"), in("mic", "Internal Microphone"), out("line_out", "Line Out"),
           out("ear", "Earpiece")});
    const int before = changes->count();
    // The first load has already picked this microphone and its earpiece. Selecting it again still
    // runs the whole path of storing, coupling and announcing, which is where the two further
    // signals come from.
    auto running = probe(manager->selectAudioInput(in("mic", "Internal Microphone")));
    settle();
    ASSERT_TRUE(running.done());
    // With no call displayed there is nobody to record for, so the microphone must stay closed
    // until a call asks for it.
    EXPECT_TRUE(userMedia.requests().empty());
    EXPECT_EQ(stored(keys::kLatestInputDevice), std::optional<QString>("mic"));
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("ear"));
    // The coupled output's notification, then the input's.
    EXPECT_EQ(changes->count(), before + 2);
    // A call placed now asks for it.
    EXPECT_EQ(manager->captureConstraints().deviceId, QStringLiteral("mic"));
}

// Follows one change of microphone through a live call: a single capture, the sender's new track,
// the old track's end and the carried-over mute, with a second call as the control.
TEST_F(DevicesManagerTest, WithADisplayedCallTheNewTrackReplacesTheSendersAndTheOldEnds) {
    start({in("line", "Line In"), in("arr", "Mic_Array")});
    auto shown = makeCall();
    auto held = makeCall();
    displayed = shown;
    // Cast to the fake type and held here, so that stopped() can still be asked after the sender
    // has dropped the track.
    const auto first = std::dynamic_pointer_cast<FakeMediaTrack>(shown->getSenders().front()->track());
    const auto heldTrack = held->getSenders().front()->track();
    // A muted call stays muted on its new microphone.
    first->setEnabled(false);

    auto running = probe(manager->selectAudioInput(in("arr", "Mic_Array"), false));
    settle();
    ASSERT_TRUE(running.done());
    // One capture in all: the held call must not cause a second one.
    ASSERT_EQ(userMedia.requests().size(), 1u);
    ASSERT_TRUE(userMedia.requests().front().audio);
    EXPECT_EQ(userMedia.requests().front().audio->deviceId, QStringLiteral("arr"));
    // The request is for audio alone, so changing the microphone never touches a camera.
    EXPECT_FALSE(userMedia.requests().front().video);
    ASSERT_EQ(userMedia.tracks().size(), 1u);
    const auto fresh = userMedia.tracks().front();
    EXPECT_EQ(shown->getSenders().front()->track(), fresh);
    // The old track must be stopped, not just taken off the sender, or the old microphone would
    // stay open.
    EXPECT_TRUE(first->stopped());
    EXPECT_FALSE(fresh->stopped());
    // The new track has to take over the disabled state of the old one; a fresh track left enabled
    // would unmute the user without notice.
    EXPECT_FALSE(fresh->enabled());
    // The session mutes through its local stream: the new track is in it, the old one not.
    EXPECT_EQ(shown->getLocalStreams().front()->getTracks(), std::vector<sip::MediaStreamTrackPtr>{fresh});
    // The call not displayed keeps its track.
    EXPECT_EQ(held->getSenders().front()->track(), heldTrack);
    EXPECT_EQ(heldTrack->readyState(), QStringLiteral("live"));
    EXPECT_EQ(stored(keys::kLatestInputDevice), std::optional<QString>("arr"));
}

// Shows how far a selection gets when the microphone cannot be opened: the selection itself moves,
// while the store, the listeners and the call keep the old state.
TEST_F(DevicesManagerTest, AFailingCaptureLeavesTheSelectionUnstoredAndUnannounced) {
    start({in("line", "Line In"), in("arr", "Mic_Array")});
    displayed = makeCall();
    const auto first = displayed->getSenders().front()->track();
    // This is "line": "Mic_Array" is not a microphone by its label, so the first load took the
    // first input.
    const std::optional<QString> storedBefore = stored(keys::kLatestInputDevice);
    const int before = changes->count();
    // Set after start, so the failure meets this selection alone.
    userMedia.failWith = QStringLiteral("NotReadableError");
    LogCapture log;
    auto running = probe(manager->selectAudioInput(in("arr", "Mic_Array")));
    settle();
    // The task still completes when the capture fails; the error shows in the log.
    ASSERT_TRUE(running.done());
    // The selection is "arr" although the capture failed, while the store still says "line". A
    // restart would therefore return to the input that worked.
    EXPECT_EQ(idOf(manager->selectedInput()), std::optional<QString>("arr"));
    EXPECT_EQ(stored(keys::kLatestInputDevice), storedBefore);
    EXPECT_EQ(changes->count(), before);
    EXPECT_EQ(displayed->getSenders().front()->track(), first);
    EXPECT_EQ(first->readyState(), QStringLiteral("live"));
    EXPECT_TRUE(log.contains(QStringLiteral("NotReadableError")));
}

TEST_F(DevicesManagerTest, AnEndedCallStillDisplayedIsLeftAlone) {
    start({in("line", "Line In"), in("arr", "Mic_Array")});
    auto ended = makeCall();
    // Closed before it becomes the displayed call, as when the screen still shows a call that has
    // just ended.
    ended->close();
    displayed = ended;
    const int before = changes->count();
    auto running = probe(manager->selectAudioInput(in("arr", "Mic_Array")));
    settle();
    ASSERT_TRUE(running.done());
    // A closed connection is treated as no call: nothing is captured for it, and the choice is
    // stored and announced as usual.
    EXPECT_TRUE(userMedia.requests().empty());
    EXPECT_EQ(stored(keys::kLatestInputDevice), std::optional<QString>("arr"));
    // One signal, not two, because the list has no output that could be coupled.
    EXPECT_EQ(changes->count(), before + 1);
}

TEST_F(DevicesManagerTest, ASpeakerIsNeverStoredAndIsPickedAgainByTheOrderAfterARestart) {
    const std::vector<MediaDeviceInfo> devices = {out("line", "Line Out"), out("spk", "Speaker")};
    // A stored choice other than the speaker is needed to tell "not stored" from "stored over": it
    // has to read "line" both before and after.
    store.entries.insert(keys::kLatestOutputDevice, QStringLiteral("line"));
    start(devices);
    auto running = probe(manager->selectAudioOutput(devices[1], false));
    settle();
    ASSERT_TRUE(running.done());
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("spk"));
    // The speaker is used in full for the running session, with the routing included; it is just
    // not remembered.
    EXPECT_EQ(userMedia.audioOutput(), QStringLiteral("spk"));
    EXPECT_EQ(stored(keys::kLatestOutputDevice), std::optional<QString>("line"));
    manager.reset();
    start(devices);
    // The new manager finds "line" in the store, so the change to the speaker lasted no longer
    // than the old manager.
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("line"));
}

TEST_F(DevicesManagerTest, TheFirstSystemOutputOfTheLabelBecomesTheDefault) {
    // The first two outputs share a label and differ in id, so the result tells whether the match
    // goes by label or by id.
    endpoints.outputs = {{"a", "Twin", "", AudioEndpoint::State::Idle},
                         {"b", "Twin", "", AudioEndpoint::State::Idle},
                         {"c", "Other", "", AudioEndpoint::State::Idle}};
    start({out("line", "Line Out")});
    // The first load has already made calls here; clearing them leaves those of the selection
    // below.
    endpoints.calls.clear();
    const int before = changes->count();
    auto running = probe(manager->selectAudioOutput(out("b", "Twin"), false));
    settle();
    ASSERT_TRUE(running.done());
    // The device selected has the id "b", which is also a system output, yet the default goes to
    // "a": the label is compared and the first match taken. The exact list also rules out further
    // calls.
    EXPECT_EQ(endpoints.calls, (QStringList{"list", "default a"}));
    EXPECT_EQ(endpoints.defaultOutput, QStringLiteral("a"));
    EXPECT_EQ(changes->count(), before + 1);
}

// One way the system can answer when it is asked for a new default output, and whether listeners
// still hear of the selection.
struct DefaultCase {
    const char* name;
    bool failListing;
    bool failDefault;
    const char* label;
    // False for a refused default alone; a missing name or a failed listing does not hold the
    // signal back.
    bool announced;
};

void PrintTo(const DefaultCase& c, std::ostream* o) {
    *o << c.name;
}

class DevicesManagerDefaultTest : public DevicesManagerTest,
                                  public ::testing::WithParamInterface<DefaultCase> {};

// The default output is a courtesy to the rest of the session: the call's own routing
// and the stored choice hold whatever the system says.
TEST_P(DevicesManagerDefaultTest, TheChoiceHoldsWhateverTheSystemSays) {
    const DefaultCase& c = GetParam();
    endpoints.outputs = {{"a", "Twin", "", AudioEndpoint::State::Idle}};
    endpoints.failListing = c.failListing;
    endpoints.failDefault = c.failDefault;
    // With an empty list the first load selects, routes and stores nothing, so what is checked
    // below comes from the one selection.
    start({});
    const int before = changes->count();
    auto running = probe(manager->selectAudioOutput(out("b", c.label), false));
    settle();
    ASSERT_TRUE(running.done());
    EXPECT_EQ(userMedia.audioOutput(), QStringLiteral("b"));
    EXPECT_EQ(stored(keys::kLatestOutputDevice), std::optional<QString>("b"));
    // Empty in all three rows, each for its own reason: no matching label, no list to search, or a
    // refused request.
    EXPECT_EQ(endpoints.defaultOutput, QString());
    EXPECT_EQ(changes->count(), before + (c.announced ? 1 : 0));
}

// "Elsewhere" matches no listed label, so no default is set and the selection is announced. A
// failed listing ends the same way although "Twin" exists. When the default is refused the signal
// stays out, but the routing and the stored choice hold.
INSTANTIATE_TEST_SUITE_P(Answers, DevicesManagerDefaultTest,
                         ::testing::Values(DefaultCase{"NoOutputOfThatName", false, false, "Elsewhere", true},
                                           DefaultCase{"OutputsNotListed", true, false, "Twin", true},
                                           DefaultCase{"DefaultRefused", false, true, "Twin", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The outputs are added after a plain "Line Out", and a row without a selected id expects that one
// to stay.
struct SpeakerCase {
    const char* name;
    bool on;
    std::vector<MediaDeviceInfo> outputs;
    std::optional<QString> selected;
};

void PrintTo(const SpeakerCase& c, std::ostream* o) {
    *o << c.name;
}

class DevicesManagerSpeakerTest : public DevicesManagerTest,
                                  public ::testing::WithParamInterface<SpeakerCase> {};

TEST_P(DevicesManagerSpeakerTest, TheSpeakerButtonSelectsAndNotifiesAtOnce) {
    const SpeakerCase& c = GetParam();
    // Restoring the plain output keeps the first load from picking a Bluetooth device or an
    // earpiece by itself, so a change can be put down to the button.
    store.entries.insert(keys::kLatestOutputDevice, QStringLiteral("line"));
    std::vector<MediaDeviceInfo> devices = {out("line", "Line Out")};
    devices.insert(devices.end(), c.outputs.begin(), c.outputs.end());
    start(devices);
    const int before = changes->count();
    // Started but not settled yet: the next two checks look at the state before any queued work
    // has run.
    auto running = probe(manager->handleSpeaker(c.on));
    // Announced before the selection has completed.
    EXPECT_TRUE(running.done());
    // Counted before settle, so this is the button's own signal; one that the selection sends
    // later is not part of the sum.
    EXPECT_EQ(changes->count(), before + 1);
    settle();
    EXPECT_EQ(idOf(manager->selectedOutput()), c.selected.value_or("line"));
}

// Each row expects the immediate signal, even those where no output fits. In "OffWithNeither" the
// speaker is the sole other output, and switching off must not choose it, so "line" stays
// selected.
INSTANTIATE_TEST_SUITE_P(
    Buttons, DevicesManagerSpeakerTest,
    ::testing::Values(
        SpeakerCase{"OnTakesTheFirstSpeaker", true, {out("ear", "Earpiece"), out("spk", "Speaker")}, "spk"},
        SpeakerCase{"OnWithoutSpeaker", true, {out("ear", "Earpiece")}, {}},
        SpeakerCase{"OffTakesBluetooth",
                    false,
                    {out("ear", "Earpiece"), out("bt", "Buds", "", "bluetooth"), out("spk", "Speaker")},
                    "bt"},
        SpeakerCase{"OffElseTheEarpiece", false, {out("spk", "Speaker"), out("ear", "Earpiece")}, "ear"},
        SpeakerCase{"OffWithNeither", false, {out("spk", "Speaker")}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the list ----------------------------------------------------------------------

TEST_F(DevicesManagerTest, TheListIsReplacedOnlyWhenItsCountChangesAndASelectionIsNeverDropped) {
    // A list of two devices, with both of them selected by the first load.
    start({in("mic", "Internal Microphone"), out("ear", "Earpiece")});
    const std::vector<MediaDeviceInfo> first = manager->devices();
    int before = changes->count();

    // Two devices again but with other ids: the count is equal, so the manager keeps its old list.
    media.devices = {in("mic2", "Other Microphone"), out("ear2", "Other Earpiece")};
    auto same = probe(manager->loadDevices());
    settle();
    EXPECT_TRUE(same.done());
    EXPECT_EQ(manager->devices(), first);
    EXPECT_EQ(changes->count(), before + 1); // every run notifies

    // One device against the two it holds: the count differs, so this list is taken over.
    media.devices = {in("mic2", "Other Microphone")};
    auto fewer = probe(manager->loadDevices());
    settle();
    EXPECT_EQ(manager->devices(), media.devices);
    // The earpiece is gone but stays selected; nothing is chosen again.
    EXPECT_EQ(idOf(manager->selectedInput()), std::optional<QString>("mic"));
    // The selection now names a device that is not in the list, so code that looks a selected id
    // up in devices() has to allow for not finding it.
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("ear"));
    EXPECT_EQ(manager->audioOutputs().size(), 0u);
    EXPECT_EQ(manager->audioInputs().size(), 1u);
}

TEST_F(DevicesManagerTest, NoDevicesSelectsNothingAndStillNotifies) {
    start({});
    EXPECT_FALSE(manager->selectedInput());
    EXPECT_FALSE(manager->selectedOutput());
    // The first run, from the constructor, came before the spy: this one is seen.
    auto running = probe(manager->loadDevices());
    settle();
    // An absolute count works here, unlike in the tests with a baseline, because the load of an
    // empty list had finished before the spy was attached.
    EXPECT_EQ(changes->count(), 1);
    // With nothing to match them against, the stored choices are not even read.
    EXPECT_TRUE(store.calls.isEmpty());
}

TEST_F(DevicesManagerTest, CleanCallSessionOnlyNotifies) {
    start({in("mic", "Internal Microphone")});
    const int before = changes->count();
    const QStringList storeCalls = store.calls;
    auto running = probe(manager->cleanCallSession());
    // Done without settle, so the notification does not wait for any queued work.
    EXPECT_TRUE(running.done());
    EXPECT_EQ(changes->count(), before + 1);
    // The stored choices belong to the user and not to a call, so ending a session leaves the
    // store alone.
    EXPECT_EQ(store.calls, storeCalls);
}

TEST_F(DevicesManagerTest, DiagnosticsGoToTheDebugLog) {
    // Capturing begins before start because the lines about the list are written during the first
    // load.
    LogCapture log;
    start({in("line", "Line In"), out("line_out", "Line Out")});
    // The track's settings are logged when a capture is made, and that takes a displayed call.
    displayed = makeCall();
    auto running = probe(manager->selectAudioInput(in("line", "Line In")));
    settle();
    ASSERT_TRUE(running.done());
    bool lengthLine = false, devicesLine = false, settingsLine = false;
    for (const LogLine& line : log.lines()) {
        // Lines of another level or category are skipped, so the right text written as a warning
        // or under a different category would not satisfy the test.
        if (line.type != QtDebugMsg || line.category != QLatin1String("calvoro.media")) continue;
        lengthLine |= line.message == QStringLiteral("Devices array length : 2");
        // The two spaces after "groupId :" surround an empty group. Matching the start alone
        // leaves room for the devices that follow on the same line.
        devicesLine |= line.message.startsWith(QStringLiteral("Devices : device groupId :  , device label : "
                                                              "Line In , device kind audioinput , device "
                                                              "deviceId line"));
        settingsLine |= line.message.startsWith(QStringLiteral("track.settings "));
    }
    EXPECT_TRUE(lengthLine && devicesLine && settingsLine) << log.text().toStdString();
}

// Covers a manager destroyed while its request for the microphone is still open, the point where a
// resumed task could reach into a dead object.
TEST_F(DevicesManagerTest, AManagerGoneMidwayDoesNothingMore) {
    start({in("arr", "Mic_Array")});
    displayed = makeCall();
    const auto first = displayed->getSenders().front()->track();
    auto running = probe(manager->selectAudioInput(in("arr", "Mic_Array")));
    // Must come before settle: the capture is still pending here, so its answer arrives when the
    // manager no longer exists.
    manager.reset();
    settle();
    // The capture that arrived for nobody is stopped; the call keeps its microphone.
    ASSERT_EQ(userMedia.tracks().size(), 1u);
    // Without this stop the new track would stay live with nobody to end it, and the microphone
    // would remain open.
    EXPECT_TRUE(userMedia.tracks().front()->stopped());
    // The sender was not touched either: the swap belongs to the part of the selection that must
    // not run once the manager is gone.
    EXPECT_EQ(displayed->getSenders().front()->track(), first);
}

} // namespace
} // namespace calvoro
