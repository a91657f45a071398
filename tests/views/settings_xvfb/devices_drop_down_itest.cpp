/*
 * Opens the output drop-down on the devices page and checks that it stays visible while the
 * manager reloads its devices three times. Windows are real and have to be waited for, but devices
 * and clock are fakes, so a second is one advance of 1000 followed by one loadDevices() run. Two
 * counts make the result meaningful: the spy shows that the manager did notify, and refreshes()
 * shows that the page did not refill its lists.
 */
#include "app/managers/devices/devices_manager.h"
#include "support/fake_audio_platform.h"
#include "support/fake_peer_connection.h"
#include "support/settings_shell_fixture.h"
#include "support/task_probe.h"
#include "views/settings/devices_settings_state.h"
#include "views/settings/devices_settings_view.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// The devices page on a real X server: an open drop-down is a window of its own there,
// which a refill of its list would close under the user.
namespace calvoro {
namespace {

using sip::MediaDeviceInfo;

MediaDeviceInfo device(const char* kind, const char* id, const char* label) {
    MediaDeviceInfo d;
    d.deviceId = QString::fromUtf8(id);
    d.kind = QLatin1String(kind);
    d.label = QString::fromUtf8(label);
    return d;
}

class DevicesDropDown : public testing::ShellFixture {
protected:
    // host goes first because it deletes the app, which uses the services, which in turn point to
    // the manager. Another order would leave one of them with a dangling pointer.
    void TearDown() override {
        app = nullptr;
        host.reset();
        shell.reset();
        manager.reset();
        ShellFixture::TearDown();
    }
    void settleClock() {
        for (int i = 0; i < 20; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }

    testing::FakeMediaDevices media;
    sip::testing::FakeUserMedia userMedia{clock};
    testing::FakeAudioEndpoints endpoints{clock};
    std::unique_ptr<SecureStorageManager> deviceStorage;
    std::unique_ptr<DevicesManager> manager;
    std::unique_ptr<ShellServices> shell;
};

TEST_F(DevicesDropDown, AnOpenListStaysOpenThroughThreeSecondsOfNotifications) {
    media.devices = {device(sip::kAudioInputKind, "mic", "Internal Microphone"),
                     device(sip::kAudioOutputKind, "ear", "Earpiece"),
                     device(sip::kAudioOutputKind, "usb_out", "USB Headset")};
    deviceStorage = std::make_unique<SecureStorageManager>(store, clock);
    manager =
        std::make_unique<DevicesManager>(DevicesPlatform{&media, &userMedia, &endpoints}, *deviceStorage);
    settleClock();
    homeFactory = testing::plainHome;
    signIn();
    ShellServices s = services();
    s.devices = manager.get();
    shell = std::make_unique<ShellServices>(std::move(s));
    app = new MainApp(*shell, UpdateResult{}, std::nullopt);
    host->layout()->addWidget(app);
    host->show();
    // Showing a window takes a round trip to the X server, so the test waits here, and again for
    // the popup, before it relies on either being on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    router().go(QStringLiteral("/home/settings/devices_settings"));
    settle();
    auto* page = qobject_cast<DevicesSettingsView*>(router().currentPage());
    ASSERT_NE(page, nullptr);
    QComboBox* box = page->outputBox();
    box->showPopup();
    // The view sits inside the popup's container, so its window() is the separate top-level window
    // and not the page's own.
    QWidget* popup = box->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    // Read after the popup has opened, so refills made while the page was being built are left
    // out.
    const int refills = page->state().refreshes();
    // Home polls the manager once a second; every run notifies.
    QSignalSpy notices(manager.get(), &DevicesManager::changed);
    for (int second = 0; second < 3; ++second) {
        clock.advance(1000);
        auto run = testing::probe(manager->loadDevices());
        settleClock();
        ASSERT_TRUE(run.done());
        // This wait is in real time, unlike the clock above, and gives window events a chance to
        // close the popup before it is checked.
        QTest::qWait(50);
        EXPECT_TRUE(popup->isVisible()) << "after " << second + 1 << " s";
    }
    // Without this check an unchanged refill count would prove little, as it would also hold if no
    // notification had arrived.
    EXPECT_EQ(notices.count(), 3);
    EXPECT_EQ(page->state().refreshes(), refills);
    box->hidePopup();
}

} // namespace
} // namespace calvoro
