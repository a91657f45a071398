/*
 * Lays the key table out as a grid of buttons and turns each click into a call of `onKey` with
 * that key's label.
 */
#include "views/phone/phone_keyboard_view.h"

#include "views/phone/phone_keyboard_item_view.h"

#include <QGridLayout>

namespace calvoro {

PhoneKeyboardView::PhoneKeyboardView(const QList<QList<PhoneKey>>& keys,
                                     std::function<void(const QString&)> onKey, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("phoneKeyboard"));
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    for (int r = 0; r < keys.size(); ++r) {
        for (int c = 0; c < keys[r].size(); ++c) {
            auto* key = new PhoneKeyboardItemView(keys[r][c], this);
            const QString label = keys[r][c].label;
            // The callback and the label are captured by value, because both parameters may be
            // gone when the click comes.
            connect(key, &QAbstractButton::clicked, this, [onKey, label] { onKey(label); });
            grid->addWidget(key, r, c);
        }
    }
    // Equal stretch shares the width evenly between the columns, whatever their labels.
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, 1);
}

// Relies on the object name each key gives itself, so the prefix must match the one in
// PhoneKeyboardItemView.
PhoneKeyboardItemView* PhoneKeyboardView::keyView(const QString& label) const {
    return findChild<PhoneKeyboardItemView*>(QStringLiteral("key_") + label);
}

} // namespace calvoro
