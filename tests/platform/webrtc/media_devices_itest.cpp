/*
 * Integration tests that run MediaDevices against a PulseAudio server started afresh for each
 * test, change that server, and check both the listing and the change handler. The fixture counts
 * notifications in `changes`, so a test acts on the server, waits for the count to rise, and only
 * then reads the list again. Further tests cover the object's lifetime: destroyed while an
 * announcement is pending, destroyed inside its own handler, and living through a server that is
 * absent or restarts. The routing tests leave the handler aside and pass the listed ids to
 * gst-launch, to show by sound level that an id really selects its device.
 */
#include "platform/webrtc/media_devices.h"

#include "support/pulse_fixture.h"
#include "support/service_process.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace calvoro::platform {
namespace {

using sip::MediaDeviceInfo;
using testing::PulseFixture;
using testing::ServiceProcess;
using testing::spinFor;
using testing::waitUntil;

// The devices of PulseFixture's layout, as listed.
const std::vector<MediaDeviceInfo> kLayoutDevices = {
    {"mic", "spk", "audioinput", "TestMicrophone", true},
    {"spk", "spk", "audiooutput", "TestSpeaker", true},
    {"spk2", "spk2", "audiooutput", "TestHeadset", false},
};

// Returns a copy of the first match, so the result stays usable after the list it came from is
// replaced. Ids are compared without regard to kind.
std::optional<MediaDeviceInfo> findDevice(const std::vector<MediaDeviceInfo>& devices, const QString& id) {
    for (const MediaDeviceInfo& device : devices)
        if (device.deviceId == id) return device;
    return std::nullopt;
}

// Collects ids in listing order, which puts inputs before outputs: the untouched layout gives mic,
// then spk. A kind without a default simply adds nothing, so the result may hold one id or none.
QStringList defaultIds(const std::vector<MediaDeviceInfo>& devices) {
    QStringList ids;
    for (const MediaDeviceInfo& device : devices)
        if (device.isDefault) ids << device.deviceId;
    return ids;
}

// Failure text for the assertions: one braced group per device, with the label quoted so that an
// empty one still shows.
QString describe(const std::vector<MediaDeviceInfo>& devices) {
    QStringList out;
    for (const MediaDeviceInfo& d : devices)
        out << QStringLiteral("{%1 %2 %3 \"%4\"%5}")
                   .arg(d.deviceId, d.groupId, d.kind, d.label,
                        d.isDefault ? QStringLiteral(" default") : "");
    return out.join(QLatin1Char(' '));
}

// The server belongs to the fixture while each test makes its own MediaDevices in the test body.
// Such a local is destroyed before the fixture, so the handler's captured `this` outlives it.
class MediaDevicesTest : public ::testing::Test {
protected:
    // An assertion that fails here makes GoogleTest skip the test body, so the tests can take a
    // running server for granted.
    void SetUp() override { ASSERT_TRUE(pulse.start()) << pulse.error().toStdString(); }

    // Watches `devices` for change notifications.
    void watch(MediaDevices& devices) {
        // The thread is noted here and checked by the tests at their end, because a failure inside
        // the handler would not stop the test that waits on it.
        devices.setOnDeviceChange([this] {
            ++changes;
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
        });
    }

