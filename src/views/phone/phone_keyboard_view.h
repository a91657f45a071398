#pragma once

#include "views/phone/keypad_keys.h"

#include <QWidget>

#include <functional>

namespace calvoro {

class PhoneKeyboardItemView;

// The dial pad's keys, one centred row per table row, each key an equal share of its
// row, the whole at most 300 px wide. Each press calls `onKey` with the key's label.
class PhoneKeyboardView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 300;

    PhoneKeyboardView(const QList<QList<PhoneKey>>& keys, std::function<void(const QString&)> onKey,
                      QWidget* parent = nullptr);
    // The key of that label; null when there is none.
    PhoneKeyboardItemView* keyView(const QString& label) const;
};

} // namespace calvoro
