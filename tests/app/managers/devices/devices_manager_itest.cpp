/*
 * Runs the manager end to end and reads each outcome back from independent places: the manager's
 * selection, the secure store, the engine's output and the sound server's default sink. The
 * fixture brings up the server before the objects that list, capture and play its devices. Each
 * test then starts the manager itself, after it has set whatever the first load should find, such
 * as extra sinks or a displayed call. Later choices go through select, which waits for the whole
 * operation, so the checks after it need no polling. The last test adds calls with real media.
 */
#include "app/managers/devices/devices_manager.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "base/log.h"
#include "base/timer_service.h"
#include "platform/audio_endpoints/pulse_audio_endpoints.h"
#include "platform/webrtc/gst_peer_connection.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/webrtc_engine.h"
#include "support/memory_secure_store.h"
#include "support/pulse_fixture.h"
#include "support/rtc_steps.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// The devices manager over the real platform: GStreamer's device list, the WebRTC
// engine's capture and output, and the sound server's outputs, all against a
// PulseAudio of the test's own.
namespace calvoro {
namespace {

using platform::GstPeerConnection;
using platform::WebRtcEngine;
using platform::WebRtcOptions;
using sip::MediaDeviceInfo;
using testing::awaitTask;
using testing::MemorySecureStore;
using testing::PulseFixture;
using testing::waitUntil;
namespace keys = storage_keys;

// The limit for a single wait, not for a test; a test with several waits can take a multiple of it
// before it fails.
constexpr int kWaitMs = 15000;

// The call test builds its far engine from these options too, so both ends of a call gather
// candidates under the same restriction.
WebRtcOptions deviceOptions() {
    WebRtcOptions options;
    options.loopbackIceOnly = true;
    return options;
}

// Keeps "nothing selected" (nullopt) apart from a selected device whose id is empty.
std::optional<QString> idOf(const std::optional<MediaDeviceInfo>& device) {
    return device ? std::optional<QString>(device->deviceId) : std::nullopt;
}

// The first match wins, and the result is a copy, so it stays valid when the list it came from is
// replaced.
std::optional<MediaDeviceInfo> findDevice(const std::vector<MediaDeviceInfo>& devices, const QString& id) {
    for (const MediaDeviceInfo& device : devices)
        if (device.deviceId == id) return device;
    return std::nullopt;
}

class DevicesManagerPulse : public ::testing::Test {
protected:
    // The layout has to be set before the server starts, and the server has to run before the
    // device list, the engine and the endpoints are made. A failed assertion here keeps the test
    // body from running, so the bodies can use these pointers unchecked. The three sinks and two
    // sources are the five devices the first test counts; the sinks' monitor sources are not
    // listed.
    void SetUp() override {
        // Sink and source names are the ids; descriptions are what users see.
        pulse.setLayout(
            {{QStringLiteral("speaker"), QStringLiteral("Speaker")},
             {QStringLiteral("headset"), QStringLiteral("Headset_USB")},
             {QStringLiteral("buds"), QStringLiteral("Bluetooth_Buds"), QStringLiteral("bluetooth")}},
            {{QStringLiteral("headset_mic"), QStringLiteral("Headset_Mic"),
              QStringLiteral("headset.monitor")},
             {QStringLiteral("mic_array"), QStringLiteral("Mic_Array"), QStringLiteral("speaker.monitor")}});
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        devices = std::make_unique<platform::MediaDevices>();
        ASSERT_TRUE(devices->isRunning());
        engine = std::make_unique<WebRtcEngine>(deviceOptions());
        endpoints = std::make_unique<PulseAudioEndpoints>();
    }
    // The calls are closed first, while the manager and the engine still exist. The manager then
    // goes before the devices, engine and endpoints, to which it was given raw pointers.
    void TearDown() override {
        for (const auto& pc : connections)
            pc->close();
        manager.reset();
    }

