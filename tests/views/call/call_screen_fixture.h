#pragma once

#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/devices/devices_manager.h"
#include "app/models/call/call_session_fixture.h"
#include "sip/media/media_devices.h"
#include "support/fake_audio_platform.h"
#include "support/fake_peer_connection.h"
#include "support/task_probe.h"
#include "views/call/call_screen_widget.h"
#include "views/kit/action_button.h"
#include "views/kit/kit_theme.h"

#include <QApplication>
#include <QStringList>

#include <memory>
#include <vector>

namespace calvoro::testing {

inline sip::MediaDeviceInfo audioDevice(const char* kind, const char* id, const char* label,
                                        const char* bus = "") {
    sip::MediaDeviceInfo d;
    d.deviceId = QString::fromUtf8(id);
    d.kind = QLatin1String(kind);
    d.label = QString::fromUtf8(label);
    d.bus = QString::fromUtf8(bus);
    return d;
}

// The registry's call layer on the scripted facade, registered, a devices manager over
// the fake sound system, and a call screen whose host records its one callback
// (minimise); every other press reaches the scripted calls.
class CallScreenTest : public CallSessionTest {
protected:
    void SetUp() override {
        CallSessionTest::SetUp();
        setKitTimers(&clock);
        facade = &start();
        facade->reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    }
    void TearDown() override {
        // Runs what the fake clock still holds (a device switch's answer), so no
        // operation is left waiting when its devices go.
        settle();
        screen.reset();
        devices.reset();
        setKitTimers(nullptr);
        CallSessionTest::TearDown();
    }
    void withDevices(std::vector<sip::MediaDeviceInfo> list) {
        media.devices = std::move(list);
        devices = std::make_unique<DevicesManager>(DevicesPlatform{&media, &userMedia, &endpoints}, storage);
        settle();
    }
    // The directory the screen suggests from: one entry with these numbers, in the registry.
    void withDirectoryEntry(const QString& name, const QStringList& phones, const QStringList& mobiles = {}) {
        EntrepriseContact entry;
        entry.id = 7;
        entry.displayName = name;
        entry.phones = phones;
        entry.mobiles = mobiles;
        contacts = &scope.registry().put(std::make_unique<ContactsManager>(storage));
        auto setting = probe(contacts->setContacts({entry}));
        settle();
        ASSERT_TRUE(setting.done());
    }
    CallScreenWidget& makeScreen(QLocale locale = QLocale(QLocale::English)) {
        CallScreenConfig config{session->sipUAHelper(), recordingCallbacks()};
        screen = std::make_unique<CallScreenWidget>(
            std::move(config), CallScreenServices{*session, clock, devices.get(), contacts, locale});
        screen->resize(420, 720);
        screen->show();
        settle();
        return *screen;
    }
    CallScreenCallbacks recordingCallbacks() {
        CallScreenCallbacks c;
        c.onMinimize = [this](bool redirect) { record(QStringLiteral("minimize %1").arg(redirect)); };
        return c;
    }
    void record(const QString& line) { callbacks << line; }
    void settle() {
        for (int i = 0; i < 20; ++i) {
            clock.runDue();
            QApplication::processEvents();
        }
    }
    // An incoming call from Bob shown from PROGRESS on, or CONFIRMED with its timer.
    std::shared_ptr<ScriptedSipCall> incoming(const QString& id, sip::CallStateEnum upTo,
                                              const std::optional<QString>& name = QStringLiteral("Bob")) {
        auto call = ring(*facade, id, name);
        if (upTo != sip::CallStateEnum::CALL_INITIATION) facade->report(call, sip::CallStateEnum::PROGRESS);
        if (upTo == sip::CallStateEnum::CONFIRMED) facade->report(call, sip::CallStateEnum::CONFIRMED);
        settle();
        return call;
    }
    // The panel's buttons shown, by their accessible names, in order.
    QStringList shownButtons() const {
        QStringList names;
        for (ActionButton* button : screen->panelCard()->findChildren<ActionButton*>())
            if (button->isVisibleTo(screen.get()) && !button->options().number)
                names << button->options().title;
        return names;
    }

    ScriptedSipFacade* facade = nullptr;
    FakeMediaDevices media;
    sip::testing::FakeUserMedia userMedia{clock};
    FakeAudioEndpoints endpoints{clock};
    std::unique_ptr<DevicesManager> devices;
    // The directory the screen suggests from; none by default.
    ContactsManager* contacts = nullptr;
    std::unique_ptr<CallScreenWidget> screen;
    QStringList callbacks;
};

} // namespace calvoro::testing
