/*
 * Moves the company directory between the exchange, secure storage and memory. A fetch checks the
 * token, folds duplicates, sorts, and ends in setContacts, which also takes the stored list when
 * the fetch fails. setContacts replaces the list, the search index and the stored copy together,
 * so a change of the list that bypassed it would leave searches answering from old entries.
 * Sending an entry changes the list only after the exchange answered, and then on the registry's
 * instance, the same one that the look-ups read.
 */
#include "app/managers/contacts/contacts_manager.h"

#include "app/api/api_caller.h"
#include "app/controllers/session_token.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/managers/stored_list.h"
#include "app/service_registry.h"
#include "base/log.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace calvoro {

namespace {

const QString kGetAllRoute = QStringLiteral("/contact/getAllContact");
const QString kCreateRoute = QStringLiteral("/contact/createContact");
const QString kUpdateRoute = QStringLiteral("/contact/updateContact");

QStringList formatted(const QStringList& numbers) {
    QStringList out;
    out.reserve(numbers.size());
    for (const QString& number : numbers)
        out.append(ContactsManager::formatNumber(number));
    return out;
}

// One pass of the comparison: each number of `x` is looked up in the other contact's
// lists of the other kind (found: no difference, the pass ends) and of the same kind
// (empty or not found: a difference, the pass ends).
bool passFindsDifference(const QStringList& x, const QStringList& same, const QStringList& other) {
    // With x = [01, 02], same = [01] and other = [], 01 lets the loop go on and 02 gives true. The
    // other kind is tested first, so a number that only moved from phones to mobiles is no
    // difference.
    for (const QString& number : x) {
        if (other.contains(number)) return false;
        if (same.isEmpty() || !same.contains(number)) return true;
    }
    return false;
}

bool lowerEquals(const std::optional<QString>& text, const QString& input) {
    return text && text->toLower() == input;
}

} // namespace

ContactsManager::ContactsManager(SecureStorageManager& storage, QObject* parent)
    : QObject(parent), _storage(storage) {}

const QMap<QChar, QString>& ContactsManager::letterToDigit() {
    static const QMap<QChar, QString> table = [] {
        QMap<QChar, QString> t;
        for (char16_t letter = u'a'; letter <= u'z'; ++letter)
            t.insert(QChar(letter), ContactsSearchIndex::spelledDigits(QString(QChar(letter))));
        return t;
    }();
    return table;
}

QString ContactsManager::formatNumber(const QString& number) {
    QString out = number;
    // "+33 6 12 34" becomes "0 6 12 34", then "061234", the same text as the number written the
    // national way.
    out.replace(QStringLiteral("+33"), QStringLiteral("0"));
    out.remove(QLatin1Char(' '));
    return out;
}

QCoro::Task<QList<EntrepriseContact>> ContactsManager::getAllContacts(std::optional<QString> errorMessage) {
    QPointer<ContactsManager> self(this);
    auto checked = hasSessionToken(TokenSources::StoredThenRegistered);
    if (!co_await std::move(checked)) {
        if (self) self->_lastFetchFailed = true;
        co_return QList<EntrepriseContact>();
    }
    QList<EntrepriseContact> result;
    // Kept apart from `result`, since an exchange with no contacts answers with an empty list, and
    // that must not bring the stored one back.
    bool fetched = false;
    try {
        auto answer = APICaller<EntrepriseContactsGet>(kGetAllRoute, std::move(errorMessage))
                          .executeGet(&EntrepriseContactsGet::fromJson);
        const EntrepriseContactsGet got = co_await std::move(answer);
        // `result` starts empty, so this folds the answer's duplicates among themselves. The call
        // is static and touches no member, so it can come before the test of `self`.
        _checkIfMustAddContactsToList(got.contacts, result);
        fetched = true;
    } catch (const std::exception& error) {
        Log::error(
            logcat::api(),
            QStringLiteral("the directory could not be fetched: %1").arg(QString::fromUtf8(error.what())));
    }
    if (!self) co_return result;
    _lastFetchFailed = !fetched;
    if (!fetched) {
        result.clear();
        try {
            auto stored = getLocalStorageContacts();
            result.append(co_await std::move(stored));
        } catch (const JsonTypeError& error) {
            // An unreadable cache is no directory at all; the next write replaces it.
            Log::error(logcat::api(),
                       QStringLiteral("the stored directory does not read: %1").arg(error.message()));
        }
        if (!self) co_return result;
    }
    sortByDisplayName(result);
    // setContacts is no coroutine itself: the list and the index are new when it returns, and only
    // the write and its notification are left running. contacts() therefore already gives this
    // result when the caller resumes.
    self->setContacts(result);
    co_return result;
}