    // A manager as the registry makes it; its first run completes with both choices
    // made, routed and stored, and nothing left waiting on the storage or the sound
    // server (the layouts here always give both, neither a speaker).
    void startManager() {
        // The displayed call is handed over as a function that reads the fixture's member, so a
        // test changes which call is displayed by assigning that member.
        manager =
            std::make_unique<DevicesManager>(DevicesPlatform{devices.get(), engine.get(), endpoints.get()},
                                             storage, [this] { return displayed; });
        ASSERT_TRUE(waitUntil(
            [&] {
                // The stored ids must equal the selected ones, not just be present: after a
                // restart the store still holds the earlier manager's values, and a check for
                // presence would say nothing about the new run.
                const auto input = idOf(manager->selectedInput());
                const auto output = idOf(manager->selectedOutput());
                return input && output && stored(keys::kLatestInputDevice) == input &&
                       stored(keys::kLatestOutputDevice) == output && engine->audioOutput() == *output &&
                       storage.pendingOperations() == 0 && endpoints->pendingRequests() == 0;
            },
            kWaitMs));
    }
    // An automatic pick can bring a device of the other kind with it, so the flag is false unless
    // a test asks for it.
    void select(const QString& id, bool input, bool automatic = false) {
        // The lookup uses the manager's own list, so an id that its load did not take up fails
        // here and not in a later expectation.
        const std::optional<MediaDeviceInfo> device = findDevice(manager->devices(), id);
        ASSERT_TRUE(device) << id.toStdString();
        awaitTask(input ? manager->selectAudioInput(*device, automatic)
                        : manager->selectAudioOutput(*device, automatic),
                  kWaitMs);
    }
    // Asks the server through pactl and not through the endpoints under test, so the result is
    // seen from outside. If pactl fails the string is empty and equals no sink name.
    QString defaultSink() {
        return QString::fromUtf8(pulse.pactl({QStringLiteral("get-default-sink")}).value_or("").trimmed());
    }
    // Recording streams of clients (a virtual source's own stream is not one).
    int captures() {
        // A failed listing gives -1, so it cannot pass for the zero that the tests expect.
        const auto out =
            pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        // Client streams are told apart by the driver named in their row: with two virtual sources
        // running and no client recording, the count is 0.
        return out ? int(out->count("protocol-native")) : -1;
    }
    // Reads the memory store beneath the storage manager, so it shows what was really written; a
    // missing key gives nullopt.
    std::optional<QString> stored(const QString& key) const {
        return store.entries.contains(key) ? std::optional<QString>(store.entries.value(key)) : std::nullopt;
    }

    // Members are destroyed in reverse order, so the server outlives everything that talks to it.
    // The store and the timers come before the storage manager that is built from them.
    PulseFixture pulse;
    MemorySecureStore store;
    QtTimerService timers;
    SecureStorageManager storage{store, timers};
    std::unique_ptr<platform::MediaDevices> devices;
    std::unique_ptr<WebRtcEngine> engine;
    std::unique_ptr<PulseAudioEndpoints> endpoints;
    sip::RTCPeerConnectionPtr displayed;
    std::vector<std::shared_ptr<GstPeerConnection>> connections;
    std::unique_ptr<DevicesManager> manager;
};

TEST_F(DevicesManagerPulse, LoadDevicesPicksAndStoresInTheOrderOfPreference) {
    // A signed-in user's secrets sit beside the choices; none may reach the log.
    const QString bearer = QStringLiteral("eyJbearer-devices-secret");
    // The token is in the store before the manager starts, so the log captured below covers the
    // whole first load with the secret within reach.
    store.entries.insert(keys::kUserData, QStringLiteral(R"({"token_type":1,"token":"%1"})").arg(bearer));
    LogCapture log;
    // Taken as a baseline, because the check below is that the manager adds no pipeline, not that
    // none exists.
    const int pipelines = WebRtcEngine::livePipelines();
    startManager();

    const std::vector<MediaDeviceInfo> listed = manager->devices();
    ASSERT_EQ(listed.size(), 5u);
    // The sound server's bus reaches the list.
    EXPECT_EQ(findDevice(listed, QStringLiteral("buds"))->bus, QStringLiteral("bluetooth"));
    // The headset's microphone is preferred (no Bluetooth input), and as an automatic
    // pick it brings the headset's output with it.
    EXPECT_EQ(idOf(manager->selectedInput()), std::optional<QString>("headset_mic"));
    // The order for outputs alone would put the Bluetooth buds first; the headset here shows that
    // the output coupled to the input decides.
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("headset"));
    EXPECT_EQ(stored(keys::kLatestInputDevice), std::optional<QString>("headset_mic"));
    EXPECT_EQ(stored(keys::kLatestOutputDevice), std::optional<QString>("headset"));
    EXPECT_EQ(engine->audioOutput(), QStringLiteral("headset"));
    // Asked of the server itself: the choice reached the system's default as well as the engine.
    EXPECT_EQ(defaultSink(), QStringLiteral("headset"));
    // Nothing was opened to pick a microphone.
    EXPECT_EQ(WebRtcEngine::livePipelines(), pipelines);
    EXPECT_EQ(captures(), 0);

