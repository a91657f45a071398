/*
 * Builds a dialog's card from a content description and a style, then hands it to the overlay. The
 * constructor stacks title, optional text, optional body and buttons in one column, and openDialog
 * wraps it with the opening and the first focus. The content is taken by value because its body
 * and callbacks are moved out of it.
 */
#include "views/kit/dialog_card.h"

#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_styles.h"
#include "views/kit/kit_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace calvoro {

DialogCardStyle DialogCardStyle::standard() {
    const CalvoroTheme& theme = applicationTheme();
    DialogCardStyle style;
    style.background = theme.colorScheme.surfaceContainerHigh;
    style.title = theme.textTheme.titleLarge;
    style.text = theme.textTheme.bodyMedium;
    style.buttonText = theme.colorScheme.primary;
    return style;
}

DialogCard::DialogCard(DialogCardContent content, const DialogCardStyle& style) {
    // The name comes before the card style, whose sheet selects the widget by that name.
    setObjectName(content.objectName.isEmpty() ? QStringLiteral("dialogCard") : content.objectName);
    CardStyle{QColor::fromRgba(style.background), style.cornerRadius, {}}.applyTo(*this);
    setFixedWidth(style.width);
    if (style.height) setFixedHeight(*style.height);
    setAccessibleName(content.title);
    setAccessibleDescription(content.text);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(style.padding);
    _title = new QLabel(content.title, this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    _title->setFont(style.title.font());
    layout->addWidget(_title);
    if (!content.text.isEmpty()) {
        _text = new QLabel(content.text, this);
        _text->setObjectName(QStringLiteral("dialogText"));
        _text->setTextFormat(Qt::PlainText);
        _text->setWordWrap(true);
        _text->setFont(style.text.font());
        layout->addWidget(_text);
    }
    // The card becomes the body's parent and so its owner. The stretch of 1 gives the body the
    // spare height.
    if (content.body) {
        _body = content.body.release();
        _body->setParent(this);
        layout->addWidget(_body, 1);
    } else if (style.height) {
        // With a fixed height and no body, this empty stretch takes the spare room and keeps the
        // buttons at the bottom.
        layout->addStretch(1);
    }

    const bool row = content.buttonsOrientation == Qt::Horizontal;
    QBoxLayout* buttons = row ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    // The leading stretch pushes a row to the right; a column aligns each button instead.
    if (row) buttons->addStretch(1);
    ButtonStyle textButton = kit_styles::textButton();
    textButton.text = QColor::fromRgba(style.buttonText);
    for (DialogButton& spec : content.buttons) {
        auto* button = new QPushButton(spec.text, this);
        button->setObjectName(spec.objectName);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // The sheet is set first; the Own mark below then adds no rule to it.
        textButton.applyTo(*button);
        makeKeyboardReachable(button, FocusMark::Own);
        // A button without a callback gets no connection. With the card as context, the connection
        // ends when the card is destroyed.
        if (spec.onPressed) connect(button, &QPushButton::clicked, this, std::move(spec.onPressed));
        if (row)
            buttons->addWidget(button);
        else
            buttons->addWidget(button, 0, Qt::AlignRight);
        _buttons.push_back(button);
    }
    layout->addLayout(buttons);
}

QPushButton* DialogCard::button(int index) const {
    // An index out of range, also 0 on a card without buttons, gives null.
    return index >= 0 && index < buttonCount() ? _buttons[std::size_t(index)] : nullptr;
}

void DialogCard::setButtonsEnabled(bool enabled) {
    for (QPushButton* button : _buttons)
        button->setEnabled(enabled);
}

OverlayHandle openDialog(QWidget& context, DialogCardContent content, const DialogCardStyle& style,
                         OverlayOptions options) {
    auto card = std::make_unique<DialogCard>(std::move(content), style);
    // Fetched before the card is moved into the overlay, and focused only once the overlay is
    // open.
    QPushButton* first = card->button(0);
    OverlayHandle handle = Overlay::open(context, std::move(card), std::move(options));
    if (first) first->setFocus(Qt::OtherFocusReason);
    return handle;
}

} // namespace calvoro
