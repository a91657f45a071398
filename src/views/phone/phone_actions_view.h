#pragma once

#include <QWidget>

#include <functional>

class QToolButton;

namespace calvoro {

// The call and delete buttons under the dial pad, 50 px apart: the icons at 40 in the
// primary's foreground on the primary colour. While the number is empty the row is at
// half opacity and takes no input. Neither button takes the focus.
class PhoneActionsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 40;
    static constexpr int kSpacing = 50;

    PhoneActionsView(std::function<void()> onCall, std::function<void()> onDelete, QWidget* parent = nullptr);

    // Follows the number: active only when it is not empty.
    void setNumberEmpty(bool empty);
    bool isActive() const { return _active; }
    QToolButton* callButton() const { return _call; }
    QToolButton* deleteButton() const { return _delete; }

private:
    QToolButton* _call = nullptr;
    QToolButton* _delete = nullptr;
    bool _active = true;
};

} // namespace calvoro
