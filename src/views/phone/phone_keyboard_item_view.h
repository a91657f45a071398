#pragma once

#include "views/phone/keypad_keys.h"

#include <QAbstractButton>

namespace calvoro {

// One key of the dial pad: its label at 30 px over its letters, 10 px of space below.
// A press anywhere on it enters its label once; it never takes the focus.
class PhoneKeyboardItemView final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kLabelSize = 30;
    static constexpr int kLettersSize = 12;
    static constexpr int kBottomSpace = 10;

    explicit PhoneKeyboardItemView(PhoneKey key, QWidget* parent = nullptr);
    const PhoneKey& key() const { return _key; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PhoneKey _key;
};

} // namespace calvoro
