/*
 * Checks the contacts manager's list logic without a server: folding duplicates, comparing
 * numbers, sorting, formatting numbers, and the two look-ups by typed input. The static helpers
 * work on lists built here, while the look-ups run over a directory set on a registered manager
 * and are asked through a second instance. Fold and search are tested twice, by tables of named
 * cases and by random lists compared with a plain reference version. The references state the
 * expected rules, so a deliberate change of rule has to be made there too.
 */
#include "app/managers/contacts/contacts_manager.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/service_registry.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;

// Builds a contact from just the fields that folding, sorting and searching look at; the rest keep
// their defaults. Passing std::nullopt as id or name gives an absent value, which differs from id
// 0 or an empty name.
EntrepriseContact entry(std::optional<qint64> id, std::optional<QString> name, QStringList phones = {},
                        QStringList mobiles = {}, std::optional<QString> shortNumber = std::nullopt) {
    EntrepriseContact c{.id = id, .displayName = std::move(name), .short_ = std::move(shortNumber)};
    c.phones = std::move(phones);
    c.mobiles = std::move(mobiles);
    return c;
}

// --- The fold ---

struct FoldCase {
    const char* name;
    // The order matters: the first entry of an id or name is the one kept, and later ones can only
    // change its numbers.
    QList<EntrepriseContact> server;
    // What the result holds: name, phones, numbersChanged.
    std::vector<std::tuple<std::optional<QString>, QStringList, bool>> expected;
};

// Prints the case name in failure messages in place of the struct's bytes.
void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << c.name;
}

class ContactsFoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ContactsFoldTest, KeepsTheFirstOfEachIdOrNameAndTakesDifferingNumbers) {
    // The fold works on the list it is given, adding to it and changing entries in place; here it
    // starts empty.
    QList<EntrepriseContact> result;
    ContactsManager::_checkIfMustAddContactsToList(GetParam().server, result);
    // The loop below indexes the expected rows by position in the result, so a difference in size
    // must end the test first.
    ASSERT_EQ(result.size(), qsizetype(GetParam().expected.size()));
    for (qsizetype i = 0; i < result.size(); ++i) {
        const auto& [name, phones, changed] = GetParam().expected[std::size_t(i)];
        EXPECT_EQ(result[i].displayName, name) << i;
        EXPECT_EQ(result[i].phones, phones) << i;
        EXPECT_EQ(result[i].numbersChanged, changed) << i;
    }
}

