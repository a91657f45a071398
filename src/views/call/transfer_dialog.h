#pragma once

#include "views/kit/dialog_card.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace calvoro::sip {
class SipCall;
} // namespace calvoro::sip

namespace calvoro {

class ContactsManager;
class CallScreenState;
class ContactSuggestionPopup;

// The transfer dialog's body, top to bottom: a row per live call the displayed one
// may be joined to, the directory's suggestions for the typed text, the number field
// and "Supervised transfer" while the field holds something. Made anew for each
// opening, so the field starts empty.
class TransferDialogContent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSuggestionsHeight = 100;
    // A dialog lists a few cards; a short input can match much of the directory.
    static constexpr int kMaxSuggestions = 20;

    struct Callbacks {
        std::function<void(const QString&)> onNumberChanged;
        std::function<void(const std::shared_ptr<sip::SipCall>&)> onDirectSupervisedTransfer;
        std::function<void(const QString&)> onClassicSupervisedTransfer;
    };

    TransferDialogContent(CallScreenState& state, ContactsManager* contacts, Callbacks callbacks,
                          QWidget* parent = nullptr);

    QLineEdit* numberField() const { return _field; }
    QPushButton* supervisedTransferButton() const { return _supervised; }
    // The direct-transfer rows' buttons, in order.
    std::vector<QPushButton*> callButtons() const;
    // The directory's suggestions for the typed text (hidden while there are none).
    ContactSuggestionPopup* suggestions() const { return _suggestions; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refreshCalls();
    void _onValueChanged(const QString& text);
    void _showSuggestions(const QString& text);
    void _choose(int row);

    QPointer<CallScreenState> _state;
    ContactsManager* _contacts;
    Callbacks _callbacks;
    QWidget* _calls = nullptr;
    ContactSuggestionPopup* _suggestions = nullptr;
    QLineEdit* _field = nullptr;
    QPushButton* _supervised = nullptr;
    // The calls the rows stand for, as last built.
    std::vector<std::weak_ptr<sip::SipCall>> _rowCalls;
};

// The look of the transfer dialog's card.
DialogCardStyle transferDialogStyle();

// Opens the transfer dialog of the call screen's state over `host`'s window.
// "Transfer" sends the blind transfer and is disabled while the field is empty;
// a press outside, Escape or "Cancel" close it.
OverlayHandle openTransferDialog(QWidget& host, CallScreenState& state, ContactsManager* contacts);

} // namespace calvoro
