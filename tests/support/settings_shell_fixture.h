/*
 * Opens a settings page inside the real MainApp and router while the REST side, the call layer,
 * the permissions and the clock are doubles. `SetUp` prepares storage, contacts and a signed-in
 * session, and `open` then builds window, services and app, goes to the location and returns the
 * page. Fields that `services` reads, such as `locale` and `permissionList`, must therefore be set
 * before `open`. Teardown runs from the widgets back to the base fixture.
 */
#pragma once

#include "app/managers/contacts/contacts_manager.h"
#include "support/fake_clock.h"
#include "support/fake_window_host.h"
#include "support/rest_fixture.h"
#include "support/screenshot.h"
#include "support/shell_fixture.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_theme.h"
#include "views/shell/main_app.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

namespace calvoro::testing {

// A plain widget standing for home, so that the settings pages lie on a home page
// that needs nothing.
inline QWidget* plainHome(const ShellServices&, QWidget* parent) {
    auto* home = new QWidget(parent);
    home->setObjectName(QStringLiteral("plainHome"));
    return home;
}

// The settings pages in the shell's router over the REST doubles, signed in, with the
// screens' timers on a fake clock and a directory in the registry.
class SettingsRestFixture : public RestFixture {
protected:
    void SetUp() override {
        // Comes first because the storage and the registry scope used below are set up by the
        // base.
        RestFixture::SetUp();
        prepareScreenshots();
        applyApplicationTheme(*qApp);
        setKitTimers(&clock);
        encryption.init(QStringLiteral("0123456789abcdefABCDEF+/"));
        // The registry owns the manager; `contacts` only borrows it.
        contacts = &scope->registry().put(std::make_unique<ContactsManager>(*storage));
        signIn();
    }
    void TearDown() override {
        app = nullptr;
        // The host owns the MainApp, so the widgets go before the ShellServices they were built
        // from, and before the kit loses its clock.
        host.reset();
        shell.reset();
        setKitTimers(nullptr);
        RestFixture::TearDown();
    }

    ShellServices services() {
        // The initialisers are matched by position, so they must follow the member order of
        // ShellServices. The fake clock takes the timer place, so those timers move only when the
        // test advances it.
        ShellServices s{window,
                        clock,
                        *storage,
                        *session,
                        calls,
                        encryption,
                        QUrl(provisioning->baseUrl()),
                        QUrl(QStringLiteral("https://maker.test")),
                        locale,
                        QStringLiteral("fr_FR")};
        s.preferencesFile = preferences.filePath(QStringLiteral("Calvoro.ini"));
        s.permissions = &permissions;
        s.permissionList = permissionList;
        s.contacts = contacts;
        s.homeFactory = plainHome;
        return s;
    }
    // The window at `width` by `height` with the router at `location`; the page there.
    template <class Page> Page* open(const QString& location, int width = 500, int height = 750) {
        // On a second `open` this deletes the earlier window with its app, while the ShellServices
        // it was built from is still alive; that one is replaced further down.
        host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("calvoroMainWindow"));
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SnackBarHost::install(*host);
        host->resize(width, height);
        shell = std::make_unique<ShellServices>(services());
        app = new MainApp(*shell, UpdateResult{}, std::nullopt);
        layout->addWidget(app);
        host->show();
        QApplication::setActiveWindow(host.get());
        // The app was added after the snack-bar host and would cover it.
        if (SnackBarHost* bars = SnackBarHost::of(host.get())) bars->raise();
        router().go(location);
        settle();
        // Null when the router ended on a page of another type, so a test should check the result
        // before using it.
        return qobject_cast<Page*>(router().currentPage());
    }
    AppRouter& router() { return *app->router(); }
    void settle() {
        QCoreApplication::processEvents();
        // The first pass lets queued navigation begin, this ends its transition without waiting
        // for time to pass, and the second pass runs what that queued.
        if (app && app->router()) app->router()->finishTransition();
        QCoreApplication::processEvents();
    }
    QString snackText() {
        SnackBarHost* bars = SnackBarHost::of(host.get());
        return bars && bars->isShowing() ? bars->text() : QString();
    }

    sip::testing::FakeClock clock;
    EncryptionService encryption;
    FakeWindowHost window;
    FakeCallLayer calls;
    FakePermissionPlatform permissions;
    QList<Permission> permissionList;
    QLocale locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
    QTemporaryDir preferences;
    ContactsManager* contacts = nullptr;
    std::unique_ptr<ShellServices> shell;
    std::unique_ptr<QWidget> host;
    MainApp* app = nullptr;
};

} // namespace calvoro::testing
