/*
 * Builds the shell in a test window without a network and counts what it asks of the call layer.
 * `SetUp` creates storage, session and an empty host window; the test then adjusts the
 * public-style fields, may call `signIn` or `useFakeHome`, and calls `makeApp`, which gathers the
 * fields through `services` and puts a MainApp into the window. The doubles stay members of the
 * fixture, so their counters can be read while the app lives. The fake call layer's coroutines
 * never suspend on anything, so their effects are there as soon as the call returns.
 */
#pragma once

#include "app/managers/encryption/encryption_service.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "base/timer_service.h"
#include "support/fake_clock.h"
#include "support/fake_permission_platform.h"
#include "support/fake_window_host.h"
#include "support/memory_secure_store.h"
#include "support/screenshot.h"
#include "support/task_probe.h"
#include "support/wait_until.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_theme.h"
#include "views/shell/app_routes.h"
#include "views/shell/main_app.h"
#include "views/shell/shell_call_layer.h"
#include "views/shell/shell_services.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace calvoro::testing {

// A call layer that counts what the shell asks of it. Without a facade its listener
// wait calls back `noFacadeCallbacks` times (with `betweenCallbacks` in between).
class FakeCallLayer final : public ShellCallLayer {
public:
    bool hasLiveCalls() const override { return liveCalls; }
    // Without a facade this is false whatever `connected` says, so a test has two separate ways to
    // be offline.
    bool isConnected() const override { return facade && connected; }
    QCoro::Task<std::optional<SipUserProfile>> fetchSipUserProfile() override {
        ++fetches;
        co_return profile;
    }
    QCoro::Task<> startWebRTCService(std::optional<SipUserProfile> given) override {
        ++starts;
        // Each start adds one entry, so the list matches `starts`; an empty optional records a
        // start without a profile.
        startedWith.push_back(given);
        co_return;
    }
    QCoro::Task<> setupSipUAListener(std::function<void()> onNoFacade) override {
        ++listenerWaits;
        // With `noFacadeCallbacks` at 3 the order is callback, between, callback, between,
        // callback: the hook runs only from the second round on. With 0, or with a facade,
        // `onNoFacade` is not called.
        if (!facade)
            for (int i = 0; i < noFacadeCallbacks; ++i) {
                if (i > 0 && betweenCallbacks) betweenCallbacks();
                onNoFacade();
            }
        co_return;
    }

    bool liveCalls = false;
    bool facade = true;
    bool connected = true;
    int noFacadeCallbacks = 1;
    std::function<void()> betweenCallbacks;
    std::optional<SipUserProfile> profile;
    int fetches = 0;
    int starts = 0;
    int listenerWaits = 0;
    std::vector<std::optional<SipUserProfile>> startedWith;
};

// A home that starts the call service when it is built, as the real one does, so a
// rebuilt home shows as one more start.
class FakeHome final : public QWidget {
public:
    FakeHome(ShellCallLayer& calls, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("fakeHome"));
        ++built;
        // A QCoro task starts running when it is called, and the fake one finishes within the
        // call, so dropping the task at the end of the constructor loses nothing.
        QCoro::Task<> starting = calls.startWebRTCService(std::nullopt);
    }
    // Shared by all instances and kept across tests, which is why `SetUp` puts it back to 0.
    static inline int built = 0;
};