    PulseFixture pulse;
    // Never reset within a test. A test with several steps compares against a value saved before
    // the step.
    int changes = 0;
    bool offMainThread = false;
};

TEST_F(MediaDevicesTest, ListsTheServersInputsAndOutputsWithoutMonitors) {
    MediaDevices devices;
    // No wait comes between construction and this check: the constructor itself must leave the
    // object connected and its first list ready.
    ASSERT_TRUE(devices.isRunning());
    // Monitors of the two sinks exist on the server but are not inputs; the virtual
    // microphone on spk's monitor belongs with spk.
    EXPECT_EQ(devices.enumerateDevices(), kLayoutDevices)
        << describe(devices.enumerateDevices()).toStdString();
}

TEST_F(MediaDevicesTest, StartingAnnouncesNoChange) {
    MediaDevices devices;
    watch(devices);
    // The monitor announces its initial devices once more after it started.
    spinFor(500);
    // Client code would take a count above zero for a device that came or went, though nothing on
    // the server changed.
    EXPECT_EQ(changes, 0);
}

TEST_F(MediaDevicesTest, PluggedSinkIsReportedAndListedThenGoneWhenUnplugged) {
    MediaDevices devices;
    watch(devices);

    // The returned module number is what unloads the sink again further down.
    const std::optional<int> module =
        pulse.loadNullSink(QStringLiteral("usbhead"), QStringLiteral("USBHeadset"));
    ASSERT_TRUE(module) << pulse.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return changes > 0; })) << "no change reported for a new sink";
    // One snapshot serves the next checks, so they all judge the same moment.
    std::vector<MediaDeviceInfo> listed = devices.enumerateDevices();
    const std::optional<MediaDeviceInfo> plugged = findDevice(listed, QStringLiteral("usbhead"));
    ASSERT_TRUE(plugged) << describe(listed).toStdString();
    // With no hardware named for it, the sink forms a group under its own id.
    EXPECT_EQ(*plugged, (MediaDeviceInfo{"usbhead", "usbhead", "audiooutput", "USBHeadset", false}));
    EXPECT_FALSE(findDevice(listed, QStringLiteral("usbhead.monitor"))) << "a monitor listed as an input";
    // Three layout devices and the new sink make four, so a stray extra entry fails here even if
    // its name is not the monitor's.
    EXPECT_EQ(listed.size(), kLayoutDevices.size() + 1);

    // Plugging may have raised the count by more than one. Saving it means that with, say, 2
    // notifications so far, the wait below needs a third.
    const int changesBefore = changes;
    ASSERT_TRUE(pulse.unloadModule(*module)) << pulse.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return changes > changesBefore; }))
        << "no change reported for a removed sink";
    // Read right after the notification, without a further wait: the list must already be up to
    // date when the handler runs.
    EXPECT_EQ(devices.enumerateDevices(), kLayoutDevices)
        << describe(devices.enumerateDevices()).toStdString();
    EXPECT_FALSE(offMainThread);
}

struct DefaultMove {
    const char* name;
    bool sink; // else a source
    const char* target;
    // In the order of defaultIds: the default input first, then the default output.
    QStringList expectedDefaults;
};

// GoogleTest finds this by argument lookup and shows the case by name instead of dumping its
// bytes.
void PrintTo(const DefaultMove& move, std::ostream* out) {
    *out << move.name;
}

// WithParamInterface adds the parameter alone, since MediaDevicesTest already brings in
// ::testing::Test and TestWithParam would bring it in twice.
class MediaDevicesDefaultTest : public MediaDevicesTest, public ::testing::WithParamInterface<DefaultMove> {};

TEST_P(MediaDevicesDefaultTest, MovedDefaultIsReportedAndMarked) {
    const DefaultMove& move = GetParam();
    MediaDevices devices;
    watch(devices);
    // Pins the starting point, so that the expected ids below can only come from the move.
    ASSERT_EQ(defaultIds(devices.enumerateDevices()), (QStringList{"mic", "spk"}));

    const QString target = QLatin1String(move.target);
    ASSERT_TRUE(move.sink ? pulse.setDefaultSink(target) : pulse.setDefaultSource(target))
        << pulse.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return changes > 0; })) << "no change reported for a moved default";
    EXPECT_EQ(defaultIds(devices.enumerateDevices()), move.expectedDefaults)
        << describe(devices.enumerateDevices()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Moves, MediaDevicesDefaultTest,
                         ::testing::Values(DefaultMove{"SinkToHeadset", true, "spk2", {"mic", "spk2"}},
                                           // The monitor is not listed, so no input is the default any more.
                                           DefaultMove{"SourceToMonitor", false, "spk2.monitor", {"spk"}}),
                         [](const ::testing::TestParamInfo<DefaultMove>& info) {
                             // Becomes the last part of the test's name, so case names must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(MediaDevicesTest, NoChangeArrivesAfterTheObjectIsGone) {
    // The object goes while the server's announcement is on its way, then while it
    // waits for the burst to settle.
    for (int delayMs : {0, 10, 30}) {
        SCOPED_TRACE(delayMs);
        // Held by pointer so that the test picks the moment of destruction.
        auto devices = std::make_unique<MediaDevices>();
        watch(*devices);
        const std::optional<int> module = pulse.loadNullSink(QStringLiteral("late"), QStringLiteral("Late"));
        ASSERT_TRUE(module) << pulse.error().toStdString();
        // The 30 ms round also needs the settling to take longer than that: a notification sent
        // before the reset would be counted and fail the check.
        spinFor(delayMs);
        devices.reset();
        // Frees the name "late" for the next round and gives the server one more event to announce
        // with no object left to hear it.
        ASSERT_TRUE(pulse.unloadModule(*module)) << pulse.error().toStdString();
        spinFor(300);
        // The count runs on over the three rounds, so a straggler from an earlier round is caught
        // as well.
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(MediaDevicesTest, HandlerMayDestroyTheObject) {
    auto devices = std::make_unique<MediaDevices>();
    devices->setOnDeviceChange([&] {
        ++changes;
        // This may destroy the handler while it runs, so it has to be the last statement: no
        // capture may be read after it.
        devices.reset();
    });
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("one"), QStringLiteral("One")))
        << pulse.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !devices; }));
    // A second change after the object is gone shows whether a subscription was left behind; the
    // count would then reach 2.
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("two"), QStringLiteral("Two")))
        << pulse.error().toStdString();
    spinFor(300);
    EXPECT_EQ(changes, 1);
}

