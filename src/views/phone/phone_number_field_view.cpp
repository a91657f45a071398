/*
 * Mirrors text, cursor and selection between a line edit and the DialNumberController, in both
 * directions. The controller's changes come in through _fromController(), the field's own go out
 * through _toController(), and the shared flag _applying stops one from setting off the other.
 * Focus requests come from the FocusNode, which is told in turn when focus is gained or lost.
 */
#include "views/phone/phone_number_field_view.h"

#include "views/kit/kit_theme.h"
#include "views/phone/dial_number_controller.h"
#include "views/phone/focus_node.h"

#include <QFocusEvent>

namespace calvoro {

PhoneNumberFieldView::PhoneNumberFieldView(DialNumberController& number, FocusNode& focus, QWidget* parent)
    : QLineEdit(parent), _number(number), _focus(focus) {
    setObjectName(QStringLiteral("numberField"));
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, QColor::fromRgba(applicationTheme().colorScheme.primary));
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    _fitFont();
    _fromController();
    connect(&_number, &DialNumberController::changed, this, &PhoneNumberFieldView::_fromController);
    connect(this, &QLineEdit::textEdited, this, &PhoneNumberFieldView::_toController);
    connect(this, &QLineEdit::cursorPositionChanged, this, &PhoneNumberFieldView::_toController);
    connect(this, &QLineEdit::selectionChanged, this, &PhoneNumberFieldView::_toController);
    connect(&_focus, &FocusNode::focusRequested, this, [this] { setFocus(Qt::OtherFocusReason); });
    connect(&_focus, &FocusNode::unfocusRequested, this, [this] {
        if (hasFocus()) clearFocus();
    });
}

// setText() and the cursor calls emit signals that lead to _toController(); without the flag a
// half-applied state would be written back. A negative selection start leaves the cursor where it
// is. A start of 2 and an end of 5 select three characters.
void PhoneNumberFieldView::_fromController() {
    if (_applying) return;
    _applying = true;
    if (text() != _number.text()) setText(_number.text());
    if (_number.selectionStart() >= 0) {
        if (_number.selectionStart() == _number.selectionEnd())
            setCursorPosition(_number.selectionStart());
        else
            setSelection(_number.selectionStart(), _number.selectionEnd() - _number.selectionStart());
    }
    _applying = false;
}

// Without a selection, start and end are both the cursor position. The controller's changed() is
// ignored while the flag is set, so its result is fetched at the end, after the flag is cleared.
void PhoneNumberFieldView::_toController() {
    if (_applying) return;
    _applying = true;
    int start = cursorPosition();
    int end = start;
    if (hasSelectedText()) {
        start = selectionStart();
        end = selectionEnd();
    }
    _number.setEdited(text(), start, end);
    _applying = false;
    // The controller may have changed the text (spaces go).
    _fromController();
}

// The base class runs first because it may change the selection, as when Tab selects all; what is
// reported afterwards is then current.
void PhoneNumberFieldView::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    _focus.setHasFocus(true);
    _toController();
}

void PhoneNumberFieldView::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    _focus.setHasFocus(false);
}

void PhoneNumberFieldView::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    _fitFont();
}

void PhoneNumberFieldView::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    _fitFont();
}

// A window of 800 by 600 gives a 30 px font and a field 54 px high; 600 by 800 gives 40 and 64. A
// square window counts as portrait. The early return matters: setting the font and height can
// cause another resize, which calls this again.
void PhoneNumberFieldView::_fitFont() {
    const QWidget* w = window();
    const bool landscape = w && w->width() > w->height();
    QFont f = font();
    const int size = landscape ? kLandscapeSize : kPortraitSize;
    if (f.pixelSize() == size) return;
    f.setPixelSize(size);
    setFont(f);
    setFixedHeight(size + 24);
}

} // namespace calvoro