// The shell's world without a network: a registry with storage in memory and the
// session, a fake window host, the kit on a fake clock, a counting call layer, and a
// window widget (with its snack-bar host) to build the shell into.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        prepareScreenshots();
        applyApplicationTheme(*qApp);
        // Set before any widget is built, so that kit timers depend on the fake clock from the
        // start.
        setKitTimers(&clock);
        storage = std::make_unique<SecureStorageManager>(store, timers);
        scope = std::make_unique<ScopedServiceRegistry>();
        // The session works on `*storage`, so storage has to exist first. The registry takes
        // ownership and `session` stays a borrowed pointer.
        session = &scope->registry().put(std::make_unique<UserSession>(*storage));
        encryption.init(QStringLiteral("0123456789abcdefABCDEF+/"));
        host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("calvoroMainWindow"));
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SnackBarHost::install(*host);
        host->resize(500, 750);
        FakeHome::built = 0;
    }
    void TearDown() override {
        app = nullptr;
        // Widgets go first because they use the session and storage. The scope, which owns the
        // session, follows, and only then the storage that the session refers to.
        host.reset();
        scope.reset();
        storage.reset();
        setKitTimers(nullptr);
    }

    ShellServices services() {
        // Matched by position to the members of ShellServices. The shell gets the real `timers`
        // here, while the kit runs on `clock`, so advancing the fake clock does not move the
        // shell's own timers.
        ShellServices s{window,
                        timers,
                        *storage,
                        *session,
                        calls,
                        encryption,
                        QUrl(provisioningUrl),
                        QUrl(QStringLiteral("https://maker.test")),
                        locale,
                        systemLocaleName};
        s.preferencesFile = preferences.filePath(QStringLiteral("Calvoro.ini"));
        s.permissions = &permissions;
        s.permissionList = permissionList;
        // Read when `services` runs: a factory or screen state set after `makeApp` does not reach
        // that app.
        s.homeFactory = homeFactory;
        s.screenState = screenState;
        return s;
    }

    MainApp* makeApp(UpdateResult update = {}, std::optional<QUrl> startLink = std::nullopt) {
        app = new MainApp(services(), std::move(update), std::move(startLink));
        // The layout gives the app to the host window, which deletes it; `app` is only a borrowed
        // pointer.
        host->layout()->addWidget(app);
        host->show();
        // Lifts the snack bars above the app, which was added later and would otherwise lie on
        // top.
        if (SnackBarHost* bars = SnackBarHost::of(host.get())) bars->raise();
        settle();
        return app;
    }
    AppRouter& router() { return *app->router(); }
    // Ends a running transition, lets queued work run.
    void settle() {
        QCoreApplication::processEvents();
        // Ending the transition by hand spares the test from advancing the clock; the events
        // processed after it are those the ending may have queued.
        if (app && app->router()) app->router()->finishTransition();
        QCoreApplication::processEvents();
    }

    void run(QCoro::Task<>&& task) {
        auto p = probe(std::move(task));
        // A timeout fails the test but returns only from this helper, so the caller's next lines
        // still run.
        ASSERT_TRUE(waitUntil([&] { return p.done(); }));
    }
    void signIn(const QString& token = QStringLiteral("tok-1")) {
        AccountData record;
        record.tokenType = 1;
        record.token = token;
        record.refreshToken = QStringLiteral("refresh-1");
        record.domainName = QStringLiteral("pbx.test");
        // Waits until the record is stored, so an app made afterwards starts with the account in
        // place.
        run(session->setAccountData(record));
    }
    void useFakeHome() {
        // Call before `makeApp`. Each home built raises both `FakeHome::built` and `calls.starts`
        // by one, so a home rebuilt once shows as 2 in `built`.
        homeFactory = [](const ShellServices& s, QWidget* parent) -> QWidget* {
            return new FakeHome(s.callLayer, parent);
        };
    }

    sip::testing::FakeClock clock;
    QtTimerService timers;
    MemorySecureStore store;
    std::unique_ptr<SecureStorageManager> storage;
    std::unique_ptr<ScopedServiceRegistry> scope;
    UserSession* session = nullptr;
    EncryptionService encryption;
    FakeWindowHost window;
    FakeCallLayer calls;
    FakePermissionPlatform permissions;
    QList<Permission> permissionList;
    HomeFactory homeFactory;
    ScreenStateService* screenState = nullptr;
    QLocale locale = QLocale(QLocale::French, QLocale::France);
    QString systemLocaleName = QStringLiteral("fr_FR");
    QString provisioningUrl = QStringLiteral("https://prov.test");
    QTemporaryDir preferences;
    std::unique_ptr<QWidget> host;
    // Null until `makeApp`; `router` dereferences it unchecked, whereas `settle` also works
    // without an app.
    MainApp* app = nullptr;
};

} // namespace calvoro::testing