TEST_F(MediaDevicesTest, NoServerMeansNoDevicesUntilOneComes) {
    // The server has to be gone before the object is made, so that its first connection attempt
    // finds nothing.
    ASSERT_TRUE(pulse.stop());
    MediaDevices devices;
    watch(devices);
    EXPECT_FALSE(devices.isRunning());
    EXPECT_TRUE(devices.enumerateDevices().empty()) << describe(devices.enumerateDevices()).toStdString();

    // The sound server starts after the program (a session's late start).
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    // It comes up before the fixture sets its defaults: the list settles on the layout.
    EXPECT_TRUE(waitUntil([&] { return changes > 0 && devices.enumerateDevices() == kLayoutDevices; }, 20000))
        << changes << " changes; " << describe(devices.enumerateDevices()).toStdString();
    EXPECT_TRUE(devices.isRunning());
}

TEST_F(MediaDevicesTest, ARestartedServerIsListedAgain) {
    MediaDevices devices;
    watch(devices);
    ASSERT_EQ(devices.enumerateDevices(), kLayoutDevices);

    ASSERT_TRUE(pulse.stop());
    ASSERT_TRUE(waitUntil([&] { return changes > 0; })) << "no change reported for a server gone";
    // The first notification after the loss must already come with an empty list, not with the old
    // devices.
    EXPECT_TRUE(devices.enumerateDevices().empty()) << describe(devices.enumerateDevices()).toStdString();
    EXPECT_FALSE(devices.isRunning());

    const int changesBefore = changes;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    // Counting from changesBefore keeps the notification of the loss from satisfying the wait. The
    // list is compared as well, because the first one after a restart may lack the final defaults.
    EXPECT_TRUE(waitUntil(
        [&] { return changes > changesBefore && devices.enumerateDevices() == kLayoutDevices; }, 20000))
        << changes - changesBefore << " changes; " << describe(devices.enumerateDevices()).toStdString();
    EXPECT_TRUE(devices.isRunning());
    EXPECT_FALSE(offMainThread);
}

// The ids choose the devices for GStreamer's pulse elements: a tone played on an
// output reaches the microphone that hears that output, and only that one.
struct Routing {
    const char* name;
    const char* output;
    bool heardOnMic; // "mic" hears what spk plays
};

void PrintTo(const Routing& routing, std::ostream* out) {
    *out << routing.name;
}

