/*
 * Edits a number's text and selection for on-screen keys, physical keys and deletion. Changes go
 * through _set, which puts the selection in order and emits changed() only when something differs.
 * Key presses and deletions first ask hasValidSelection(): with a selection they edit there,
 * without one they work at the end of the text.
 */
#include "views/phone/dial_number_controller.h"

#include "base/log.h"
#include "views/phone/focus_node.h"
#include "views/phone/keypad_keys.h"

#include <algorithm>

namespace calvoro {

DialNumberController::DialNumberController(FocusNode& focus, QObject* parent)
    : QObject(parent), _focus(focus) {}

bool DialNumberController::hasValidSelection() const {
    // Focus alone is not enough: setText leaves both ends at -1, so keys append even in a focused
    // field until a selection is set again.
    return _focus.hasFocus() && _start >= 0 && _end >= 0;
}

void DialNumberController::_set(const QString& text, int start, int end) {
    // One negative end drops both, so the pair is either -1 and -1 or ordered within the text: for
    // "123", (5, 1) becomes (1, 3).
    if (start >= 0 && end >= 0) {
        start = std::clamp(start, 0, int(text.size()));
        end = std::clamp(end, 0, int(text.size()));
        if (start > end) std::swap(start, end);
    } else {
        start = end = -1;
    }
    if (text == _text && start == _start && end == _end) return;
    _text = text;
    _start = start;
    _end = end;
    Q_EMIT changed();
}

void DialNumberController::setText(const QString& text) {
    _set(text, -1, -1);
}

void DialNumberController::setEdited(const QString& text, int start, int end) {
    _set(text, start, end);
}

void DialNumberController::setSelection(int start, int end) {
    _set(_text, start, end);
}

void DialNumberController::handleKeyPress(const std::optional<QString>& label, bool physical) {
    try {
        if (!label) return;
        if (label->contains(QStringLiteral("Backspace"))) {
            // A focused field deletes by itself.
            if (!_focus.hasFocus()) onDeleteAction();
            return;
        }
        // "Numpad 5" becomes "5" and is entered; "Numpad Add" becomes "Add" and is ignored.
        QString key = *label;
        key.remove(QStringLiteral("Numpad "));
        if (!isKeypadLabel(key)) return;
        if (!hasValidSelection()) {
            setText(_text + key);
            return;
        }
        // The focused field types a physical key itself.
        if (physical) return;
        QString text = _text;
        text.replace(_start, _end - _start, key);
        // With 1 to 3 selected in "1234", the key "9" gives "194" and a caret at 2.
        const int caret = _start + int(key.size());
        _set(text, caret, caret);
    } catch (const std::exception& error) {
        Log::warning(logcat::ui(), QStringLiteral("dial pad key: %1").arg(QString::fromUtf8(error.what())));
    }
}

void DialNumberController::onDeleteAction() {
    if (!hasValidSelection()) {
        if (!_text.isEmpty()) setText(_text.chopped(1));
        return;
    }
    if (_start != _end) {
        QString text = _text;
        text.remove(_start, _end - _start);
        _set(text, _start, _start);
        return;
    }
    // Nothing stands before a caret at 0, and _start - 1 would be -1, which _set takes as no
    // selection.
    if (_start == 0) return;
    QString text = _text;
    text.remove(_start - 1, 1);
    _set(text, _start - 1, _start - 1);
}

} // namespace calvoro