QCoro::Task<> ContactsManager::setContacts(QList<EntrepriseContact> list) {
    _contacts = std::move(list);
    _searchIndex = ContactsSearchIndex(_contacts);
    return writeThenNotify(QPointer<ContactsManager>(this), _storage, storage_keys::kContacts,
                           recordsText(_contacts));
}

QCoro::Task<QList<EntrepriseContact>> ContactsManager::getLocalStorageContacts() {
    SecureStorageManager& storage = _storage;
    auto read = storage.read(storage_keys::kContacts);
    const std::optional<QString> text = co_await std::move(read);
    QList<EntrepriseContact> list;
    if (!text) co_return list;
    for (const JsonReader& entry : JsonReader::listFromText(text->toUtf8()))
        list.append(EntrepriseContact::fromJson(entry));
    co_return list;
}

namespace {

// Sends one entry to the exchange; once it answered, `stamp` marks the entry in the
// registry's list (this manager's when none is registered), which is then stored and
// published when `stamp` found it.
template <class Answer>
QCoro::Task<std::optional<Answer>>
sendEntry(QPointer<ContactsManager> self, QString route, EntrepriseContact contact,
          std::optional<QString> errorMessage,
          std::function<bool(QList<EntrepriseContact>&, const Answer&)> stamp) {
    // The parameters are values, not references, because they must live in the coroutine across
    // the waits, after the caller's own variables are gone.
    auto checked = hasSessionToken(TokenSources::StoredThenRegistered);
    if (!co_await std::move(checked)) co_return std::nullopt;
    std::optional<Answer> answer;
    try {
        auto sent = APICaller<Answer>(route, std::move(errorMessage))
                        .executePost(&Answer::fromJson, contact.toJson());
        answer = co_await std::move(sent);
    } catch (const std::exception& error) {
        Log::error(logcat::api(),
                   QStringLiteral("%1 failed: %2").arg(route, QString::fromUtf8(error.what())));
        co_return std::nullopt;
    }
    // Looked up after the answer, not before the request: the copy below then holds what changed
    // meanwhile, and with no wait between copying and setContacts, no other coroutine of this
    // thread can change the list in between.
    ContactsManager* registered = ServiceRegistry::instance().find<ContactsManager>();
    if (!registered) registered = self.data();
    if (registered) {
        QList<EntrepriseContact> list = registered->contacts();
        if (stamp(list, *answer)) registered->setContacts(std::move(list));
    }
    // Given even when no entry was stamped: a value means that the exchange answered, not that the
    // list changed.
    co_return answer;
}

} // namespace

QCoro::Task<std::optional<EntrepriseContactCreated>>
ContactsManager::addToCloud(EntrepriseContact contact, std::optional<QString> errorMessage) {
    // Taken before `contact` is moved away, and captured by value, since the lambda may run after
    // this function has returned.
    const std::optional<QString> name = contact.displayName;
    return sendEntry<EntrepriseContactCreated>(
        QPointer<ContactsManager>(this), kCreateRoute, std::move(contact), std::move(errorMessage),
        [name](QList<EntrepriseContact>& list, const EntrepriseContactCreated& created) {
            const auto it = std::find_if(list.begin(), list.end(), [&](const EntrepriseContact& entry) {
                return entry.displayName == name;
            });
            if (it == list.end()) return false;
            it->id = created.id;
            it->isSynced = true;
            return true;
        });
}

QCoro::Task<std::optional<EntrepriseContactUpdated>>
ContactsManager::updateToCloud(EntrepriseContact contact, std::optional<QString> errorMessage) {
    const std::optional<qint64> id = contact.id;
    return sendEntry<EntrepriseContactUpdated>(
        QPointer<ContactsManager>(this), kUpdateRoute, std::move(contact), std::move(errorMessage),
        [id](QList<EntrepriseContact>& list, const EntrepriseContactUpdated&) {
            const auto it = std::find_if(list.begin(), list.end(),
                                         [&](const EntrepriseContact& entry) { return entry.id == id; });
            if (it == list.end()) return false;
            // Set by the fold when the numbers differed. Only this flag changes: the fields of the
            // contact that was sent are not copied into the list.
            it->numbersChanged = false;
            return true;
        });
}

const ContactsManager& ContactsManager::_searched() const {
    const ContactsManager* registered = ServiceRegistry::instance().find<ContactsManager>();
    return registered ? *registered : *this;
}

std::optional<EntrepriseContact> ContactsManager::getExactContactFromInput(const QString& input) const {
    return exactContactIn(_searched()._contacts, input);
}

QList<EntrepriseContact> ContactsManager::findContactsByInput(const QString& input) const {
    return _searched()._searchIndex.search(input);
}