    EXPECT_TRUE(log.contains(QStringLiteral("Devices array length : 5")));
    EXPECT_FALSE(log.contains(bearer));
    // The token's tail is checked on its own too, so a log line that cut off the beginning would
    // still fail the test.
    EXPECT_FALSE(log.contains(QStringLiteral("devices-secret")));
}

TEST_F(DevicesManagerPulse, ARestartedManagerFindsTheStoredChoices) {
    startManager();
    // Both choices differ from the first load's picks, headset_mic and headset, so finding them
    // after the restart can only come from the store.
    select(QStringLiteral("mic_array"), true);
    select(QStringLiteral("buds"), false);
    ASSERT_EQ(stored(keys::kLatestInputDevice), std::optional<QString>("mic_array"));
    ASSERT_EQ(stored(keys::kLatestOutputDevice), std::optional<QString>("buds"));

    // The old manager is gone before the new one is made; what passes between them is the store,
    // which belongs to the fixture.
    manager.reset();
    startManager();
    EXPECT_EQ(idOf(manager->selectedInput()), std::optional<QString>("mic_array"));
    EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>("buds"));
    EXPECT_EQ(defaultSink(), QStringLiteral("buds"));
}

TEST_F(DevicesManagerPulse, ASelectedOutputBecomesTheDefaultSinkAndTheCallsOutput) {
    startManager();
    // The order matters for the last check: the buds are stored first, and the speaker that
    // follows must leave that stored value in place.
    for (const char* id : {"buds", "speaker"}) {
        SCOPED_TRACE(id);
        select(QLatin1String(id), false, true);
        EXPECT_EQ(defaultSink(), QLatin1String(id));
        EXPECT_EQ(engine->audioOutput(), QLatin1String(id));
        EXPECT_EQ(idOf(manager->selectedOutput()), std::optional<QString>(QLatin1String(id)));
    }
    // The speaker was not remembered.
    EXPECT_EQ(stored(keys::kLatestOutputDevice), std::optional<QString>("buds"));
}

TEST_F(DevicesManagerPulse, OfTwoSinksWithOneDescriptionTheFirstBecomesTheDefault) {
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("twin_a"), QStringLiteral("Twin")))
        << pulse.error().toStdString();
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("twin_b"), QStringLiteral("Twin")))
        << pulse.error().toStdString();
    // New sinks reach the device list asynchronously. Waiting for 5 + 2 = 7 devices makes sure
    // that the manager's first load already sees both twins.
    ASSERT_TRUE(waitUntil([&] { return devices->enumerateDevices().size() == 7; }, kWaitMs));
    startManager();
    ASSERT_EQ(manager->devices().size(), 7u);
    // The second twin is chosen on purpose: with twin_a the engine's output and the default sink
    // would be the same, and matching by id could not be told from matching by name.
    select(QStringLiteral("twin_b"), false);
    // The call plays on the one chosen; the system's default goes by the name.
    EXPECT_EQ(engine->audioOutput(), QStringLiteral("twin_b"));
    EXPECT_EQ(defaultSink(), QStringLiteral("twin_a"));
}

TEST_F(DevicesManagerPulse, NoCaptureIsOpenAfterSelectionsWithoutACall) {
    const int pipelines = WebRtcEngine::livePipelines();
    startManager();
    // The first load picks headset_mic, so each of these three selections is a real change: to
    // mic_array, back, and to mic_array again.
    select(QStringLiteral("mic_array"), true, true);
    select(QStringLiteral("headset_mic"), true, true);
    select(QStringLiteral("mic_array"), true, false);
    EXPECT_EQ(stored(keys::kLatestInputDevice), std::optional<QString>("mic_array"));
    EXPECT_EQ(manager->captureConstraints().deviceId, QStringLiteral("mic_array"));
    EXPECT_EQ(WebRtcEngine::livePipelines(), pipelines);
    EXPECT_EQ(captures(), 0);
}

