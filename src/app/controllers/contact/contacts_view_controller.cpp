#include "app/controllers/contact/contacts_view_controller.h"

namespace calvoro {

ContactsViewController::ContactsViewController(PermissionHandlerService& permissions, QObject* parent)
    : QObject(parent), _permissions(permissions) {}

void ContactsViewController::setSearchText(const QString& text) {
    if (text == _searchText) return;
    _searchText = text;
    Q_EMIT searchTextChanged(_searchText);
}

void ContactsViewController::setSearchOpen(bool open) {
    if (open == _searchOpen) return;
    _searchOpen = open;
    Q_EMIT searchOpenChanged(_searchOpen);
}

void ContactsViewController::closeSearchBar() {
    setSearchText(QString());
    Q_EMIT searchFocusAway();
    setSearchOpen(false);
}

QList<Permission> ContactsViewController::getPermissionsByPlatform() const {
    return _permissions.getPermissionsListByPlatform();
}

QCoro::Task<PermissionStatus> ContactsViewController::initCameraPermissions() {
    return _permissions.requestPermissionForCameraActions();
}

QCoro::Task<PermissionStatus> ContactsViewController::initMicrophonePermissions() {
    return _permissions.requestPermissionForMircoActions();
}

} // namespace calvoro
