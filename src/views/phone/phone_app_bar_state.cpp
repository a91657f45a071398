/*
 * Keeps the typed query, home's search text and the list of found contacts in step, and decides
 * when the drop-down is open. Typing stores the query, hands it to home, searches and, on the
 * Keyboard page, opens the drop-down. When the query yields no key the search falls back on the
 * dial number, so rows can be found although nothing is typed. Listeners learn of new state
 * through changed(), which carries no detail: they read everything anew. The phone tab is held by
 * a QPointer and tested before use, as it may be destroyed first.
 */
#include "views/phone/phone_app_bar_state.h"

#include "app/controllers/contact/contacts_view_controller.h"
#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/views/views_manager.h"
#include "views/contacts/contacts_suggestion_view.h"
#include "views/phone/phone_tab_controller.h"

#include <algorithm>

namespace calvoro {

PhoneAppBarState::PhoneAppBarState(ViewsManager& views, ContactsViewController& search,
                                   PhoneTabController& phoneTab, ContactsManager& contacts, const L10n& texts,
                                   QObject* parent)
    : QObject(parent), _views(views), _search(search), _phoneTab(&phoneTab), _contacts(contacts),
      _texts(texts) {
    // Leaving the Keyboard page closes the drop-down before changed() goes out, so listeners never
    // draw it open over another page.
    connect(&_views, &ViewsManager::changed, this, [this] {
        if (!onKeyboard()) _dropDownOpen = false;
        Q_EMIT changed();
    });
    connect(&_search, &ContactsViewController::searchFocusAway, this, &PhoneAppBarState::focusAway);
    // With the drop-down open an emptied search text leaves the query alone: onRowTap() empties
    // the text at that point and sets the query itself afterwards.
    connect(&_search, &ContactsViewController::searchTextChanged, this, [this](const QString& text) {
        // Emptied elsewhere (a row chosen in another list, the close action): the bar follows.
        if (text.isEmpty() && !_query.isEmpty() && !_dropDownOpen) _query.clear();
        Q_EMIT changed();
    });
}

bool PhoneAppBarState::isShown() const {
    const CustomMenuItemPtr& selected = _views.selectedItem();
    return selected && selected->icon != SVGIcon::user_circle_single;
}

bool PhoneAppBarState::showsRefresh() const {
    return _views.selectedItem() && _views.parentIndex() == 0 &&
           (_views.childIndex() == 1 || _views.childIndex() == 2);
}

bool PhoneAppBarState::showsClear() const {
    return !_search.searchText().isEmpty();
}

bool PhoneAppBarState::onKeyboard() const {
    return _views.selectedItem() && _views.parentIndex() == 0 && _views.childIndex() == 0;
}

// The fallback tests the formatted key, not the query, so a query that formats to nothing also
// gives way to the dial number. One letter is enough for the name branch: "Bob 12" is searched
// whole, as "bob 12".
QString PhoneAppBarState::searchKey() const {
    const bool name = std::any_of(_query.begin(), _query.end(), [](QChar c) { return c.isLetter(); });
    if (name) return _query.toLower();
    QString key = ContactsManager::formatNumber(_query);
    if (key.isEmpty() && _phoneTab) key = ContactsManager::formatNumber(_phoneTab->numberController().text());
    return key.toLower();
}

// Replaces the whole list, so row indexes taken before this call no longer hold.
void PhoneAppBarState::searchContactResult() {
    _suggestions = _contacts.findContactsByInput(searchKey());
    Q_EMIT changed();
}

// The query is stored first: a changed() sent while home takes the text would otherwise make the
// bar write the old query back into the field.
void PhoneAppBarState::onQueryEdited(const QString& text) {
    _query = text;
    _search.setSearchText(text);
    searchContactResult();
    if (onKeyboard()) _openDropDown();
}

// Searches again before opening, because the key may come from the dial number, and nothing here
// listens for that number's changes.
void PhoneAppBarState::onFieldPressed() {
    if (!onKeyboard()) return;
    searchContactResult();
    _openDropDown();
}

// The query and the open flag are reset before the search, so its changed() shows the final state.
// The rows need not end up empty: the dial number is now the key.
void PhoneAppBarState::onClear() {
    _search.closeSearchBar();
    _search.setSearchText(QString());
    _query.clear();
    _dropDownOpen = false;
    searchContactResult();
}

void PhoneAppBarState::onRefresh() {
    if (_phoneTab) _phoneTab->onRefreshViewByIndex(_views.childIndex());
}

void PhoneAppBarState::_openDropDown() {
    if (_dropDownOpen) return;
    _dropDownOpen = true;
    Q_EMIT changed();
}

void PhoneAppBarState::closeDropDown() {
    if (!_dropDownOpen) return;
    _dropDownOpen = false;
    Q_EMIT changed();
}

void PhoneAppBarState::onPressOutside() {
    closeDropDown();
    Q_EMIT focusAway();
}

// Follows the fallback of searchKey() but has no branch for names: a query with letters is put
// through the number formatting too.
QString PhoneAppBarState::_closingText() const {
    QString text = ContactsManager::formatNumber(_query);
    if (text.isEmpty() && _phoneTab)
        text = ContactsManager::formatNumber(_phoneTab->numberController().text());
    return text;
}

// The closing text must be read before the dial number is overwritten. With an empty query and 12
// dialled, tapping a row matched on 1234 puts 1234 in the dial field, while the bar gets the
// formatted form of 12. The row is copied because the search at the end replaces the list. A row
// without a matched number empties the dial field.
void PhoneAppBarState::onRowTap(int index) {
    if (index < 0 || index >= _suggestions.size()) return;
    const EntrepriseContact row = _suggestions.at(index);
    const QString closing = _closingText();
    if (_phoneTab) _phoneTab->numberController().setText(row.matchedNumber.value_or(QString()));
    _search.setSearchText(QString());
    _dropDownOpen = false;
    _query = closing;
    searchContactResult();
}

// The reply comes later, when the list may have been replaced or this object destroyed. So the row
// is found again by its key and matched number, not by index, and each reply tests `self` before
// touching it; putBack relies on that test. An empty reply leaves the rows as they are. A synced
// row with unchanged numbers does nothing.
void PhoneAppBarState::onRowSync(int index) {
    if (index < 0 || index >= _suggestions.size()) return;
    const EntrepriseContact row = _suggestions.at(index);
    const QString key = contactKey(row);
    const QString number = row.matchedNumber.value_or(QString());
    QPointer<PhoneAppBarState> self(this);
    const auto putBack = [self, key, number](const std::function<void(EntrepriseContact&)>& mark) {
        for (EntrepriseContact& r : self->_suggestions)
            if (contactKey(r) == key && r.matchedNumber.value_or(QString()) == number) mark(r);
    };
    if (!row.isSynced) {
        _contacts.addToCloud(row, _texts.anErrorOccurredDuringContactsSync())
            .then([self, putBack](const std::optional<EntrepriseContactCreated>& created) {
                if (!self || !created) return;
                putBack([&](EntrepriseContact& r) {
                    r.id = created->id;
                    r.isSynced = true;
                });
                Q_EMIT self->message(self->_texts.contactSuccessfullySynced());
                self->_openDropDown();
                Q_EMIT self->changed();
            });
    } else if (row.numbersChanged) {
        const std::optional<qint64> id = row.id;
        _contacts.updateToCloud(row, _texts.anErrorOccurredDuringContactsSync())
            .then([self, id](const std::optional<EntrepriseContactUpdated>& updated) {
                if (!self || !updated) return;
                // An update marks every row with this id, whatever number it was matched on.
                for (EntrepriseContact& r : self->_suggestions)
                    if (r.id == id) r.numbersChanged = false;
                Q_EMIT self->message(self->_texts.contactSuccessfullySynced());
                Q_EMIT self->changed();
            });
    }
}

} // namespace calvoro
