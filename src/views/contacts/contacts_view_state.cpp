/*
 * Stands between the contacts manager and the page: it holds the full list in _allContacts, the
 * shown entries in _model and the filter in _proxy. New lists come from the manager's signal or
 * from a refresh and go to the model at once only while the search text is empty; otherwise
 * _onTextChanged brings them in. Adding and updating a contact are asynchronous, and their replies
 * mark the entry in both lists so that the next change of text doesn't bring back the old state.
 * Each reply holds a QPointer, since this object may be gone by then.
 */
#include "views/contacts/contacts_view_state.h"

#include "app/controllers/contact/contacts_view_controller.h"
#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "base/log.h"
#include "views/contacts/contacts_suggestion_view.h"

#include <QPointer>

namespace calvoro {

ContactsViewState::ContactsViewState(ContactsManager& contacts, ContactsViewController& search,
                                     const L10n& texts, QObject* parent)
    : QObject(parent), _contacts(contacts), _search(search), _texts(texts), _proxy(_model) {
    _allContacts = _contacts.contacts();
    _model.setContacts(_allContacts);
    // The search may already hold a text when the page is built, and no signal would announce it.
    // The model is filled first so that the filter has rows to work on.
    _proxy.setFilterText(_search.searchText());
    connect(&_contacts, &ContactsManager::changed, this, &ContactsViewState::_onManagerChanged);
    connect(&_search, &ContactsViewController::searchTextChanged, this, &ContactsViewState::_onTextChanged);
}

void ContactsViewState::_onManagerChanged() {
    _allContacts = _contacts.contacts();
    // While a search text is set the shown entries stay as filtered; the new list
    // shows at the next change of the text.
    if (_search.searchText().isEmpty()) _model.setContacts(_allContacts);
}

void ContactsViewState::_onTextChanged(const QString& text) {
    // QList shares its data between copies, so the same data pointer and size mean the model
    // already has this list, found without comparing entries. Once a reply has edited either list
    // the two no longer share data, and the next change of text sets the list again.
    if (_model.contacts().constData() != _allContacts.constData() ||
        _model.contacts().size() != _allContacts.size())
        _model.setContacts(_allContacts);
    _proxy.setFilterText(text);
}

// The order decides: a search text wins even during a refresh, and loading shows only while there
// are no entries at all. A failed refresh is named only when neither applies.
QString ContactsViewState::emptyNote() const {
    if (!_search.searchText().isEmpty()) return _texts.noContactFound();
    if (isRefreshing() && _allContacts.isEmpty()) return _texts.loading();
    if (_lastRefreshFailed) return _texts.theListCouldNotBeLoaded();
    return _texts.noContacts();
}

void ContactsViewState::call(const QString& number, const QString& displayName) {
    if (_onCall) {
        _onCall(number, displayName);
        return;
    }
    Log::info(logcat::ui(), QStringLiteral("a call from the directory waits for the call screens"));
}

void ContactsViewState::refreshContactList() {
    QPointer<ContactsViewState> self(this);
    // Refreshes can overlap, so they are counted and only the first start and the last end are
    // announced: two at once take the count 0, 1, 2, 1, 0 and emit true once and false once.
    if (_refreshing++ == 0) Q_EMIT refreshingChanged(true);
    _contacts.getAllContacts(_texts.anErrorOccurredDuringContactsSync())
        .then([self](const QList<EntrepriseContact>& list) {
            if (!self) return;
            // The manager publishes the list it made; an empty answer (no token) only
            // ends the refresh.
            if (!list.isEmpty() && list.constData() != self->_allContacts.constData()) {
                self->_allContacts = list;
                if (self->_search.searchText().isEmpty()) self->_model.setContacts(list);
            }
            // Must be set before the signal below, because the page asks for emptyNote() when it
            // arrives.
            self->_lastRefreshFailed = self->_contacts.lastFetchFailed();
            if (--self->_refreshing == 0) Q_EMIT self->refreshingChanged(false);
        });
}

// Gives the first row with this key in the model, unfiltered, or -1 when the entry is no longer
// there.
int ContactsViewState::_rowOf(const QString& key) const {
    const QList<EntrepriseContact>& rows = _model.contacts();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (contactKey(rows[i]) == key) return int(i);
    return -1;
}

void ContactsViewState::addContact(int sourceRow) {
    if (sourceRow < 0 || sourceRow >= _model.rowCount()) return;
    // A copy, and a key instead of the row number: the list can be replaced before the reply
    // comes, and the row may then hold another entry or none.
    const EntrepriseContact entry = _model.contactAt(sourceRow);
    const QString key = contactKey(entry);
    QPointer<ContactsViewState> self(this);
    _contacts.addToCloud(entry, _texts.anErrorOccurredDuringContactsSync())
        .then([self, key](const std::optional<EntrepriseContactCreated>& created) {
            if (!self || !created) return;
            const int row = self->_rowOf(key);
            if (row >= 0) {
                EntrepriseContact synced = self->_model.contactAt(row);
                // The new id can change the entry's contactKey, from "@Ann" to "#42" for example,
                // so both lists are searched with the key taken before the request.
                synced.id = created->id;
                synced.isSynced = true;
                self->_model.setContact(row, synced);
            }
            for (EntrepriseContact& c : self->_allContacts)
                if (contactKey(c) == key) {
                    c.id = created->id;
                    c.isSynced = true;
                    break;
                }
            // Sent even if the entry has left both lists meanwhile, since the contact was created
            // all the same. An empty reply returns above and sends nothing.
            Q_EMIT self->message(self->_texts.contactSuccessfullySynced());
        });
}

void ContactsViewState::updateContact(int sourceRow) {
    if (sourceRow < 0 || sourceRow >= _model.rowCount()) return;
    const EntrepriseContact entry = _model.contactAt(sourceRow);
    const std::optional<qint64> id = entry.id;
    const QString key = contactKey(entry);
    QPointer<ContactsViewState> self(this);
    _contacts.updateToCloud(entry, _texts.anErrorOccurredDuringContactsSync())
        .then([self, id, key](const std::optional<EntrepriseContactUpdated>& updated) {
            if (!self || !updated) return;
            // An entry with an id is matched by that id, one without by its key. Several entries
            // can match, so both loops run to the end: if id 42 is listed twice, both lose the
            // mark.
            const auto same = [&](const EntrepriseContact& c) {
                return id ? c.id == id : contactKey(c) == key;
            };
            for (int row = 0; row < self->_model.rowCount(); ++row) {
                // Rows without the mark are skipped, so setContact emits no needless dataChanged,
                // which would also make the proxy forget which rows it kept.
                if (!same(self->_model.contactAt(row)) || !self->_model.contactAt(row).numbersChanged)
                    continue;
                EntrepriseContact cleared = self->_model.contactAt(row);
                cleared.numbersChanged = false;
                self->_model.setContact(row, cleared);
            }
            for (EntrepriseContact& c : self->_allContacts)
                if (same(c)) c.numbersChanged = false;
            Q_EMIT self->message(self->_texts.contactSuccessfullySynced());
        });
}

} // namespace calvoro
