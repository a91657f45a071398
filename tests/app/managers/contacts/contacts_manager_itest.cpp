/*
 * Drives the contacts manager through its fetch, create and update calls against a REST double and
 * an in-memory store. Three places hold the outcome: the manager's own list, the text under the
 * contacts key in the store, and the snack bars recorded by the UI double. Tests set up the
 * server's answers on the exchange, run a task to its end, and compare these places. Storage work
 * may still be pending when a task returns, so tests call settle before they read the store for a
 * result that such work could change.
 */
#include "app/managers/contacts/contacts_manager.h"

#include "app/managers/storage/storage_keys.h"
#include "support/rest_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;
using testing::ExchangeDouble;
using testing::RestFixture;
using testing::waitUntil;

// Passed to the manager as the caller's own text, so a test can tell it from an error text that
// the server sends.
const QString kError = u"An error occurred during contacts sync"_s;

// Goes through the contact's own toJson, so comparing with it shows which list was stored, not
// whether the format is right. The literal text in the first fetch test pins the format.
QString storedText(const QList<EntrepriseContact>& list) {
    sip::ValueList values;
    for (const auto& c : list)
        values.push_back(c.toJson());
    return QString::fromUtf8(toJsonText(sip::Value(std::move(values))));
}

class ContactsManagerTest : public RestFixture {
protected:
    // The base set-up runs first because the scope and storage used here belong to the base
    // fixture. The registry takes ownership of the manager, and the raw pointer only refers to it.
    void SetUp() override {
        RestFixture::SetUp();
        manager = &scope->registry().put(std::make_unique<ContactsManager>(*storage));
    }
    // Waits until every storage operation called so far has completed.
    void settle() {
        // ASSERT_TRUE needs a function returning void, and on a timeout it leaves only this
        // helper: the failure is recorded and the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return storage->pendingOperations() == 0; }));
    }

    ContactsManager* manager = nullptr;
};

TEST_F(ContactsManagerTest, AFetchFoldsSortsStoresAndNotifies) {
    exchange->contacts = ExchangeDouble::fixtureArray(u"directory_duplicates.json"_s);
    // The indexes used below depend on this fixture: of its ten entries three fold into others,
    // leaving seven.
    ASSERT_EQ(exchange->contacts.size(), 10);
    signIn();
    QSignalSpy changed(manager, &ContactsManager::changed);
    const QList<EntrepriseContact> result = run(manager->getAllContacts(kError));

    QStringList names;
    for (const auto& c : result)
        names.append(*c.displayName);
    // The order ignores case, as by code units "Bob" would come before "alice". It also ignores
    // outer blanks: "  léa Roux " sorts under l but keeps its blanks in the result.
    EXPECT_EQ(names, (QStringList{u"alice"_s, u"Bob"_s, u"Hélène Blanc"_s, u"Jean Dupont"_s, u"  léa Roux "_s,
                                  u"Marc Petit"_s, u"Numéro Sans"_s}));
    // The two copies of id 5: the first kept, with the second's numbers.
    const EntrepriseContact& jean = result[3];
    EXPECT_EQ(jean.note, u"first copy"_s);
    EXPECT_EQ(jean.phones, QStringList{u"01 99 99 99 05"_s});
    EXPECT_TRUE(jean.numbersChanged);
    // Ids 7 and 8 of one name with one number in two spellings: one entry, unchanged.
    EXPECT_EQ(result[5].id, 7);
    EXPECT_FALSE(result[5].numbersChanged);
    // Ids 0 and -1 named alice fold; the second's other phone is taken.
    EXPECT_EQ(result[0].id, 0);
    EXPECT_EQ(result[0].phones, QStringList{u"0140000022"_s});
    // The entry without id, name or numbers is built and kept.
    EXPECT_FALSE(result[6].id.has_value());
    EXPECT_TRUE(result[6].phones.isEmpty());
    EXPECT_TRUE(result[6].isSynced);

    EXPECT_EQ(manager->contacts(), result);
    // The stored text is compared only once the notification has come, as the test relies on the
    // write being done by then.
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), storedText(result));
    const auto sent = exchange->requestsTo(u"/contact/getAllContact"_s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_TRUE(ui.snackBars.isEmpty());

    // After a restart the stored list reads back, in the writer's key order; whether
    // a duplicate brought numbers is not kept.
    ContactsManager restarted(*storage);
    EXPECT_TRUE(restarted.contacts().isEmpty());
    // The flag is not part of the stored text, so result[3], where it is set, would otherwise
    // differ from what is read back.
    QList<EntrepriseContact> unflagged = result;
    for (auto& c : unflagged)
        c.numbersChanged = false;
    EXPECT_EQ(run(restarted.getLocalStorageContacts()), unflagged);
    const QJsonObject first = QJsonDocument::fromJson(store.entries.value(storage_keys::kContacts).toUtf8())
                                  .array()
                                  .at(0)
                                  .toObject();
    // QJsonObject keeps its keys sorted, so it can give their number but not the order written.
    // The literal text below shows all 17 in that order.
    EXPECT_EQ(first.keys().size(), 17);
    EXPECT_TRUE(
        store.entries.value(storage_keys::kContacts)
            .startsWith(uR"([{"id":0,"owner":"claire","name":null,"firstname":null,"displayName":"alice",)"
                        uR"("selected":null,"email":null,"adress":null,"note":null,"short":null,)"
                        uR"("entrepriserealname":null,"photourl":null,"phones":["0140000022"],"mobiles":[],)"
                        uR"("fax":null,"shortcall":null,"isSynced":true},)"_s));
}

