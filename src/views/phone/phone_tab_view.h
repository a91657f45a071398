#pragma once

#include <QWidget>

namespace calvoro {

class PhoneTabBodyView;
class PhoneTabController;

// The phone tab's page: a plain page around its body, not resized for an on-screen
// keyboard.
class PhoneTabView final : public QWidget {
    Q_OBJECT
public:
    explicit PhoneTabView(PhoneTabController& controller, QWidget* parent = nullptr);
    PhoneTabBodyView* body() const { return _body; }

private:
    PhoneTabBodyView* _body = nullptr;
};

} // namespace calvoro
