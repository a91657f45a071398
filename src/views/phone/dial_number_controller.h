#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace calvoro {

class FocusNode;

// The dial pad's number: its text and, while its field has the focus, the field's
// selection (start and end in characters, start <= end; a caret is an empty one). The
// keypad, the keyboard and the delete button edit it here; the field shows it.
class DialNumberController final : public QObject {
    Q_OBJECT
public:
    explicit DialNumberController(FocusNode& focus, QObject* parent = nullptr);

    const QString& text() const { return _text; }
    int selectionStart() const { return _start; }
    int selectionEnd() const { return _end; }
    // A selection the keys work on: the field has the focus and reported one.
    bool hasValidSelection() const;

    // Replaces the text; no selection remains, so the next keys append.
    void setText(const QString& text);
    // The field's own edit or selection (a caret at `start` == `end`).
    void setEdited(const QString& text, int start, int end);
    void setSelection(int start, int end);
    void clear() { setText(QString()); }

    // A key of the dial pad (`physical` false) or of the keyboard: a key label or
    // letter is entered at the end without a selection, in place of the selection for
    // an on-screen key (a focused field types a physical key itself); "Backspace" runs
    // the delete action unless the field has the focus; anything else changes nothing.
    void handleKeyPress(const std::optional<QString>& label, bool physical);
    // Removes the selection, else the character before the caret, else (no selection)
    // the last character.
    void onDeleteAction();

Q_SIGNALS:
    void changed();

private:
    void _set(const QString& text, int start, int end);

    FocusNode& _focus;
    QString _text;
    int _start = -1;
    int _end = -1;
};

} // namespace calvoro