// There is no signIn here, which is what leaves the manager without a token. The list is set first
// so that an unwanted change to it would show.
TEST_F(ContactsManagerTest, WithoutATokenNothingIsSentAndNothingChanges) {
    run(manager->setContacts({EntrepriseContact{.id = 1, .displayName = u"Kept"_s}}));
    const QString stored = store.entries.value(storage_keys::kContacts);
    // Marks the end of the store's call log after the set-up write. Calls logged from here on may
    // be reads but not writes.
    const int calls = int(store.calls.size());
    EXPECT_TRUE(run(manager->getAllContacts(kError)).isEmpty());
    EXPECT_EQ(run(manager->addToCloud(EntrepriseContact{.displayName = u"Kept"_s})), std::nullopt);
    EXPECT_EQ(run(manager->updateToCloud(EntrepriseContact{.id = 1})), std::nullopt);
    settle();
    EXPECT_TRUE(exchange->requests().empty());
    ASSERT_EQ(manager->contacts().size(), 1);
    EXPECT_EQ(manager->contacts()[0].displayName, u"Kept"_s);
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), stored);
    for (qsizetype i = calls; i < store.calls.size(); ++i)
        EXPECT_FALSE(store.calls[i].startsWith(u"write"_s)) << store.calls[i].toStdString();
}

TEST_F(ContactsManagerTest, ARefusedFetchShowsTheCallersTextAndUsesTheStoredList) {
    signIn();
    // Deliberately out of order and put straight into the store: the fallback has to read it, sort
    // it to alice, Bob, and write it back.
    const QList<EntrepriseContact> cached = {EntrepriseContact{.id = 2, .displayName = u"Bob"_s},
                                             EntrepriseContact{.id = 1, .displayName = u"alice"_s}};
    store.entries.insert(storage_keys::kContacts, storedText(cached));
    exchange->failNext(u"/contact/getAllContact"_s,
                       ExchangeDouble::Answer::json(500, QByteArray(R"({"error":"server text"})")));
    const QList<EntrepriseContact> result = run(manager->getAllContacts(kError));
    EXPECT_EQ(ui.snackBars, QStringList{kError});
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].displayName, u"alice"_s);
    EXPECT_EQ(manager->contacts(), result);
    settle();
    // Shows that the sorted fallback list was written again, not just kept in memory.
    EXPECT_EQ(store.calls.last(), u"write contacts"_s);
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), storedText(result));
}

TEST_F(ContactsManagerTest, AnAnswerThatDoesNotReadUsesTheStoredListWithoutASnackBar) {
    signIn();
    store.entries.insert(storage_keys::kContacts,
                         storedText({EntrepriseContact{.displayName = u"Cached"_s}}));
    // Each answer has status 200 but does not read: no contacts key, an id given as text, a phone
    // given as a number. A missing key therefore does not count as an empty directory, which would
    // have replaced the cached entry.
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"contacts":[{"id":"seven"}]})"),
                                   QByteArray(R"({"contacts":[{"phones":[1]}]})")}) {
        exchange->failNext(u"/contact/getAllContact"_s, ExchangeDouble::Answer::json(200, body));
        const auto result = run(manager->getAllContacts(kError));
        ASSERT_EQ(result.size(), 1) << body.toStdString();
        EXPECT_EQ(result[0].displayName, u"Cached"_s);
    }
    EXPECT_TRUE(ui.snackBars.isEmpty());
}

TEST_F(ContactsManagerTest, AFailedFetchWithNothingStoredStoresAnEmptyList) {
    signIn();
    // With the exchange stopped the request itself fails, instead of being answered with an error
    // status.
    exchange->stop();
    EXPECT_TRUE(run(manager->getAllContacts(kError)).isEmpty());
    settle();
    // The empty list is written as an array, so the key exists afterwards although nothing was
    // stored before.
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), u"[]"_s);
}

TEST_F(ContactsManagerTest, AnUnreadableStoredListCountsAsNoneAndIsReplaced) {
    signIn();
    store.entries.insert(storage_keys::kContacts, u"{\"not\":\"an array\"}"_s);
    // A direct read passes the type error on to its caller. The fetch below meets the same stored
    // text and carries on with an empty list.
    EXPECT_THROW(run(manager->getLocalStorageContacts()), JsonTypeError);
    exchange->failNext(u"/contact/getAllContact"_s, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    EXPECT_TRUE(run(manager->getAllContacts(kError)).isEmpty());
    settle();
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), u"[]"_s);
}

