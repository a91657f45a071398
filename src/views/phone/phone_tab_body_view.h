#pragma once

#include "app/ports/ports.h"
#include "views/phone/keypad_keys.h"
#include "views/phone/phone_tab_controller.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QStackedWidget;

namespace calvoro {

class ContactCardDelegate;
class ContactPhotoCache;
class ContactsListModel;
class PhoneActionsView;
class PhoneKeyboardView;
class PhoneNumberFieldView;

// The dial page: the rows the number finds (else the company's logo), the number
// field, the keypad and the call and delete buttons. It takes the keyboard's keys
// when the field does not have them, and listens on "phone_tab_events" while it lives.
class PhoneTabBodyView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideMargin = 20;
    static constexpr int kBottomMargin = 10;
    static constexpr int kLogoMargin = 10;

    PhoneTabBodyView(PhoneTabController& controller, QWidget* parent = nullptr);
    ~PhoneTabBodyView() override;

    const QList<QList<PhoneKey>>& keypadKeys() const { return _keys; }
    PhoneNumberFieldView* numberField() const { return _field; }
    PhoneKeyboardView* keyboard() const { return _keyboard; }
    PhoneActionsView* actions() const { return _actions; }
    QListView* results() const { return _results; }
    ContactsListModel& resultModel() const { return *_rows; }
    QLabel* logo() const { return _logo; }
    bool showsLogo() const;

    // The key handler: an on-screen key (`physical` false) or a keyboard's key.
    void handleKeyPress(const std::optional<QString>& label, bool physical);
    void onDeleteAction();
    // Takes the focus away from the focused field of this page.
    void dismissKeyboard();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _onTextChanged();
    void _refresh();
    void _refreshLogo();
    void _showDialog(const PhoneTabController::Dialog& dialog);
    void _rowPressed(const QModelIndex& index);
    void _rowSync(const QModelIndex& index);

    PhoneTabController& _controller;
    const QList<QList<PhoneKey>> _keys;
    std::unique_ptr<ContactPhotoCache> _photos;
    ContactsListModel* _rows = nullptr;
    QStackedWidget* _resultArea = nullptr;
    QListView* _results = nullptr;
    ContactCardDelegate* _delegate = nullptr;
    QLabel* _logo = nullptr;
    PhoneNumberFieldView* _field = nullptr;
    PhoneKeyboardView* _keyboard = nullptr;
    PhoneActionsView* _actions = nullptr;
    ReceivePort _eventPort;
};

} // namespace calvoro
