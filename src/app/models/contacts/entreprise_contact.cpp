/*
 * Turns directory entries and the exchange's answers about them from JSON into values, and entries
 * back into JSON. The answer that lists contacts hands each object to the entry's own reader.
 * Reading and writing are not exact mirrors: a display name built while reading goes out like any
 * other value, and the number-change flag stays out of the JSON.
 */
#include "app/models/contacts/entreprise_contact.h"

namespace calvoro {

EntrepriseContact EntrepriseContact::fromJson(const JsonReader& json) {
    EntrepriseContact c;
    c.id = json.nullableInteger(QStringLiteral("id"));
    c.owner = json.nullableText(QStringLiteral("owner"));
    c.name = json.nullableText(QStringLiteral("name"));
    c.selected = json.nullableInteger(QStringLiteral("selected"));
    c.email = json.nullableText(QStringLiteral("email"));
    c.adress = json.nullableText(QStringLiteral("adress"));
    c.note = json.nullableText(QStringLiteral("note"));
    c.short_ = json.nullableText(QStringLiteral("short"));
    c.firstname = json.nullableText(QStringLiteral("firstname"));
    c.displayName = json.nullableText(QStringLiteral("displayName"));
    c.entrepriserealname = json.nullableText(QStringLiteral("entrepriserealname"));
    c.photourl = json.nullableText(QStringLiteral("photourl"));
    // Null and absent both become an empty list here, so the difference is lost from this point
    // on.
    c.phones = json.nullableTextList(QStringLiteral("phones")).value_or(QStringList());
    c.mobiles = json.nullableTextList(QStringLiteral("mobiles")).value_or(QStringList());
    c.fax = json.nullableText(QStringLiteral("fax"));
    c.shortcall = json.nullableText(QStringLiteral("shortcall"));
    c.isSynced = json.nullableBoolean(QStringLiteral("isSynced")).value_or(true);
    // Runs after both names are read, since it joins them: "Ann" and "Lee" give "Ann Lee", "Lee"
    // alone gives "Lee", "Ann" alone gives "Ann " with the blank kept, and neither gives an empty
    // text. displayName therefore holds a value on return.
    if (!c.displayName)
        c.displayName =
            (c.firstname ? *c.firstname + QLatin1Char(' ') : QString()) + c.name.value_or(QString());
    return c;
}

sip::Value EntrepriseContact::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("id"), id)
        .add(QStringLiteral("owner"), owner)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("firstname"), firstname)
        .add(QStringLiteral("displayName"), displayName)
        .add(QStringLiteral("selected"), selected)
        .add(QStringLiteral("email"), email)
        .add(QStringLiteral("adress"), adress)
        .add(QStringLiteral("note"), note)
        .add(QStringLiteral("short"), short_)
        .add(QStringLiteral("entrepriserealname"), entrepriserealname)
        .add(QStringLiteral("photourl"), photourl)
        .add(QStringLiteral("phones"), phones)
        .add(QStringLiteral("mobiles"), mobiles)
        .add(QStringLiteral("fax"), fax)
        .add(QStringLiteral("shortcall"), shortcall)
        .add(QStringLiteral("isSynced"), sip::Value(isSynced))
        .value();
}

// Copies everything and then clears the search fields, so a data field added later is carried over
// without a change here.
EntrepriseContact EntrepriseContact::fromSelf(const EntrepriseContact& contact) {
    EntrepriseContact copy = contact;
    copy.matchedNumber.reset();
    copy.matchedLabel.reset();
    return copy;
}

EntrepriseContactsGet EntrepriseContactsGet::fromJson(const JsonReader& json) {
    EntrepriseContactsGet answer;
    for (const JsonReader& entry : json.objects(QStringLiteral("contacts")))
        answer.contacts.append(EntrepriseContact::fromJson(entry));
    return answer;
}

EntrepriseContactCreated EntrepriseContactCreated::fromJson(const JsonReader& json) {
    EntrepriseContactCreated answer;
    answer.id = json.integer(QStringLiteral("id"));
    // Called for its check alone: a missing or mistyped message throws, even though the id was
    // already read.
    json.text(QStringLiteral("message"));
    return answer;
}

EntrepriseContactUpdated EntrepriseContactUpdated::fromJson(const JsonReader& json) {
    json.text(QStringLiteral("message"));
    return {};
}

} // namespace calvoro
