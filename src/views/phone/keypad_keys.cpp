/*
 * Holds the dial pad's key table, checks labels against it and turns key events into names. In
 * keyboardLabel the first match wins: Backspace, the numeric keypad, letters, typed text, then the
 * key's portable name. The result may name a key the pad does not take; isKeypadLabel tells, once
 * the "Numpad " prefix is removed.
 */
#include "views/phone/keypad_keys.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace calvoro {

const QList<QList<PhoneKey>>& keypadKeys() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const QList<QList<PhoneKey>> keys = {
        {{QStringLiteral("1"), QStringLiteral("ABC")},
         {QStringLiteral("2"), QStringLiteral("DEF")},
         {QStringLiteral("3"), QStringLiteral("GHI")}},
        {{QStringLiteral("4"), QStringLiteral("JKL")},
         {QStringLiteral("5"), QStringLiteral("MNO")},
         {QStringLiteral("6"), QStringLiteral("PQR")}},
        {{QStringLiteral("7"), QStringLiteral("STU")},
         {QStringLiteral("8"), QStringLiteral("VWX")},
         {QStringLiteral("9"), QStringLiteral("YZ")}},
        {{QStringLiteral("*"), QString()},
         {QStringLiteral("0"), QString()},
         {QStringLiteral("#"), QString()}},
    };
    return keys;
}

bool isKeypadLabel(const QString& label) {
    if (label.isEmpty()) return false;
    // A letter matches singly and in upper case: "B" is found under "1", while "AB" and "b" are
    // refused.
    for (const QList<PhoneKey>& row : keypadKeys())
        for (const PhoneKey& key : row)
            if (key.label == label || (label.size() == 1 && key.letters.contains(label[0]))) return true;
    return false;
}

std::optional<QString> keyboardLabel(const QKeyEvent& event) {
    const int key = event.key();
    if (key == Qt::Key_Backspace) return QStringLiteral("Backspace");
    // Must come before the typed text, which would name a numeric keypad 5 just "5". Keys not
    // listed here fall through to the cases below.
    if (event.modifiers() & Qt::KeypadModifier) {
        switch (key) {
        case Qt::Key_Plus:
            return QStringLiteral("Numpad Add");
        case Qt::Key_Minus:
            return QStringLiteral("Numpad Subtract");
        case Qt::Key_Asterisk:
            return QStringLiteral("Numpad Multiply");
        case Qt::Key_Slash:
            return QStringLiteral("Numpad Divide");
        case Qt::Key_Enter:
            return QStringLiteral("Numpad Enter");
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return QStringLiteral("Numpad Decimal");
        case Qt::Key_Equal:
            return QStringLiteral("Numpad Equal");
        default:
            if (key >= Qt::Key_0 && key <= Qt::Key_9)
                return QStringLiteral("Numpad ") + QChar(u'0' + (key - Qt::Key_0));
            break;
        }
    }
    // The key code is the same with or without Shift, so a letter comes out in upper case, as the
    // key table holds it.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(u'A' + (key - Qt::Key_A)));
    const QString text = event.text();
    // Typed text respects the keyboard layout and Shift, which is how "#" or "*" arrives. Spaces
    // and control characters go on to the key's name.
    if (text.size() == 1 && text[0].isPrint() && !text[0].isSpace()) return text;
    const QString name = QKeySequence(key).toString(QKeySequence::PortableText);
    if (!name.isEmpty() && key != 0 && key != Qt::Key_unknown) return name;
    return std::nullopt;
}

} // namespace calvoro