TEST_F(ContactsManagerTest, AddingStampsTheFirstEntryOfThatNameAndStoresTheList) {
    signIn();
    const EntrepriseContact fresh{.displayName = u"Neuf"_s, .firstname = u"Neuf"_s};
    EntrepriseContact unsynced = fresh;
    unsynced.isSynced = false;
    unsynced.phones = {u"0199"_s};
    // Two identical entries follow another one, which shows that setContacts neither folds nor
    // sorts, and lets the test see which copy is stamped.
    run(manager->setContacts({EntrepriseContact{.id = 3, .displayName = u"Autre"_s}, unsynced, unsynced}));
    const auto created = run(manager->addToCloud(unsynced, kError));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->id, 1000);
    const auto sent = exchange->requestsTo(u"/contact/createContact"_s);
    ASSERT_EQ(sent.size(), 1u);
    // The body is the entry as the caller passed it, still unsynced and without an id. The stamp
    // comes from the answer.
    EXPECT_EQ(sent[0].body, toJsonText(unsynced.toJson()));
    const auto& list = manager->contacts();
    EXPECT_EQ(list[1].id, 1000);
    EXPECT_TRUE(list[1].isSynced);
    EXPECT_FALSE(list[2].id.has_value());
    EXPECT_FALSE(list[2].isSynced);
    settle();
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), storedText(list));
}

// The entry with id 1 stands second in the list, so clearing by position instead of by id would
// reset the wrong flag. As the flag is not stored, only the list in memory can show the change.
TEST_F(ContactsManagerTest, UpdatingClearsNumbersChangedOnTheEntryWithThatId) {
    signIn();
    EntrepriseContact changed{.id = 1, .displayName = u"Anne Martin"_s};
    changed.numbersChanged = true;
    changed.phones = {u"0140000003"_s};
    EntrepriseContact other{.id = 2, .displayName = u"Bernard"_s};
    other.numbersChanged = true;
    run(manager->setContacts({other, changed}));
    ASSERT_TRUE(run(manager->updateToCloud(changed, kError)).has_value());
    EXPECT_EQ(exchange->contacts.at(0).toObject().value(u"phones"_s).toArray().at(0).toString(),
              u"0140000003"_s);
    EXPECT_TRUE(manager->contacts()[0].numbersChanged);
    EXPECT_FALSE(manager->contacts()[1].numbersChanged);
    settle();
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), storedText(manager->contacts()));
}

// One answer with status 200 that must be turned down. The create flag selects both the route and
// the manager call, and name becomes the test's suffix, so it must be unique and made of letters,
// digits or underscores.
struct BadAnswerCase {
    const char* name;
    bool create;
    QByteArray body;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const BadAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class ContactsBadAnswerTest : public ContactsManagerTest,
                              public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(ContactsBadAnswerTest, GivesNoneAndLeavesTheListAndItsCopy) {
    signIn();
    EntrepriseContact entry{.id = 1, .displayName = u"Anne Martin"_s};
    // Both flags are set against what a successful call leaves behind, so a stamp made in spite of
    // the bad answer would show in the list.
    entry.numbersChanged = true;
    entry.isSynced = false;
    run(manager->setContacts({entry}));
    const QString stored = store.entries.value(storage_keys::kContacts);
    const QString route = GetParam().create ? u"/contact/createContact"_s : u"/contact/updateContact"_s;
    // failNext also serves answers with status 200; here it replaces the double's normal reply, so
    // the body alone decides.
    exchange->failNext(route, ExchangeDouble::Answer::json(200, GetParam().body));
    if (GetParam().create)
        EXPECT_EQ(run(manager->addToCloud(entry, kError)), std::nullopt);
    else
        EXPECT_EQ(run(manager->updateToCloud(entry, kError)), std::nullopt);
    settle();
    // Exactly one request shows that the call was really sent and was not repeated after the bad
    // answer.
    EXPECT_EQ(exchange->countOf(route), 1);
    EXPECT_EQ(manager->contacts(), QList<EntrepriseContact>{entry});
    EXPECT_EQ(store.entries.value(storage_keys::kContacts), stored);
}

// A create answer needs both a message and a numeric id: leaving out either, or giving "1001" as
// text, yields none. An update answer needs its message, and an empty body is turned down as well.
INSTANTIATE_TEST_SUITE_P(
    Answers, ContactsBadAnswerTest,
    ::testing::Values(BadAnswerCase{"CreatedWithoutId", true, R"({"message":"Contact created"})"},
                      BadAnswerCase{"CreatedWithoutMessage", true, R"({"id":1001})"},
                      BadAnswerCase{"CreatedWithATextId", true, R"({"id":"1001","message":"ok"})"},
                      BadAnswerCase{"UpdatedWithoutMessage", false, R"({})"},
                      BadAnswerCase{"UpdatedEmpty", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactsManagerTest, ARefusedCreateShowsTheCallersText) {
    signIn();
    exchange->failNext(u"/contact/createContact"_s, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    EXPECT_EQ(run(manager->addToCloud(EntrepriseContact{.displayName = u"X"_s}, u"Sync failed"_s)),
              std::nullopt);
    EXPECT_EQ(ui.snackBars, QStringList{u"Sync failed"_s});
}

} // namespace
} // namespace calvoro
