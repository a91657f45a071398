#pragma once

#include "app/controllers/permissions/permission_service.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

namespace calvoro {

// The contact search's state that the home screen shares with its pages (the search
// bar fills the text, the contacts, history and voicemail pages filter by it), and the
// permission questions of the screens that hold it. The screens bind their widgets to
// the signals; nothing here knows a widget.
class ContactsViewController : public QObject {
    Q_OBJECT

public:
    explicit ContactsViewController(
        PermissionHandlerService& permissions = PermissionHandlerService::instance(),
        QObject* parent = nullptr);

    PermissionHandlerService& permissions() const { return _permissions; }

    const QString& searchText() const { return _searchText; }
    void setSearchText(const QString& text);
    bool isSearchOpen() const { return _searchOpen; }
    void setSearchOpen(bool open);

    // The search bar's close action: clears the text, takes the focus away from the
    // search field and closes the bar. On a closed, empty bar nothing changes.
    void closeSearchBar();

    QList<Permission> getPermissionsByPlatform() const;
    QCoro::Task<PermissionStatus> initCameraPermissions();
    QCoro::Task<PermissionStatus> initMicrophonePermissions();

Q_SIGNALS:
    void searchTextChanged(const QString& text);
    void searchOpenChanged(bool open);
    // The search field should give up the keyboard focus.
    void searchFocusAway();

private:
    PermissionHandlerService& _permissions;
    QString _searchText;
    bool _searchOpen = false;
};

} // namespace calvoro
