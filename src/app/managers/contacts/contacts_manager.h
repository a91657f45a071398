#pragma once

#include "app/managers/contacts/contacts_search_index.h"
#include "app/models/contacts/entreprise_contact.h"

#include <QChar>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace calvoro {

class SecureStorageManager;

// The company directory: fetched from the exchange, duplicates folded, sorted by
// display name, kept here for the screens and under "contacts" in secure storage as
// the fallback of a failed fetch; new and changed entries go back to the exchange.
// One instance lives in the service registry; watchers hear changed().
//
// The look-ups (getExactContactFromInput, findContactsByInput) always search the
// list of the registry's instance, whichever instance they are called on (this one's
// when none is registered).
class ContactsManager : public QObject {
    Q_OBJECT

public:
    // `storage` outlives the manager. The cache is not read here: the list stays
    // empty until the first getAllContacts.
    explicit ContactsManager(SecureStorageManager& storage, QObject* parent = nullptr);

    const QList<EntrepriseContact>& contacts() const { return _contacts; }

    // Fetches, folds and sorts the directory, makes it the list (setContacts, not
    // awaited) and gives it. Without a token (stored session, else the registered
    // one) nothing is sent or changed and the list is empty. A failed fetch (the REST
    // client shows `errorMessage`) or an answer that does not read gives the stored
    // list instead, which is stored again. Never fails.
    QCoro::Task<QList<EntrepriseContact>> getAllContacts(std::optional<QString> errorMessage = std::nullopt);
    // Whether the last getAllContacts came back without the exchange's directory (no
    // token, a failed or unreadable answer): a list shown empty then says so.
    bool lastFetchFailed() const { return _lastFetchFailed; }
    // Makes `list` the list (and what the search looks at), writes it under
    // "contacts", then notifies.
    QCoro::Task<> setContacts(QList<EntrepriseContact> list);
    // The list stored under "contacts"; empty when absent. A stored value that does
    // not read as an array of entries throws JsonTypeError.
    QCoro::Task<QList<EntrepriseContact>> getLocalStorageContacts();

    // Every "+33" becomes "0" and every blank goes: the one normalisation of numbers
    // wherever they are compared.
    static QString formatNumber(const QString& number);

    // Creates the entry on the exchange; the registry's first entry of that display
    // name takes the answer's id and isSynced, and the list is stored (not awaited).
    // None without a token or on any failure (the list then stays as it was).
    QCoro::Task<std::optional<EntrepriseContactCreated>>
    addToCloud(EntrepriseContact contact, std::optional<QString> errorMessage = std::nullopt);
    // Updates the entry on the exchange; the registry's first entry with that id
    // clears numbersChanged, and the list is stored (not awaited). None without a
    // token or on any failure.
    QCoro::Task<std::optional<EntrepriseContactUpdated>>
    updateToCloud(EntrepriseContact contact, std::optional<QString> errorMessage = std::nullopt);

    // The first entry, in list order, one of whose phones, then mobiles (after
    // formatNumber), or whose short number, last name or display name (lower-cased)
    // equals `input` as given. None when no entry matches.
    std::optional<EntrepriseContact> getExactContactFromInput(const QString& input) const;
    // One row per matching number (phones, then mobiles, then the short number of
    // each entry, in list order): a number qualifies when it, the digits its entry's
    // name spells (letterToDigit) or the lower-cased name contains `input`. Each number
    // is listed once, under the first entry that has it.
    QList<EntrepriseContact> findContactsByInput(const QString& input) const;

    // Lower-case letters to digits, three to a key from "1" (a, b, c) to "9" (y, z).
    static const QMap<QChar, QString>& letterToDigit();

    // The exact look-up over a given list (the member above passes the registry's
    // list; the search runs on the index that setContacts makes of that list).
    static std::optional<EntrepriseContact> exactContactIn(const QList<EntrepriseContact>& list,
                                                           const QString& input);
    // Sorts by trimmed, lower-cased display name, by UTF-16 code units (an absent name
    // sorts as the empty text); entries of equal names keep their order.
    static void sortByDisplayName(QList<EntrepriseContact>& list);

    // The fold: each entry of `server` joins `result` unless an entry of the same
    // usable id (not none, 0 or -1), else of the same display name, is there; that kept
    // entry takes the newcomer's phones and mobiles, and numbersChanged, when their
    // numbers differ.
    static void _checkIfMustAddContactsToList(const QList<EntrepriseContact>& server,
                                              QList<EntrepriseContact>& result);
    // Four passes over the numbers of `a` (incoming) and `b` (kept), after
    // formatNumber; true when any of them finds a difference.
    static bool _hasDifferentNumbers(const EntrepriseContact& a, const EntrepriseContact& b);

Q_SIGNALS:
    void changed();

private:
    // The registry's instance, else this one.
    const ContactsManager& _searched() const;

    SecureStorageManager& _storage;
    QList<EntrepriseContact> _contacts;
    ContactsSearchIndex _searchIndex; // of _contacts
    bool _lastFetchFailed = false;
};

} // namespace calvoro
