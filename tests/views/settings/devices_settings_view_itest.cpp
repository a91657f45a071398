/*
 * Checks that the devices page lists the sound server's devices and that a choice made there
 * reaches the manager, the engine and the server's default sink. SetUp starts the server first,
 * then the device list, engine and endpoints, and puts the manager on top of them; the shell gets
 * that manager in its services before the app is built. The test waits for the manager's own first
 * choice to settle, changes the output by keyboard and follows the change down to the server and
 * back to the page.
 */
#include "views/settings/devices_settings_view.h"

#include "app/managers/devices/devices_manager.h"
#include "platform/audio_endpoints/pulse_audio_endpoints.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/webrtc_engine.h"
#include "support/pulse_fixture.h"
#include "support/settings_shell_fixture.h"
#include "views/settings/devices_settings_state.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

// The devices page over the real sound system: GStreamer's device list, the WebRTC
// engine's output and the sound server's default, against a PulseAudio of the test's
// own with two null sinks, one of them a speaker by its label, and a virtual source.
namespace calvoro {
namespace {

using testing::waitUntil;

// Device changes pass through another process and arrive late, so the waits on them are long.
constexpr int kWaitMs = 15000;

QStringList entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

class DevicesSettingsPulse : public testing::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
        // The layout has to be set before start. The virtual microphone takes its sound from the
        // monitor of the line sink.
        pulse.setLayout(
            {{QStringLiteral("spk"), QStringLiteral("Speaker")},
             {QStringLiteral("line"), QStringLiteral("LineOut")}},
            {{QStringLiteral("mic"), QStringLiteral("TestMicrophone"), QStringLiteral("line.monitor")}});
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        devices = std::make_unique<platform::MediaDevices>();
        ASSERT_TRUE(devices->isRunning());
        platform::WebRtcOptions options;
        options.loopbackIceOnly = true;
        engine = std::make_unique<platform::WebRtcEngine>(options);
        endpoints = std::make_unique<PulseAudioEndpoints>();
        manager = std::make_unique<DevicesManager>(
            DevicesPlatform{devices.get(), engine.get(), endpoints.get()}, *storage);
        // The manager picks its devices some time after it is built, so both choices are awaited.
        ASSERT_TRUE(
            waitUntil([&] { return manager->selectedInput() && manager->selectedOutput(); }, kWaitMs));
        // The first choice is also stored and passed to the sound server. Letting that finish
        // keeps it from landing after the test's own choice and undoing it.
        ASSERT_TRUE(waitUntil(
            [&] { return storage->pendingOperations() == 0 && endpoints->pendingRequests() == 0; }, kWaitMs));
        homeFactory = testing::plainHome;
        signIn();
        ShellServices s = services();
        s.devices = manager.get();
        // Kept as a member so that the services last as long as the app built on them.
        shell = std::make_unique<ShellServices>(std::move(s));
        app = new MainApp(*shell, UpdateResult{}, std::nullopt);
        host->layout()->addWidget(app);
        host->show();
        settle();
    }
    void TearDown() override {
        // The layout gave the widget to host, which deletes it, so here the pointer is just
        // cleared.
        app = nullptr;
        // Users go before what they use: the widgets, then the services that point to the manager,
        // then the manager, which works on the base fixture's storage and so must go before its
        // TearDown.
        host.reset();
        shell.reset();
        manager.reset();
        ShellFixture::TearDown();
    }
    // Asks the server itself, so the test does not rely on the manager's own account; empty when
    // pactl gives no answer.
    QString defaultSink() {
        return QString::fromUtf8(pulse.pactl({QStringLiteral("get-default-sink")}).value_or("").trimmed());
    }

    // Declared first and therefore destroyed last: the server outlives the device list, engine and
    // endpoints that talk to it.
    testing::PulseFixture pulse;
    std::unique_ptr<platform::MediaDevices> devices;
    std::unique_ptr<platform::WebRtcEngine> engine;
    std::unique_ptr<PulseAudioEndpoints> endpoints;
    std::unique_ptr<DevicesManager> manager;
    std::unique_ptr<ShellServices> shell;
};

TEST_F(DevicesSettingsPulse, TheSpeakerIsListedAndShownAndAChoiceMakesTheSinkTheDefault) {
    // With neither a stored choice nor a headset, the manager took the first output.
    ASSERT_EQ(manager->selectedOutput()->label, QStringLiteral("Speaker"));
    router().go(QStringLiteral("/home/settings/devices_settings"));
    settle();
    auto* page = qobject_cast<DevicesSettingsView*>(router().currentPage());
    ASSERT_NE(page, nullptr);
    const QStringList outputs = entries(page->outputBox());
    EXPECT_TRUE(outputs.contains(QStringLiteral("Speaker")) && outputs.contains(QStringLiteral("LineOut")))
        << outputs.join(',').toStdString();
    EXPECT_EQ(page->outputBox()->currentText(), QStringLiteral("Speaker"));
    EXPECT_TRUE(entries(page->inputBox()).contains(QStringLiteral("TestMicrophone")));
    EXPECT_EQ(page->inputBox()->currentText(), manager->selectedInput()->label);

    page->outputBox()->setFocus(Qt::TabFocusReason);
    const int line = int(outputs.indexOf(QStringLiteral("LineOut")));
    // The order of the list is not assumed: with Speaker at 0 and LineOut at 1 the key is Down,
    // the other way round it is Up.
    QTest::keyClick(page->outputBox(), line > page->outputBox()->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_TRUE(waitUntil([&] { return defaultSink() == QLatin1String("line"); }, kWaitMs))
        << defaultSink().toStdString();
    EXPECT_EQ(manager->selectedOutput()->label, QStringLiteral("LineOut"));
    // The engine goes by device id, not by label, so the id is what has to match.
    EXPECT_EQ(engine->audioOutput(), manager->selectedOutput()->deviceId);
    ASSERT_TRUE(
        waitUntil([&] { return page->outputBox()->currentText() == QLatin1String("LineOut"); }, kWaitMs));
    // Waits until the new choice is stored and applied, so that no work is pending when TearDown
    // takes the manager away.
    EXPECT_TRUE(waitUntil(
        [&] { return storage->pendingOperations() == 0 && endpoints->pendingRequests() == 0; }, kWaitMs));
}

} // namespace
} // namespace calvoro