// Two calls with real media, each between a connection of the manager's engine,
// whose microphone is the headset's, and a far end sending a tone. The first is
// displayed; the second, on hold, is not.
TEST_F(DevicesManagerPulse, TheDisplayedCallMovesToTheNewMicrophoneAndAHeldCallKeepsItsOwn) {
    // The far end has its own engine with a generated tone, so it needs no microphone of the
    // test's sound server.
    WebRtcOptions farOptions = deviceOptions();
    farOptions.testTone = true;
    farOptions.nullAudioOutput = true;
    WebRtcEngine farEngine(farOptions);
    // Sets up one call from tracks to flowing media and returns its near end, or null as soon as a
    // step fails, so the test asserts the result just once.
    auto connect = [&](WebRtcEngine& near) -> std::shared_ptr<GstPeerConnection> {
        std::optional<sip::MediaError> error;
        auto local = near.makePeerConnection({}, error);
        auto far = farEngine.makePeerConnection({}, error);
        if (!local || !far) return nullptr;
        // Near and far ends alternate in this list, so the far end of the first call is
        // connections[1], which the last check reads.
        connections.push_back(local);
        connections.push_back(far);
        for (auto& [pc, engineOf] : {std::pair{local, &near}, std::pair{far, &farEngine}}) {
            sip::MediaStreamConstraints constraints;
            constraints.audio = sip::AudioTrackConstraints{};
            // The near end asks for the same microphone that the manager will select, so the later
            // selection of mic_array is a change for the displayed call.
            if (engineOf == &near) constraints.audio->deviceId = QStringLiteral("headset_mic");
            auto stream = testing::rtc::userMedia(*engineOf, constraints, error, kWaitMs);
            if (!stream) return nullptr;
            pc->addTrack(stream->getAudioTracks().front(), {stream});
        }
        // The offer is applied locally first because that starts the gathering of candidates. What
        // goes to the far end is the gathered description, which carries the candidates, so no
        // separate exchange of them is needed. The answer takes the same way back.
        auto offer = testing::rtc::describe(*local, true, {}, error, kWaitMs);
        if (!offer || !testing::rtc::apply(*local, *offer, true, error, kWaitMs)) return nullptr;
        auto offerSdp = testing::rtc::gathered(*local, kWaitMs);
        if (!offerSdp ||
            !testing::rtc::apply(*far, {QStringLiteral("offer"), *offerSdp}, false, error, kWaitMs))
            return nullptr;
        auto answer = testing::rtc::describe(*far, false, {}, error, kWaitMs);
        if (!answer || !testing::rtc::apply(*far, *answer, true, error, kWaitMs)) return nullptr;
        auto answerSdp = testing::rtc::gathered(*far, kWaitMs);
        if (!answerSdp ||
            !testing::rtc::apply(*local, {QStringLiteral("answer"), *answerSdp}, false, error, kWaitMs))
            return nullptr;
        // Packets at the far end prove that media flows, which accepted descriptions alone would
        // not.
        if (!waitUntil([&] { return far->statsNow().packetsReceived >= 25; }, kWaitMs)) return nullptr;
        return local;
    };
    auto shown = connect(*engine);
    auto held = connect(*engine);
    ASSERT_TRUE(shown && held);
    displayed = shown;
    startManager();
    ASSERT_EQ(idOf(manager->selectedInput()), std::optional<QString>("headset_mic"));
    // Holding the old track keeps it alive after the sender has let go of it, so its final state
    // can still be read.
    const sip::MediaStreamTrackPtr before = shown->getSenders().front()->track();
    const sip::MediaStreamTrackPtr heldTrack = held->getSenders().front()->track();
    ASSERT_EQ(before->deviceId(), QStringLiteral("headset_mic"));

    select(QStringLiteral("mic_array"), true);
    const sip::MediaStreamTrackPtr after = shown->getSenders().front()->track();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->deviceId(), QStringLiteral("mic_array"));
    EXPECT_EQ(before->readyState(), QStringLiteral("ended"));
    EXPECT_EQ(after->readyState(), QStringLiteral("live"));
    // Compares the track objects: a new capture from the same microphone would have the right
    // device id and still fail here.
    EXPECT_EQ(held->getSenders().front()->track(), heldTrack);
    EXPECT_EQ(heldTrack->readyState(), QStringLiteral("live"));
    EXPECT_EQ(heldTrack->deviceId(), QStringLiteral("headset_mic"));
    EXPECT_EQ(stored(keys::kLatestInputDevice), std::optional<QString>("mic_array"));
    // The far end keeps hearing the displayed call.
    const std::uint64_t heard = connections[1]->statsNow().packetsReceived;
    // The counter includes packets from before the switch, so 25 more on top of the value just
    // read are needed to show that audio still arrives.
    EXPECT_TRUE(waitUntil([&] { return connections[1]->statsNow().packetsReceived >= heard + 25; }, kWaitMs));
}

} // namespace
} // namespace calvoro
