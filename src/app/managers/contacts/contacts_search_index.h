#pragma once

#include "app/models/contacts/entreprise_contact.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <vector>

namespace calvoro {

// The directory search, worked out once per directory: the dial pad searches on every
// key, so each entry's lower-cased name, the digits it spells and its numbers as they
// are compared (phones and mobiles formatted, the short number as written) are made
// here, and so is the answer to the empty input, which lists every number and is
// shared rather than copied. Equal numbers share one slot, so a search de-duplicates
// its rows by marking slots instead of comparing texts.
class ContactsSearchIndex {
public:
    ContactsSearchIndex() = default;
    explicit ContactsSearchIndex(const QList<EntrepriseContact>& directory);

    // One row per qualifying number, in directory order (phones, mobiles, then the
    // short number of each entry): a number qualifies when it, its entry's lower-cased
    // name or the digits that name spells contains `input`. Each number is listed
    // once, under the first entry whose row of it qualifies.
    QList<EntrepriseContact> search(const QString& input) const;

    // The digits of the lower-case ASCII letters of `nameText`, in order (a, b, c give
    // "1", up to y, z giving "9"); every other character gives nothing.
    static QString spelledDigits(const QString& nameText);

private:
    struct Number {
        QString number; // the row's matchedNumber, and the text searched
        QString label;  // the row's matchedLabel
        qsizetype entry;
        qsizetype slot; // the same for equal numbers, numbered in order of first use
    };
    struct Entry {
        qsizetype firstNumber;
        qsizetype endNumber;
    };
    // Texts laid end to end, so that one scan of the whole tells which of them contain
    // the input, instead of a search started in each.
    struct Pieces {
        QString text;
        std::vector<qsizetype> ends; // where each piece ends in `text`
        void add(QStringView piece);
        // One flag per piece: whether it contains `input` (not empty).
        std::vector<char> holding(QStringView input) const;
    };

    // The row of `number`: its entry's copy with the two search fields set.
    void _appendRow(QList<EntrepriseContact>& rows, const Number& number) const;

    QList<EntrepriseContact> _directory; // shared with the list it was built from
    std::vector<Entry> _entries;         // parallel to _directory
    Pieces _names;                       // each entry's display name in lower case
    Pieces _nameDigits;                  // what each of those names spells
    std::vector<Number> _numbers;
    Pieces _numberTexts; // parallel to _numbers
    qsizetype _slots = 0;
    QList<EntrepriseContact> _everything; // the answer to the empty input
};

} // namespace calvoro
