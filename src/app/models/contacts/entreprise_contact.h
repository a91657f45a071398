#pragma once

#include "app/models/api_model.h"
#include "app/utils/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace calvoro {

// One entry of the company directory, as the exchange holds it and as the "contacts"
// cache keeps it. Built with designated initialisers for the data fields; isSynced
// starts true, numbersChanged false. Search rows (ContactsManager::findContactsByInput)
// are copies that also carry the number they stand for.
struct EntrepriseContact {
    std::optional<qint64> id; // the entry's id on the exchange
    std::optional<QString> owner;
    std::optional<QString> displayName; // the name shown everywhere
    std::optional<QString> firstname;
    std::optional<QString> name; // last name
    std::optional<qint64> selected;
    std::optional<QString> email;
    std::optional<QString> adress;
    std::optional<QString> note;
    std::optional<QString> short_;             // "short": the short (internal) number
    std::optional<QString> entrepriserealname; // company name
    std::optional<QString> photourl;           // "/contact/getContactPhoto/" + this
    QStringList phones;                        // landlines, as entered on the exchange
    QStringList mobiles;
    std::optional<QString> fax;
    std::optional<QString> shortcall;
    bool isSynced = true;        // false while the exchange does not hold the entry
    bool numbersChanged = false; // a later duplicate brought other numbers
    // Search rows only; never read from nor written to JSON.
    std::optional<QString> matchedNumber;
    std::optional<QString> matchedLabel;

    // The 17 keys. "id" and "selected" integers or null, the others texts or null,
    // "phones"/"mobiles" absent or null as empty; a "displayName" absent or null is
    // built from the first name (with one blank after it) and the last name;
    // "isSynced" absent or null is true. Another kind is a JsonTypeError.
    static EntrepriseContact fromJson(const JsonReader& json);
    // The 17 keys in the writer's order, absent values as null.
    sip::Value toJson() const;
    // A copy of the data fields, displayName, isSynced and numbersChanged, without the
    // search fields.
    static EntrepriseContact fromSelf(const EntrepriseContact& contact);

    bool operator==(const EntrepriseContact&) const = default;
};

// The answer of GET "/contact/getAllContact": the entries under "contacts" (required;
// one entry that does not read fails the whole answer).
struct EntrepriseContactsGet : APIModel {
    QList<EntrepriseContact> contacts;
    static EntrepriseContactsGet fromJson(const JsonReader& json);
};

// The answer of POST "/contact/createContact": the new "id"; a text under "message"
// is required too (and not kept).
struct EntrepriseContactCreated : APIModel {
    qint64 id = 0;
    static EntrepriseContactCreated fromJson(const JsonReader& json);
    bool operator==(const EntrepriseContactCreated&) const = default;
};

// The answer of POST "/contact/updateContact": a text under "message" is required.
struct EntrepriseContactUpdated : APIModel {
    static EntrepriseContactUpdated fromJson(const JsonReader& json);
    bool operator==(const EntrepriseContactUpdated&) const = default;
};

} // namespace calvoro
