#include "app/managers/contacts/contacts_search_index.h"

#include "app/managers/contacts/contacts_manager.h"

#include <QHash>

#include <array>

namespace calvoro {

namespace {

// The digit of each lower-case ASCII letter, from 'a'.
constexpr std::array<char, 26> kLetterDigits = {'1', '1', '1', '2', '2', '2', '3', '3', '3',
                                                '4', '4', '4', '5', '5', '5', '6', '6', '6',
                                                '7', '7', '7', '8', '8', '8', '9', '9'};

} // namespace

void ContactsSearchIndex::Pieces::add(QStringView piece) {
    text.append(piece);
    ends.push_back(text.size());
}

std::vector<char> ContactsSearchIndex::Pieces::holding(QStringView input) const {
    std::vector<char> found(ends.size(), 0);
    const QStringView all(text);
    std::size_t piece = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = all.indexOf(input, from);
        if (at < 0) break;
        while (ends[piece] <= at)
            ++piece;
        if (at + input.size() <= ends[piece]) {
            // The rest of this piece can tell nothing more.
            found[piece] = 1;
            if (piece + 1 == ends.size()) break;
            from = ends[piece];
        } else {
            // Across the end of a piece: no match of either.
            from = at + 1;
        }
    }
    return found;
}

QString ContactsSearchIndex::spelledDigits(const QString& nameText) {
    QString digits;
    digits.reserve(nameText.size());
    for (const QChar c : nameText) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z') digits.append(QLatin1Char(kLetterDigits[u - u'a']));
    }
    return digits;
}

ContactsSearchIndex::ContactsSearchIndex(const QList<EntrepriseContact>& directory) : _directory(directory) {
    _entries.reserve(std::size_t(directory.size()));
    QHash<QString, qsizetype> slots;
    slots.reserve(directory.size() * 3);
    const auto add = [&](qsizetype at, const QString& number, const QString& label) {
        qsizetype slot = slots.value(number, -1);
        if (slot < 0) {
            slot = _slots++;
            slots.insert(number, slot);
        }
        _numbers.push_back({number, label, at, slot});
        _numberTexts.add(number);
    };
    for (qsizetype at = 0; at < directory.size(); ++at) {
        const EntrepriseContact& entry = directory[at];
        Entry indexed;
        const QString nameText = entry.displayName ? entry.displayName->toLower() : QString();
        _names.add(nameText);
        _nameDigits.add(spelledDigits(nameText));
        indexed.firstNumber = qsizetype(_numbers.size());
        for (const QString& phone : entry.phones) {
            const QString number = ContactsManager::formatNumber(phone);
            add(at, number, number);
        }
        for (const QString& mobile : entry.mobiles) {
            const QString number = ContactsManager::formatNumber(mobile);
            add(at, number, number);
        }
        if (entry.short_ && !entry.short_->isEmpty())
            add(at, *entry.short_, QStringLiteral("Short : ") + *entry.short_);
        indexed.endNumber = qsizetype(_numbers.size());
        _entries.push_back(indexed);
    }
    // The empty input qualifies every row, so its answer holds each number's first
    // row. Sized once: a list of ten thousand entries' rows is many megabytes, and
    // growing it copies them.
    _everything.reserve(_slots);
    for (const Number& number : _numbers)
        if (number.slot == _everything.size()) _appendRow(_everything, number);
}

// Made in place: a row is a copy of a large record, and the result's rows are the
// search's main cost.
void ContactsSearchIndex::_appendRow(QList<EntrepriseContact>& rows, const Number& number) const {
    EntrepriseContact& row = rows.emplaceBack(_directory[number.entry]);
    row.matchedNumber = number.number;
    row.matchedLabel = number.label;
}

QList<EntrepriseContact> ContactsSearchIndex::search(const QString& input) const {
    if (input.isEmpty()) return _everything;
    // Which numbers are listed already, and which rows qualify, before any row is
    // made, so the result is allocated once.
    const std::vector<char> nameHits = _names.holding(input);
    const std::vector<char> digitHits = _nameDigits.holding(input);
    const std::vector<char> numberHits = _numberTexts.holding(input);
    std::vector<char> listed(std::size_t(_slots), 0);
    std::vector<qsizetype> picked;
    for (std::size_t at = 0; at < _entries.size(); ++at) {
        const Entry& entry = _entries[at];
        // A name that matches, by its letters or its digits, lists all its numbers.
        const bool nameMatches = nameHits[at] || digitHits[at];
        for (qsizetype n = entry.firstNumber; n < entry.endNumber; ++n) {
            const Number& number = _numbers[std::size_t(n)];
            if (!nameMatches && !numberHits[std::size_t(n)]) continue;
            char& seen = listed[std::size_t(number.slot)];
            if (seen) continue;
            seen = 1;
            picked.push_back(n);
        }
    }
    QList<EntrepriseContact> rows;
    rows.reserve(qsizetype(picked.size()));
    for (const qsizetype n : picked)
        _appendRow(rows, _numbers[std::size_t(n)]);
    return rows;
}

} // namespace calvoro