// Two rules interact here. An id other than absent, 0 or -1 is looked up first; the name is tried
// when that finds nothing. So id 8 named Marc folds into id 7 by name, and "+33 107" formats to
// 0107, which is no change. In the precedence case the third entry has id 2 and the name A: the id
// wins, so B takes 0103 and A keeps 0101.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactsFoldTest,
    ::testing::Values(
        FoldCase{"SameIdSameNameOtherPhones",
                 {entry(5, u"A"_s, {u"0101"_s}, {u"0601"_s}), entry(5, u"A"_s, {u"0102"_s}, {u"0602"_s})},
                 {{u"A"_s, {u"0102"_s}, true}}},
        FoldCase{"SameIdOtherNameStillFolds",
                 {entry(5, u"A"_s, {u"0101"_s}), entry(5, u"Z"_s, {u"0101"_s})},
                 {{u"A"_s, {u"0101"_s}, false}}},
        FoldCase{"IdZeroDifferentNamesKeptApart",
                 {entry(0, u"A"_s, {u"0101"_s}), entry(0, u"B"_s, {u"0102"_s})},
                 {{u"A"_s, {u"0101"_s}, false}, {u"B"_s, {u"0102"_s}, false}}},
        FoldCase{"IdMinusOneDifferentNamesKeptApart",
                 {entry(-1, u"A"_s, {u"0101"_s}), entry(-1, u"B"_s, {u"0102"_s})},
                 {{u"A"_s, {u"0101"_s}, false}, {u"B"_s, {u"0102"_s}, false}}},
        FoldCase{"NoIdDifferentNamesKeptApart",
                 {entry(std::nullopt, u"A"_s, {u"0101"_s}), entry(std::nullopt, u"B"_s, {u"0102"_s})},
                 {{u"A"_s, {u"0101"_s}, false}, {u"B"_s, {u"0102"_s}, false}}},
        FoldCase{"IdZeroEqualNamesFold",
                 {entry(0, u"A"_s, {u"0101"_s}), entry(0, u"A"_s, {u"0102"_s})},
                 {{u"A"_s, {u"0102"_s}, true}}},
        FoldCase{"UnusableIdsOfEqualNamesFold",
                 {entry(-1, u"A"_s, {u"0101"_s}), entry(std::nullopt, u"A"_s, {u"0101"_s}),
                  entry(0, u"A"_s, {u"0101"_s})},
                 {{u"A"_s, {u"0101"_s}, false}}},
        FoldCase{"TwoAbsentNamesAreEqual",
                 {entry(0, std::nullopt, {u"0101"_s}), entry(0, std::nullopt, {u"0102"_s})},
                 {{std::nullopt, {u"0102"_s}, true}}},
        FoldCase{"DifferentIdsOneNameFold",
                 {entry(7, u"Marc"_s, {u"0107"_s}), entry(8, u"Marc"_s, {u"+33 107"_s})},
                 {{u"Marc"_s, {u"0107"_s}, false}}},
        FoldCase{
            "AnIdFoundBeforeANameTakesPrecedence",
            {entry(1, u"A"_s, {u"0101"_s}), entry(2, u"B"_s, {u"0102"_s}), entry(2, u"A"_s, {u"0103"_s})},
            {{u"A"_s, {u"0101"_s}, false}, {u"B"_s, {u"0103"_s}, true}}},
        FoldCase{
            "EntriesWithoutNumbersNeverDiffer", {entry(3, u"N"_s), entry(3, u"N"_s)}, {{u"N"_s, {}, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fold's indexes against the plain reading: scan the result from the front for
// the first usable id, else the first equal name, on lists with many collisions.
void referenceFold(const QList<EntrepriseContact>& server, QList<EntrepriseContact>& result) {
    for (const EntrepriseContact& incoming : server) {
        // An absent id, 0 and -1 identify nobody, so entries that carry them can meet only by
        // name.
        const bool usable = incoming.id && *incoming.id != 0 && *incoming.id != -1;
        auto kept = result.end();
        // kept stays at end() until a search succeeds, so end() means "not found" for both
        // searches.
        if (usable)
            kept = std::find_if(result.begin(), result.end(),
                                [&](const auto& e) { return e.id == incoming.id; });
        // Also reached by a usable id that no kept entry has, which is why different ids with one
        // name fold.
        if (kept == result.end())
            kept = std::find_if(result.begin(), result.end(),
                                [&](const auto& e) { return e.displayName == incoming.displayName; });
        if (kept == result.end()) {
            // The new entry can be matched by the rest of the same incoming list. Appending may
            // invalidate iterators, so kept is looked up afresh for each entry.
            result.append(incoming);
        } else if (ContactsManager::_hasDifferentNumbers(incoming, *kept)) {
            // Both number lists are replaced whole even if only one differs, while id, name and
            // the other fields stay those of the first entry. The flag is set here and never
            // cleared, so a later copy with equal numbers leaves it set.
            kept->phones = incoming.phones;
            kept->mobiles = incoming.mobiles;
            kept->numbersChanged = true;
        }
    }
}

TEST(ContactsFold, MatchesAScanFromTheFrontOnCollidingLists) {
    // The fixed seed lets a failing round be run again with the same random sequence.
    std::mt19937 random(7);
    // The pools are small so that twelve entries collide often by id and by name. Three of the
    // eight ids are unusable, which sends many entries to the name search.
    const std::vector<std::optional<qint64>> ids = {std::nullopt, 0, -1, 1, 2, 3, 4, 5};
    const std::vector<std::optional<QString>> names = {std::nullopt, u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s};
    // "+33 101" formats to 0101, so some entries differ in spelling without differing in number.
    const QStringList numbers = {u"0101"_s, u"+33 101"_s, u"0102"_s, u"0601"_s};
    for (int round = 0; round < 200; ++round) {
        QList<EntrepriseContact> server;
        for (int i = 0; i < 12; ++i) {
            QStringList phones, mobiles;
            // The count is drawn once, when the loop starts: zero to two phones here, zero or one
            // mobile below.
            for (int n = int(random() % 3); n > 0; --n)
                phones.append(numbers[random() % numbers.size()]);
            for (int n = int(random() % 2); n > 0; --n)
                mobiles.append(numbers[random() % numbers.size()]);
            server.append(entry(ids[random() % ids.size()], names[random() % names.size()], phones, mobiles));
        }
        // Half the rounds start from a result that already holds entries.
        QList<EntrepriseContact> seed;
        // The first three entries are taken unfolded, so the seed may itself hold equal ids or
        // names, and the same entries arrive again from the server. Any index over an existing
        // result must therefore prefer its earliest entry.
        if (round % 2) seed = server.mid(0, 3);
        QList<EntrepriseContact> expected = seed;
        QList<EntrepriseContact> actual = seed;
        referenceFold(server, expected);
        ContactsManager::_checkIfMustAddContactsToList(server, actual);
        ASSERT_EQ(actual, expected) << "round " << round;
    }
}

// The two contacts have distinct roles: incoming is passed first and kept second, the order in
// which the fold compares them.
struct NumbersCase {
    const char* name;
    EntrepriseContact incoming;
    EntrepriseContact kept;
    bool different;
};

void PrintTo(const NumbersCase& c, std::ostream* os) {
    *os << c.name;
}

// Calls the comparison alone, so a wrong answer here is told apart from a wrong choice of entry in
// the fold.
class ContactsNumbersTest : public ::testing::TestWithParam<NumbersCase> {};

TEST_P(ContactsNumbersTest, FourPassesDecide) {
    EXPECT_EQ(ContactsManager::_hasDifferentNumbers(GetParam().incoming, GetParam().kept),
              GetParam().different);
}

// Numbers are compared after formatting: "+33 1 40" and "0140" are the same. The last case
// contrasts with the mobile ones: an incoming phone found among the kept phones does not end the
// search, so 0141 after the known 0140 is noticed. A number that is gone counts as a difference
// just as a new one does.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactsNumbersTest,
    ::testing::Values(
        NumbersCase{"NoNumbers", entry(1, u"A"_s), entry(1, u"A"_s), false},
        NumbersCase{"SameNumbersOtherSpelling", entry(1, u"A"_s, {u"+33 1 40"_s}, {u"06 12"_s}),
                    entry(1, u"A"_s, {u"0140"_s}, {u"0612"_s}), false},
        // Pass 2 meets the incoming first phone among the kept mobiles and ends there,
        // so the new 0199 goes unnoticed while the other passes find nothing either.
        NumbersCase{"FirstPhoneAmongKeptMobilesEndsPassTwo", entry(1, u"A"_s, {u"0611"_s, u"0199"_s}),
                    entry(1, u"A"_s, {}, {u"0611"_s}), false},
        // The same, but pass 1 finds the kept phone missing: the other passes decide.
        NumbersCase{"OtherPassesStillDecide", entry(1, u"A"_s, {u"0611"_s, u"0199"_s}),
                    entry(1, u"A"_s, {u"0140"_s}, {u"0611"_s}), true},
        NumbersCase{"AKeptPhoneMissing", entry(1, u"A"_s), entry(1, u"A"_s, {u"0140"_s}), true},
        NumbersCase{"ANewMobile", entry(1, u"A"_s, {}, {u"0699"_s}), entry(1, u"A"_s, {}, {u"0611"_s}), true},
        NumbersCase{"AnAddedPhoneAfterAKnownOne", entry(1, u"A"_s, {u"0140"_s, u"0141"_s}),
                    entry(1, u"A"_s, {u"0140"_s}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The sort ---

TEST(ContactsSort, IgnoresCaseAndSurroundingBlanksAndKeepsEqualNamesInOrder) {
    // Ids 2 and 7 both sort as "alice", one with spaces and one with a tab around it, and ids 1
    // and 4 both as "bob". Each pair must come out in its input order, so the sort has to be
    // stable.
    QList<EntrepriseContact> list = {entry(1, u"Bob"_s),    entry(2, u"  alice "_s), entry(3, u"Émile"_s),
                                     entry(4, u"bob"_s),    entry(5, std::nullopt),  entry(6, u"Zoé"_s),
                                     entry(7, u"\talice"_s)};
    ContactsManager::sortByDisplayName(list);
    // The ids are compared because the names alone would not show clearly which of two equal
    // entries came first.
    std::vector<qint64> ids;
    for (const auto& c : list)
        ids.push_back(*c.id);
    // An absent name sorts as the empty text; "É" (U+00C9, lower-cased U+00E9) comes
    // after every ASCII letter by code units.
    EXPECT_EQ(ids, (std::vector<qint64>{5, 2, 7, 1, 4, 6, 3}));
}

TEST(ContactsFormatNumber, ReplacesEveryPlus33AndRemovesBlanks) {
    EXPECT_EQ(ContactsManager::formatNumber(u"+33 1 23"_s), u"0123"_s);
    // Without a plus sign there is nothing to replace, so 00 33 only loses its blanks.
    EXPECT_EQ(ContactsManager::formatNumber(u"00 33 1"_s), u"00331"_s);
    EXPECT_EQ(ContactsManager::formatNumber(u"+33 6 12 34 56 78"_s), u"0612345678"_s);
    // The replacement is not tied to the start of the text: 1, then 0 for +33, then 2 gives 102.
    EXPECT_EQ(ContactsManager::formatNumber(u"1+332"_s), u"102"_s);
    // Only the space character is removed; a tab stays.
    EXPECT_EQ(ContactsManager::formatNumber(u"01\t23"_s), u"01\t23"_s);
}

TEST(ContactsLetterToDigit, ThreeLettersToAKeyFromOne) {
    const auto& table = ContactsManager::letterToDigit();
    EXPECT_EQ(table.size(), 26);
    // The position plus one is the digit, so a, b and c give 1 and y and z give 9. The usual
    // telephone keypad has abc on 2, so a standard table cannot stand in for this one.
    const char* keys[] = {"abc", "def", "ghi", "jkl", "mno", "pqr", "stu", "vwx", "yz"};
    for (int digit = 0; digit < 9; ++digit)
        for (const char* l = keys[digit]; *l; ++l)
            EXPECT_EQ(table.value(QChar(*l)), QString::number(digit + 1)) << *l;
    // Characters missing from the table add nothing when a name is spelled in digits. Capitals are
    // missing too, so a name must be lower-cased before it is looked up.
    EXPECT_FALSE(table.contains(QChar(u'é')));
    EXPECT_FALSE(table.contains(QChar(u'A')));
    EXPECT_FALSE(table.contains(QChar(u'1')));
}

// --- The look-ups, over the registry's directory ---

class ContactsSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& manager = scope.registry().put(std::make_unique<ContactsManager>(storage));
        // The entries are chosen to interact: Hélène's short number and Marc's first phone both
        // equal Jean's phone once formatted, Sans Numéro has no number and so can give no row, and
        // Zoé's short number is present but empty. Changing one entry can alter the expected rows
        // of several cases.
        QList<EntrepriseContact> directory = {
            entry(1, u"Jean Dupont"_s, {u"+33 1 40 00 00 01"_s}, {u"06 00 00 00 01"_s}, u"101"_s),
            entry(2, u"Hélène"_s, {u"0140000002"_s}, {}, u"0140000001"_s),
            entry(3, u"Marc"_s, {u"0140000001"_s, u"0788888888"_s}, {}),
            entry(4, u"Sans Numéro"_s),
            entry(5, u"Zoé"_s, {}, {u"0699999999"_s}, u""_s),
            entry(6, u"Lily"_s, {u"0155555555"_s}),
            entry(7, u"Kiki"_s, {u"0144444444"_s}),
        };
        // The returned task is held in a variable while runDue lets its storage work proceed.
        auto set = manager.setContacts(directory);
        clock.runDue();
        manager_ = &manager;
    }

    // Reduces each row to "name=number" in the order found, so a table case checks the order of
    // rows as well as their content.
    QStringList numbers(const QString& input) const {
        QStringList out;
        // Called on another instance: the registry's list is searched.
        for (const auto& row : other.findContactsByInput(input))
            out.append(*row.displayName + QLatin1Char('=') + *row.matchedNumber);
        return out;
    }

    testing::MemorySecureStore store;
    sip::testing::FakeClock clock;
    SecureStorageManager storage{store, clock};
    // Declared after storage so that the scope, and the manager put into its registry, is
    // destroyed while storage still exists.
    ScopedServiceRegistry scope;
    // Never given a list of its own, so any row it returns must come from the registered manager.
    ContactsManager other{storage};
    ContactsManager* manager_ = nullptr;
};

// The expected rows are in the form that numbers() produces and must be in the order of the
// search.
struct SearchCase {
    const char* name;
    QString input;
    QStringList rows;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class ContactsSearchTableTest : public ContactsSearchTest,
                                public ::testing::WithParamInterface<SearchCase> {};

TEST_P(ContactsSearchTableTest, OneRowPerMatchingNumber) {
    EXPECT_EQ(numbers(GetParam().input), GetParam().rows);
}

// An entry qualifies through its name, as text or as digits, or a number through its own text. A
// name match lists all the entry's numbers: 4215 spells jean and occurs in none of Jean's numbers,
// yet gives three rows. Names are lower-cased but the input is not, so "Marc" finds nothing while
// "marc" does.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactsSearchTableTest,
    ::testing::Values(
        // Every distinct number in directory order, phones before mobiles before the
        // short number; Hélène's short number is Jean's phone and gets no row, Marc's
        // shared phone stays under Jean, and an empty short number gives none.
        SearchCase{"EmptyListsEveryDistinctNumber",
                   u""_s,
                   {u"Jean Dupont=0140000001"_s, u"Jean Dupont=0600000001"_s, u"Jean Dupont=101"_s,
                    u"Hélène=0140000002"_s, u"Marc=0788888888"_s, u"Zoé=0699999999"_s, u"Lily=0155555555"_s,
                    u"Kiki=0144444444"_s}},
        SearchCase{"NameDigits",
                   u"4215"_s,
                   {u"Jean Dupont=0140000001"_s, u"Jean Dupont=0600000001"_s, u"Jean Dupont=101"_s}},
        // m, n or o in the name (Jean, Hélène, Marc, Zoé's o) or a 5 in the number
        // (Lily's); Kiki has neither.
        SearchCase{"FiveIsMNOOrTheDigit",
                   u"5"_s,
                   {u"Jean Dupont=0140000001"_s, u"Jean Dupont=0600000001"_s, u"Jean Dupont=101"_s,
                    u"Hélène=0140000002"_s, u"Marc=0788888888"_s, u"Zoé=0699999999"_s, u"Lily=0155555555"_s}},
        // The accented letters spell nothing: Hélène gives 3452. Jean does not
        // qualify, so Hélène's short number, his phone, gets its row here.
        SearchCase{"AccentsSpellNothing", u"3452"_s, {u"Hélène=0140000002"_s, u"Hélène=0140000001"_s}},
        SearchCase{"CapitalsNeverMatchNames", u"Marc"_s, {}},
        // Jean's row of the shared number does not qualify here, so Marc lists it.
        SearchCase{"LowerCaseName", u"marc"_s, {u"Marc=0140000001"_s, u"Marc=0788888888"_s}},
        SearchCase{"ANumberPart", u"0699"_s, {u"Zoé=0699999999"_s}},
        SearchCase{"TheShortNumberUnformatted", u"101"_s, {u"Jean Dupont=101"_s}},
        SearchCase{"NothingMatches", u"0000000000000"_s, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactsSearchTest, RowsAreCopiesWithTheirLabels) {
    const auto rows = other.findContactsByInput(u"101"_s);
    // Guards the rows[0] accesses below. Only Jean's short number contains 101; neither of his
    // other numbers does, and neither does his name in digits.
    ASSERT_EQ(rows.size(), 1);
    // The label of a short number carries a prefix, while that of a phone is just the formatted
    // number.
    EXPECT_EQ(rows[0].matchedLabel, u"Short : 101"_s);
    EXPECT_EQ(rows[0].id, 1);
    const auto phone = other.findContactsByInput(u"0788"_s);
    ASSERT_EQ(phone.size(), 1);
    EXPECT_EQ(phone[0].matchedLabel, u"0788888888"_s);
    // The match fields are filled in on the returned row, and the manager's own entry stays
    // without them.
    EXPECT_FALSE(manager_->contacts()[0].matchedNumber.has_value());
}

// The search as a plain reading gives it: a row made for every number, kept unless a
// row found before it has the same number.
QList<EntrepriseContact> referenceSearch(const QList<EntrepriseContact>& list, const QString& input) {
    QList<EntrepriseContact> rows;
    for (const EntrepriseContact& entry : list) {
        // An absent name is treated as empty text, which only an empty input matches, so such an
        // entry is otherwise found by its numbers.
        const QString nameText = entry.displayName ? entry.displayName->toLower() : QString();
        QString digits;
        // value() gives an empty string for a character without a key, so blanks, accents and
        // digits in a name are skipped and the letters around them become neighbours.
        for (const QChar c : nameText)
            digits += ContactsManager::letterToDigit().value(c.toLower());
        const auto offer = [&](const QString& number, const QString& label) {
            EntrepriseContact row = EntrepriseContact::fromSelf(entry);
            row.matchedNumber = number;
            row.matchedLabel = label;
            // This test must come before the one for duplicates. A row that does not qualify must
            // not claim its number: for "marc", Jean's 0140000001 is dropped here, so Marc can
            // list the same number.
            if (!number.contains(input) && !digits.contains(input) && !nameText.contains(input)) return;
            // Looks at all rows found so far, those of the same entry included, so a number
            // written in two ways under one contact gives one row.
            for (const EntrepriseContact& earlier : rows)
                if (earlier.matchedNumber == row.matchedNumber) return;
            rows.append(row);
        };
        for (const QString& phone : entry.phones)
            offer(ContactsManager::formatNumber(phone), ContactsManager::formatNumber(phone));
        for (const QString& mobile : entry.mobiles)
            offer(ContactsManager::formatNumber(mobile), ContactsManager::formatNumber(mobile));
        // The short number is neither formatted nor compared in formatted form: "+33 140" as a
        // short number is distinct from the phone 0140 and matches the input "+33".
        if (entry.short_ && !entry.short_->isEmpty()) offer(*entry.short_, u"Short : "_s + *entry.short_);
    }
    return rows;
}

// Directories where numbers are shared between entries and within one, written with
// and without "+33" and blanks, short numbers equal to other entries' numbers, names
// absent, accented or in capitals; each round's list goes through setContacts, so the
// index searched is the one the manager made of it.
TEST_F(ContactsSearchTest, MatchesAPlainReadingOnCollidingDirectories) {
    std::mt19937 random(21);
    // The first three all format to 0140, and "0655" and "+33 6 55" also coincide. "01+3340" has
    // its prefix in the middle and becomes 01040.
    const QStringList numbers = {u"0140"_s,     u"+33 140"_s, u"01 40"_s, u"0141"_s,   u"0655"_s,
                                 u"+33 6 55"_s, u"1045"_s,    u"5"_s,     u"01+3340"_s};
    const std::vector<std::optional<QString>> names = {std::nullopt,     u""_s,    u"Jean"_s,   u"jean"_s,
                                                       u"Hélène Marc"_s, u"ZOÉ"_s, u"Ana 10"_s, u"İlk"_s};
    const std::vector<std::optional<QString>> shorts = {std::nullopt, u""_s,    u"1045"_s,
                                                        u"0140"_s,    u"101"_s, u"+33 140"_s};
    const auto pick = [&](const auto& pool) { return pool[random() % pool.size()]; };
    for (int round = 0; round < 150; ++round) {
        QList<EntrepriseContact> list;
        // Gives zero to nine entries, so some rounds may search an empty directory.
        for (int i = int(random() % 10); i > 0; --i) {
            QStringList phones, mobiles;
            for (int n = int(random() % 3); n > 0; --n)
                phones.append(pick(numbers));
            for (int n = int(random() % 3); n > 0; --n)
                mobiles.append(pick(numbers));
            // Ids are drawn from 0 to 4 and repeat within a list, so the search cannot rely on an
            // id to tell entries apart.
            EntrepriseContact c = entry(qint64(random() % 5), pick(names), phones, mobiles, pick(shorts));
            // i differs for each entry of the round, so contacts with the same id and name still
            // have different emails, and a row copied from the wrong one can be told apart.
            c.email = u"e"_s + QString::number(i);
            c.numbersChanged = random() % 2;
            list.append(c);
        }
        // Replaces the whole directory, so whatever index the manager keeps must be rebuilt and
        // hold nothing from the round before.
        auto set = manager_->setContacts(list);
        clock.runDue();
        // Inputs that some text of the round contains, a few that none does, and the
        // end of one text joined to the start of the next, which only the two texts
        // laid end to end contain.
        QStringList inputs = {u""_s,     u"0"_s,    u"4"_s,   u"5"_s,     u"01"_s,  u"ean"_s,
                              u"41"_s,   u"Jean"_s, u"+33"_s, u"01 40"_s, u"é"_s,   u"i"_s,
                              u"0140"_s, u"3"_s,    u"99"_s,  u"00"_s,    u"4001"_s};
        QStringList texts;
        for (const EntrepriseContact& c : list) {
            for (const QString& number : c.phones + c.mobiles)
                texts.append(ContactsManager::formatNumber(number));
            texts.append(c.displayName.value_or(u""_s).toLower());
        }
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString& text = texts[i];
            // The check for empty text also prevents a remainder by zero. The start is always
            // below the size, so the piece has at least one character and runs to the end of the
            // text.
            if (!text.isEmpty()) inputs.append(text.mid(qsizetype(random() % text.size())));
            // An index that joins the texts without a separator would wrongly find such a piece;
            // the reference looks at each text alone.
            if (i + 1 < texts.size()) inputs.append(text.right(2) + texts[i + 1].left(2));
        }
        for (const QString& input : inputs)
            ASSERT_EQ(other.findContactsByInput(input), referenceSearch(list, input))
                << "round " << round << ", input " << input.toStdString();
    }
}

// An absent id means that no contact is expected. That is unambiguous because each entry of the
// directory has an id.
struct ExactCase {
    const char* name;
    QString input;
    std::optional<qint64> id;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

class ContactsExactTest : public ContactsSearchTest, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ContactsExactTest, TheFirstEntryThatMatches) {
    const auto found = other.getExactContactFromInput(GetParam().input);
    EXPECT_EQ(found ? found->id : std::nullopt, GetParam().id);
}

// Stored numbers are formatted before the comparison but the input is taken as typed, so
// 0140000001 finds Jean's "+33 1 40 00 00 01" while the same number with blanks or +33 finds
// nobody. Hélène and Marc hold that number too, and Jean is returned because he comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactsExactTest,
    ::testing::Values(ExactCase{"FormattedPhone", u"0140000001"_s, 1},
                      ExactCase{"FormattedMobile", u"0600000001"_s, 1},
                      ExactCase{"ANumberWithBlanksNeverMatches", u"01 40 00 00 01"_s, std::nullopt},
                      ExactCase{"PlusThirtyThreeInputNeverMatches", u"+33140000001"_s, std::nullopt},
                      ExactCase{"ShortNumber", u"101"_s, 1}, ExactCase{"LowerCasedDisplayName", u"marc"_s, 3},
                      ExactCase{"CapitalsDoNotMatch", u"Marc"_s, std::nullopt},
                      ExactCase{"Unknown", u"Inconnu"_s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// "0611" is the name of one entry and the formatted phone of the other. Position alone decides, so
// names and numbers must not be searched one after the other over the whole list.
TEST_F(ContactsSearchTest, AnEarlierEntryByNameComesBeforeALaterOneByPhone) {
    auto set = manager_->setContacts({entry(1, u"0611"_s), entry(2, u"Other"_s, {u"06 11"_s})});
    clock.runDue();
    EXPECT_EQ(other.getExactContactFromInput(u"0611"_s)->id, 1);
    // The same two entries in reverse order: the winner changes, which also shows that the earlier
    // look-up result is not carried over to the new list.
    auto swapped = manager_->setContacts({entry(2, u"Other"_s, {u"06 11"_s}), entry(1, u"0611"_s)});
    clock.runDue();
    EXPECT_EQ(other.getExactContactFromInput(u"0611"_s)->id, 2);
}

} // namespace
} // namespace calvoro