class MediaDevicesRoutingTest : public MediaDevicesTest, public ::testing::WithParamInterface<Routing> {
protected:
    // The loudest level (dBFS) pulsesrc on `input` measured over a second; nullopt
    // when the capture did not run.
    std::optional<double> loudestLevel(const QString& input) {
        ServiceProcess capture;
        // The -m option prints the level element's messages, and this log is where the readings
        // are picked up from.
        const QString log = QDir(dir.path()).filePath(QStringLiteral("capture.log"));
        // One buffer per 10 ms: a second of sound, the level of each tenth of it.
        if (!capture.start(QStringLiteral("gst-launch-1.0"),
                           {QStringLiteral("-m"), QStringLiteral("pulsesrc"),
                            QStringLiteral("device=") + input, QStringLiteral("num-buffers=100"),
                            QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
                            QStringLiteral("level"), QStringLiteral("interval=100000000"),
                            QStringLiteral("!"), QStringLiteral("fakesink"), QStringLiteral("sync=false")},
                           dir.path(), log) ||
            !capture.waitForExit(20000) || capture.exitCode() != 0) {
            // ASSERT macros need a void function, so the failure is recorded here and nullopt
            // tells the caller to stop.
            ADD_FAILURE() << "capture failed:\n" << capture.logTail().toStdString();
            return std::nullopt;
        }
        // Matches one message's array, such as "rms=(GValueArray)< -9.03, -9.03 >", and captures
        // the values between the brackets, one per channel.
        static const QRegularExpression rms(QStringLiteral("rms=\\(GValueArray\\)< ([^>]*) >"));
        std::optional<double> loudest;
        QRegularExpressionMatchIterator it = rms.globalMatch(capture.log());
        while (it.hasNext()) {
            for (const QString& value : it.next().captured(1).split(QLatin1Char(','))) {
                bool ok = false;
                const double level = value.trimmed().toDouble(&ok);
                // A NaN must not become the first value: no later level compares greater than it,
                // so it would stay as the result.
                if (ok && !std::isnan(level) && (!loudest || level > *loudest)) loudest = level;
            }
        }
        if (!loudest) ADD_FAILURE() << "no level measured:\n" << capture.logTail().toStdString();
        return loudest;
    }

    QTemporaryDir dir;
};

TEST_P(MediaDevicesRoutingTest, ToneOnListedOutputReachesTheInputThatHearsIt) {
    const Routing& routing = GetParam();
    MediaDevices devices;
    const std::vector<MediaDeviceInfo> listed = devices.enumerateDevices();
    const std::optional<MediaDeviceInfo> output = findDevice(listed, QLatin1String(routing.output));
    const std::optional<MediaDeviceInfo> input = findDevice(listed, QStringLiteral("mic"));
    ASSERT_TRUE(output && output->kind == QLatin1String("audiooutput")) << describe(listed).toStdString();
    ASSERT_TRUE(input && input->kind == QLatin1String("audioinput")) << describe(listed).toStdString();
    // gst-launch reads its arguments as one pipeline text.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    // A space or an exclamation mark in an id would split the "device=" argument into further
    // pipeline parts.
    ASSERT_TRUE(plain.match(output->deviceId).hasMatch() && plain.match(input->deviceId).hasMatch());

    ServiceProcess tone;
    ASSERT_TRUE(tone.start(QStringLiteral("gst-launch-1.0"),
                           {QStringLiteral("audiotestsrc"), QStringLiteral("is-live=true"),
                            QStringLiteral("freq=440"), QStringLiteral("volume=0.5"), QStringLiteral("!"),
                            QStringLiteral("audioconvert"), QStringLiteral("!"),
                            QStringLiteral("audioresample"), QStringLiteral("!"), QStringLiteral("pulsesink"),
                            QStringLiteral("device=") + output->deviceId},
                           dir.path(), QDir(dir.path()).filePath(QStringLiteral("tone.log"))));
    // Playing once its stream is on the output.
    ASSERT_TRUE(waitUntil([&] {
        // Only the first playback stream is looked at, so the tone has to be the only one on the
        // server.
        const auto inputs = pulse.sinkInputs();
        return inputs && !inputs->isEmpty() && inputs->first().sink == output->deviceId;
    })) << "the tone never played on "
        << routing.output << ":\n"
        << tone.logTail().toStdString();

    // Measured only once the tone is on its output; otherwise a silent result could just mean it
    // had not started. At volume 0.5 the peak is 20·log10(0.5), about -6 dBFS, and a sine's RMS
    // lies 3 dB below its peak, hence about -9.
    const std::optional<double> level = loudestLevel(input->deviceId);
    ASSERT_TRUE(level);
    // A sine at half scale is about -9 dBFS; silence is far below -60.
    if (routing.heardOnMic)
        EXPECT_GT(*level, -20.0);
    else
        EXPECT_LT(*level, -60.0);
    tone.stop();
}

INSTANTIATE_TEST_SUITE_P(Outputs, MediaDevicesRoutingTest,
                         ::testing::Values(Routing{"HeardOnItsMonitor", "spk", true},
                                           Routing{"NotHeardFromAnotherOutput", "spk2", false}),
                         [](const ::testing::TestParamInfo<Routing>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace calvoro::platform
