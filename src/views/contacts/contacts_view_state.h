#pragma once

#include "app/models/contacts/entreprise_contact.h"
#include "views/contacts/contacts_filter_proxy.h"
#include "views/contacts/contacts_list_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace calvoro {

class ContactsManager;
class ContactsViewController;
class L10n;

// The Contacts page's logic: the directory from the manager, filtered by the home
// screen's search text, its refresh, and the add and update of an entry on the
// exchange. The page shows `proxy()`; nothing here knows a widget.
class ContactsViewState final : public QObject {
    Q_OBJECT
public:
    // (number as stored, display name): places the call.
    using CallHandler = std::function<void(const QString&, const QString&)>;

    ContactsViewState(ContactsManager& contacts, ContactsViewController& search, const L10n& texts,
                      QObject* parent = nullptr);

    ContactsListModel& model() { return _model; }
    ContactsFilterProxy& proxy() { return _proxy; }
    // The whole directory as last published.
    const QList<EntrepriseContact>& allContacts() const { return _allContacts; }

    void setCallHandler(CallHandler handler) { _onCall = std::move(handler); }
    void call(const QString& number, const QString& displayName);

    // Fetches the directory (not awaited); the manager publishes the new list.
    void refreshContactList();
    bool isRefreshing() const { return _refreshing > 0; }
    // What the page says while it shows no entry: no match for the search, loading, the
    // directory not loaded, or none.
    QString emptyNote() const;
    // The card's sync button for a row of `model()`: add an entry the exchange lacks,
    // or send the changed numbers of one it holds.
    void addContact(int sourceRow);
    void updateContact(int sourceRow);

Q_SIGNALS:
    // A passing message for the snack bar.
    void message(const QString& text);
    void refreshingChanged(bool refreshing);

private:
    void _onManagerChanged();
    void _onTextChanged(const QString& text);
    int _rowOf(const QString& key) const;

    ContactsManager& _contacts;
    ContactsViewController& _search;
    const L10n& _texts;
    QList<EntrepriseContact> _allContacts;
    ContactsListModel _model;
    ContactsFilterProxy _proxy;
    CallHandler _onCall;
    int _refreshing = 0;
    bool _lastRefreshFailed = false;
};

} // namespace calvoro
