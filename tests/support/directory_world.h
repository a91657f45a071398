#pragma once

#include "app/controllers/contact/contacts_view_controller.h"
#include "app/controllers/permissions/permission_service.h"
#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/views/custom_menu_item.h"
#include "app/managers/views/views_manager.h"
#include "app/models/call/call_data.h"
#include "support/fake_permission_platform.h"
#include "support/task_probe.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace calvoro::testing {

// One directory entry, written the way the tests read.
struct ContactSpec {
    QString displayName;
    QStringList phones;
    QStringList mobiles;
    QString shortNumber;
    bool synced = true;
    bool numbersChanged = false;
    QString email;
    std::optional<qint64> id;
    QString photo;
};

inline EntrepriseContact makeContact(const ContactSpec& spec) {
    EntrepriseContact c;
    c.id = spec.id;
    c.displayName = spec.displayName;
    c.name = spec.displayName.section(QLatin1Char(' '), -1);
    c.firstname = spec.displayName.section(QLatin1Char(' '), 0, 0);
    c.phones = spec.phones;
    c.mobiles = spec.mobiles;
    if (!spec.shortNumber.isEmpty()) c.short_ = spec.shortNumber;
    if (!spec.email.isEmpty()) c.email = spec.email;
    if (!spec.photo.isEmpty()) c.photourl = spec.photo;
    c.isSynced = spec.synced;
    c.numbersChanged = spec.numbersChanged;
    return c;
}

// The directory's world around the dial pad and the contacts page: the manager over a
// storage the test owns, home's search text and permission questions on the fake
// permission platform, the menu, and a recording call hand-over.
class DirectoryWorld {
public:
    DirectoryWorld(SecureStorageManager& storage, const QLocale& locale = QLocale(QLocale::English))
        : texts(lookupL10n(locale)), permissionService(permissions), search(permissionService),
          contacts(storage) {
        permissions.statuses[Permission::microphone] = PermissionStatus::granted;
        permissions.statuses[Permission::camera] = PermissionStatus::granted;
        views.setMenuItemsList(buildHomeMenu(lookupL10n(QLocale(QLocale::French))));
        views.selectMenuItem(views.menuItems().front()->children.front());
    }

    void setDirectory(const QList<EntrepriseContact>& list) {
        auto p = probe(contacts.setContacts(list));
        EXPECT_TRUE(waitUntil([&] { return p.done(); }));
    }

    // The recording onCall: every record handed over, in order.
    std::function<QCoro::Task<>(CallDataPtr)> recorder() {
        return [this](CallDataPtr data) -> QCoro::Task<> {
            calls.push_back(data);
            co_return;
        };
    }

    const L10n& texts;
    FakePermissionPlatform permissions;
    PermissionHandlerService permissionService;
    ContactsViewController search;
    ContactsManager contacts;
    ViewsManager views;
    std::vector<CallDataPtr> calls;
};

} // namespace calvoro::testing