std::optional<EntrepriseContact> ContactsManager::exactContactIn(const QList<EntrepriseContact>& list,
                                                                 const QString& input) {
    // `input` is compared as given: a stored "+33 6 12" is read as "0612", so the input "0612"
    // finds it and "+33612" does not.
    const auto anyFormattedEquals = [&](const QStringList& numbers) {
        return std::any_of(numbers.begin(), numbers.end(),
                           [&](const QString& number) { return formatNumber(number) == input; });
    };
    // List order outranks the kind of match: an earlier entry that matches by name wins over a
    // later one that matches by phone.
    for (const EntrepriseContact& entry : list) {
        if (anyFormattedEquals(entry.phones) || anyFormattedEquals(entry.mobiles) ||
            lowerEquals(entry.short_, input) || lowerEquals(entry.name, input) ||
            lowerEquals(entry.displayName, input))
            return entry;
    }
    return std::nullopt;
}

void ContactsManager::sortByDisplayName(QList<EntrepriseContact>& list) {
    // Each key is made once rather than in every comparison. " Bob", "alice" and an absent name
    // give "bob", "alice" and "", so the unnamed entry comes first, then alice, then Bob.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(std::size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        keys.emplace_back(list[i].displayName.value_or(QString()).trimmed().toLower(), i);
    // QString's operator< compares UTF-16 code units.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<EntrepriseContact> sorted;
    sorted.reserve(list.size());
    for (const auto& key : keys)
        sorted.append(std::move(list[key.second]));
    list = std::move(sorted);
}

// Starting from an empty `result`, the entries (5, Ann), (5, Anna) and (0, Ann) leave one: the
// second is found by its id, the third by its name because 0 is not usable. The kept entry stays
// (5, Ann).
void ContactsManager::_checkIfMustAddContactsToList(const QList<EntrepriseContact>& server,
                                                    QList<EntrepriseContact>& result) {
    // The first entry of each id and of each display name, by position in `result`.
    // The fold never changes a kept entry's id or name, so each look-up finds what a
    // scan from the front would, without the scan.
    QHash<qint64, qsizetype> byId;
    QHash<QString, qsizetype> byName;
    qsizetype unnamed = -1; // two absent names count as equal
    // Ids 0 and -1 are recorded as well but never looked up, since `usableId` guards the look-up.
    // Positions are stored, not references, because append can move the entries.
    const auto index = [&](qsizetype at) {
        const EntrepriseContact& entry = result[at];
        if (entry.id && !byId.contains(*entry.id)) byId.insert(*entry.id, at);
        if (!entry.displayName) {
            if (unnamed < 0) unnamed = at;
        } else if (!byName.contains(*entry.displayName)) {
            byName.insert(*entry.displayName, at);
        }
    };
    for (qsizetype at = 0; at < result.size(); ++at)
        index(at);
    for (const EntrepriseContact& incoming : server) {
        const bool usableId = incoming.id && *incoming.id != 0 && *incoming.id != -1;
        qsizetype kept = usableId ? byId.value(*incoming.id, -1) : -1;
        // An id that is not found falls back to the name too, so (7, Ann) folds into (5, Ann),
        // which keeps 5.
        if (kept < 0) kept = incoming.displayName ? byName.value(*incoming.displayName, -1) : unnamed;
        if (kept < 0) {
            result.append(incoming);
            index(result.size() - 1);
            continue;
        }
        EntrepriseContact& entry = result[kept];
        if (_hasDifferentNumbers(incoming, entry)) {
            entry.phones = incoming.phones;
            entry.mobiles = incoming.mobiles;
            entry.numbersChanged = true;
        }
    }
}

bool ContactsManager::_hasDifferentNumbers(const EntrepriseContact& a, const EntrepriseContact& b) {
    const QStringList aPhones = formatted(a.phones);
    const QStringList aMobiles = formatted(a.mobiles);
    const QStringList bPhones = formatted(b.phones);
    const QStringList bMobiles = formatted(b.mobiles);
    // Both directions are needed because a pass only looks for the numbers of its first list. With
    // phones [01] in `a` and [01, 02] in `b`, and no mobiles, pass1 does not find 02 and gives
    // true, while pass2 finds 01 and gives false.
    const bool pass1 = passFindsDifference(bPhones, aPhones, aMobiles);
    const bool pass2 = passFindsDifference(aPhones, bPhones, bMobiles);
    const bool pass3 = passFindsDifference(bMobiles, aMobiles, aPhones);
    const bool pass4 = passFindsDifference(aMobiles, bMobiles, bPhones);
    return pass1 || pass2 || pass3 || pass4;
}

} // namespace calvoro
