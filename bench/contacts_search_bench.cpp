// The dial pad's search runs over the whole directory on every key: this measures
// findContactsByInput over 10,000 generated entries of three numbers each, for the
// inputs a user types, on the search index the manager keeps of its list, and the
// index's making, paid once per new list; then the fetch's fold and sort of the same
// directory read from its JSON answer. A reference run de-duplicates the rows by
// scanning them, as a plain reading of the search would, to show what the slots save.
#include "app/managers/contacts/contacts_manager.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <random>
#include <string>

namespace {

using calvoro::ContactsManager;
using calvoro::ContactsSearchIndex;
using calvoro::EntrepriseContact;

constexpr int kContacts = 10000;

const char* const kFirst[] = {"Jean",   "Anne",  "Marc",   "Hélène", "Paul",   "Claire", "Louis",   "Sophie",
                              "Pierre", "Julie", "Michel", "Léa",    "Thomas", "Emma",   "Nicolas", "Chloé"};
const char* const kLast[] = {"Martin",  "Bernard", "Dubois", "Thomas", "Robert", "Richard",
                             "Petit",   "Durand",  "Leroy",  "Moreau", "Simon",  "Laurent",
                             "Lefèvre", "Michel",  "Garcia", "David"};

QString number(std::mt19937& random, const char* prefix) {
    QString n = QString::fromLatin1(prefix);
    for (int pair = 0; pair < 4; ++pair)
        n += QStringLiteral(" %1").arg(int(random() % 100), 2, 10, QLatin1Char('0'));
    return n;
}

// Deterministic: the same directory on every run. Two phones and a mobile each, some
// written with "+33", and a short number on one entry in four.
const QList<EntrepriseContact>& directory() {
    static const QList<EntrepriseContact> list = [] {
        std::mt19937 random(20261216);
        QList<EntrepriseContact> out;
        out.reserve(kContacts);
        for (int i = 0; i < kContacts; ++i) {
            EntrepriseContact c;
            c.id = i + 1;
            c.firstname = QString::fromUtf8(kFirst[random() % std::size(kFirst)]);
            c.name = QString::fromUtf8(kLast[random() % std::size(kLast)]) + QString::number(i);
            c.displayName = *c.firstname + QLatin1Char(' ') + *c.name;
            c.phones = {number(random, "+33 1"), number(random, "01")};
            c.mobiles = {number(random, i % 2 ? "+33 6" : "07")};
            if (i % 4 == 0) c.short_ = QString::number(1000 + i);
            out.append(c);
        }
        return out;
    }();
    return list;
}

const ContactsSearchIndex& directoryIndex() {
    static const ContactsSearchIndex index(directory());
    return index;
}

const QByteArray& directoryJson() {
    static const QByteArray text = [] {
        return calvoro::JsonWriter()
            .add(QStringLiteral("contacts"), calvoro::recordsValue(directory()))
            .text();
    }();
    return text;
}

const QString kInputs[] = {QString(),
                           QStringLiteral("0"),
                           QStringLiteral("06"),
                           QStringLiteral("jean"),
                           QStringLiteral("4215"),
                           QStringLiteral("0999999999999")};
const char* const kInputNames[] = {"empty", "0", "06", "jean", "4215", "nothing"};

void BM_FindContactsByInput(benchmark::State& state) {
    const ContactsSearchIndex& index = directoryIndex();
    const QString& input = kInputs[state.range(0)];
    qsizetype rows = 0;
    for (auto _ : state) {
        const QList<EntrepriseContact> found = index.search(input);
        rows = found.size();
        benchmark::DoNotOptimize(found.constData());
    }
    state.SetLabel(std::string(kInputNames[state.range(0)]) + ", " + std::to_string(rows) + " rows");
}
BENCHMARK(BM_FindContactsByInput)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// What each new directory costs the search (setContacts makes the index).
void BM_MakeSearchIndex(benchmark::State& state) {
    const QList<EntrepriseContact>& list = directory();
    for (auto _ : state) {
        const ContactsSearchIndex index(list);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_MakeSearchIndex)->Unit(benchmark::kMillisecond);

// The same rows, each compared with every row found before it (the scan the hash set
// replaces), for the longest and the shortest result.
void BM_FindContactsByInputScanningRows(benchmark::State& state) {
    const ContactsSearchIndex& index = directoryIndex();
    const QString& input = kInputs[state.range(0)];
    for (auto _ : state) {
        QList<EntrepriseContact> rows;
        for (const EntrepriseContact& row : index.search(input)) {
            bool listed = false;
            for (const EntrepriseContact& earlier : rows)
                if (earlier.matchedNumber == row.matchedNumber) {
                    listed = true;
                    break;
                }
            if (!listed) rows.append(row);
        }
        benchmark::DoNotOptimize(rows.constData());
    }
    state.SetLabel(kInputNames[state.range(0)]);
}
BENCHMARK(BM_FindContactsByInputScanningRows)->Arg(0)->Arg(5)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GetAllContactsFoldAndSort(benchmark::State& state) {
    const QByteArray& text = directoryJson();
    for (auto _ : state) {
        const calvoro::EntrepriseContactsGet answer =
            calvoro::EntrepriseContactsGet::fromJson(calvoro::JsonReader::fromText(text));
        QList<EntrepriseContact> result;
        ContactsManager::_checkIfMustAddContactsToList(answer.contacts, result);
        ContactsManager::sortByDisplayName(result);
        benchmark::DoNotOptimize(result.constData());
    }
    state.SetLabel(std::to_string(text.size() / 1024) + " KiB of JSON");
}
BENCHMARK(BM_GetAllContactsFoldAndSort)->Unit(benchmark::kMillisecond);

void BM_FoldAndSortOnly(benchmark::State& state) {
    const QList<EntrepriseContact>& list = directory();
    for (auto _ : state) {
        QList<EntrepriseContact> result;
        ContactsManager::_checkIfMustAddContactsToList(list, result);
        ContactsManager::sortByDisplayName(result);
        benchmark::DoNotOptimize(result.constData());
    }
}
BENCHMARK(BM_FoldAndSortOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
