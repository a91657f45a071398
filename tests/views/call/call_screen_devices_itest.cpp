// The call screen's device menu and Bluetooth button over the real devices: the
// devices manager on GStreamer's device list, the WebRTC engine and the sound
// server's outputs, against a PulseAudio of the test's own with three null sinks
// (one on the "bluetooth" bus) and a virtual microphone.
#include "views/call/call_screen_fixture.h"

#include "platform/audio_endpoints/pulse_audio_endpoints.h"
#include "platform/webrtc/media_devices.h"
#include "platform/webrtc/webrtc_engine.h"
#include "support/clock_waits.h"
#include "support/pulse_fixture.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;

constexpr int kWaitMs = 15000;

class CallScreenPulseTest : public testing::CallScreenTest {
protected:
    void SetUp() override {
        CallScreenTest::SetUp();
        pulse.setLayout(
            {{QStringLiteral("headset"), QStringLiteral("Headset_USB")},
             {QStringLiteral("speaker"), QStringLiteral("Speaker")},
             {QStringLiteral("buds"), QStringLiteral("Bluetooth_Buds"), QStringLiteral("bluetooth")}},
            {{QStringLiteral("mic"), QStringLiteral("Desk_Mic"), QStringLiteral("headset.monitor")}});
        ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
        platformDevices = std::make_unique<platform::MediaDevices>();
        platform::WebRtcOptions options;
        options.loopbackIceOnly = true;
        engine = std::make_unique<platform::WebRtcEngine>(options);
        outputs = std::make_unique<PulseAudioEndpoints>();
        devices = std::make_unique<DevicesManager>(
            DevicesPlatform{platformDevices.get(), engine.get(), outputs.get()}, storage);
        ASSERT_TRUE(pump([&] { return devices->selectedInput() && devices->selectedOutput(); }))
            << pulse.logTail().toStdString();
    }
    void TearDown() override {
        CallScreenTest::TearDown();
        outputs.reset();
        engine.reset();
        platformDevices.reset();
    }
    bool pump(const std::function<bool()>& predicate) {
        return testing::waitUntilOnClock(clock, predicate, 0, kWaitMs);
    }
    QAction* entry(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    QStringList texts(QMenu* menu) {
        QStringList names;
        for (QAction* a : menu->actions())
            names << a->text();
        return names;
    }
    bool selected(const char* id) {
        return pump([&] {
            return devices->selectedOutput() && devices->selectedOutput()->deviceId == QLatin1String(id) &&
                   engine->audioOutput() == QLatin1String(id);
        });
    }

    testing::PulseFixture pulse;
    std::unique_ptr<platform::MediaDevices> platformDevices;
    std::unique_ptr<platform::WebRtcEngine> engine;
    std::unique_ptr<PulseAudioEndpoints> outputs;
};

TEST_F(CallScreenPulseTest, TheMenuChoosesAmongTheSoundServersDevicesAndABluetoothOutputMovesToAnother) {
    CallScreenWidget& view = makeScreen();
    incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED);
    ASSERT_TRUE(view.deviceMenuButton()->isVisible());
    view.deviceMenu()->popup(QPoint(0, 0));
    settle();
    const QList<QAction*> entries = view.deviceMenu()->actions();
    ASSERT_EQ(entries.size(), 2);
    QMenu* outputMenu = entries[1]->menu();
    ASSERT_TRUE(outputMenu);
    EXPECT_TRUE(entries[0]->menu() && texts(entries[0]->menu()).contains(QStringLiteral("Desk_Mic")))
        << texts(entries[0]->menu()).join(u'|').toStdString();

    // The speaker: the choice reaches the manager and the sound server, the menu
    // closes, and the speaker is on.
    const QStringList names = texts(outputMenu);
    ASSERT_TRUE(names.contains(QStringLiteral("Headset_USB")) &&
                names.contains(QStringLiteral("Bluetooth_Buds")))
        << names.join(u'|').toStdString();
    ASSERT_EQ(names.size(), 3) << names.join(u'|').toStdString();
    QAction* speaker = nullptr;
    for (QAction* a : outputMenu->actions())
        if (a->text() != QLatin1String("Headset_USB") && a->text() != QLatin1String("Bluetooth_Buds"))
            speaker = a;
    ASSERT_TRUE(speaker);
    speaker->trigger();
    EXPECT_TRUE(selected("speaker")) << pulse.logTail().toStdString();
    EXPECT_TRUE(pump([&] { return !view.deviceMenu()->isVisible(); }));
    EXPECT_TRUE(pump([&] { return view.state().speakerOn(); }));

    // The buds on the bluetooth bus: the panel's Bluetooth button shows their label,
    // and a press moves to the output that is neither Bluetooth nor the speaker.
    view.deviceMenu()->popup(QPoint(0, 0));
    settle();
    entry(view.deviceMenu()->actions()[1]->menu(), QStringLiteral("Bluetooth_Buds"))->trigger();
    ASSERT_TRUE(selected("buds")) << pulse.logTail().toStdString();
    EXPECT_TRUE(pump([&] { return !view.state().speakerOn(); }));
    ActionButton* bluetooth = view.button(CallButton::bluetooth);
    ASSERT_TRUE(pump([&] { return bluetooth->isVisibleTo(&view); }));
    EXPECT_EQ(bluetooth->options().title, QStringLiteral("Bluetooth_Buds"));
    bluetooth->click();
    EXPECT_TRUE(selected("headset")) << pulse.logTail().toStdString();
    EXPECT_TRUE(pump([&] { return !bluetooth->isVisibleTo(&view); }));
}

} // namespace
} // namespace calvoro
