#pragma once

#include <QList>
#include <QString>

#include <optional>

class QKeyEvent;

namespace calvoro {

// One key of the dial pad: what it enters and the letters shown under it.
struct PhoneKey {
    QString label;
    QString letters;
};

// The dial pad's four rows of three keys. Its letters run three to a key from "1"
// (A B C) to "9" (Y Z), as the directory search spells names, so they are kept as they
// are rather than the usual telephone layout.
const QList<QList<PhoneKey>>& keypadKeys();

// Whether the dial pad takes `label`: one of the twelve key labels or one of the letters.
bool isKeypadLabel(const QString& label);

// The name of a physical key as the dial pad reads it: the character of a digit or
// symbol, the upper-case letter of a letter key, "Numpad " and the key's name for the
// numeric keypad ("Numpad 5", "Numpad Add"), "Backspace"; none for a key without a name.
std::optional<QString> keyboardLabel(const QKeyEvent& event);

} // namespace calvoro
