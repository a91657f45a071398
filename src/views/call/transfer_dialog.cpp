/*
 * Builds the body of the call transfer dialog and opens it in a card over a host widget. Text
 * typed in the number field goes to the contact search and, through a callback, to the call screen
 * state; choosing a suggestion writes its number back into that field and reports it the same way.
 * The rows of live calls are rebuilt when the state signals a change in them. The body does not
 * know the overlay it sits in: openTransferDialog supplies the callbacks that pass an action to
 * the state and close the card.
 */
#include "views/call/transfer_dialog.h"

#include "app/i18n/l10n.h"
#include "app/managers/contacts/contacts_manager.h"
#include "app/models/call/call_data.h"
#include "views/call/call_screen_state.h"
#include "views/contacts/contact_photo_cache.h"
#include "views/contacts/contacts_list_model.h"
#include "views/kit/contact_suggestion_popup.h"
#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_theme.h"
#include "views/shell/screen_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace calvoro {

namespace {

constexpr int kCallIconSize = 24;

} // namespace

DialogCardStyle transferDialogStyle() {
    DialogCardStyle style = DialogCardStyle::standard();
    style.cornerRadius = 12;
    style.width = 300;
    style.height = 550;
    style.padding = QMargins(16, 20, 16, 12);
    style.title.weight = 700;
    style.title.size = 20;
    return style;
}

TransferDialogContent::TransferDialogContent(CallScreenState& state, ContactsManager* contacts,
                                             Callbacks callbacks, QWidget* parent)
    : QWidget(parent), _state(&state), _contacts(contacts), _callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("transferDialogContent"));
    const L10n& texts = state.texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);

    _calls = new QWidget(this);
    _calls->setObjectName(QStringLiteral("transferCalls"));
    auto* rows = new QVBoxLayout(_calls);
    rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_calls);

    // The cards without sync, number or expansion; a press on one fills the field.
    _suggestions = new ContactSuggestionPopup({.photos = new ContactPhotoCache(this),
                                               .look = ContactSuggestionPopup::Look::bare,
                                               .uniformRows = true,
                                               .name = QStringLiteral("transferSuggestions"),
                                               .listName = QStringLiteral("transferSuggestionList"),
                                               .listAccessibleName = texts.searchContacts()},
                                              this);
    _suggestions->setFixedHeight(kSuggestionsHeight);
    _suggestions->hide();
    connect(_suggestions, &ContactSuggestionPopup::rowChosen, this, &TransferDialogContent::_choose);
    column->addWidget(_suggestions);

    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("transferNumberField"));
    _field->setAlignment(Qt::AlignCenter);
    _field->setPlaceholderText(texts.enterNumber());
    _field->setAccessibleName(texts.enterNumber());
    column->addWidget(_field);

    _supervised = primaryButton(texts.supervisedTransfer(), this);
    _supervised->setObjectName(QStringLiteral("supervisedTransferButton"));
    // textChanged has not fired for the empty field yet, so the first state is set by hand.
    _supervised->hide();
    column->addWidget(_supervised, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // The field keeps the focus; Up, Down and Enter go through the suggestions.
    _field->installEventFilter(this);
    // textEdited reports typing alone, while textChanged also reports setText. The search hangs on
    // the first, so a chosen suggestion does not start a new one; the button below follows the
    // second, so it appears for a chosen number too.
    connect(_field, &QLineEdit::textEdited, this, &TransferDialogContent::_onValueChanged);
    connect(_field, &QLineEdit::textChanged, this,
            [this](const QString& text) { _supervised->setVisible(!text.isEmpty()); });
    connect(_supervised, &QPushButton::clicked, this, [this] {
        if (_callbacks.onClassicSupervisedTransfer) _callbacks.onClassicSupervisedTransfer(_field->text());
    });
    connect(&state, &CallScreenState::changed, this, &TransferDialogContent::_refreshCalls);
    _refreshCalls();
}

// Returning true keeps a key the popup has used from reaching the field as well. Other keys, and
// those pressed while the popup is hidden, go on to the field.
bool TransferDialogContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field && event->type() == QEvent::KeyPress && _suggestions->isVisible() &&
        _suggestions->handleKey(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Compares the calls now offered with those the rows were built for, and rebuilds the rows when
// they differ. For rows A and B, a new list of A and C has the same size but fails on the second
// pair, so both rows are made again.
void TransferDialogContent::_refreshCalls() {
    if (!_state) return;
    const std::vector<std::shared_ptr<sip::SipCall>> calls = _state->directTransferCalls();
    std::vector<std::weak_ptr<sip::SipCall>> now(calls.begin(), calls.end());
    // An ended call locks to null and so differs from a live one, even a new call at the same
    // address.
    const bool same = now.size() == _rowCalls.size() &&
                      std::equal(now.begin(), now.end(), _rowCalls.begin(),
                                 [](const auto& a, const auto& b) { return a.lock() == b.lock(); });
    if (same) return;
    _rowCalls = std::move(now);
    // Out of the list at once, deleted later: a row's own press may be what changed it.
    for (QWidget* row : _calls->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // findChildren gave a separate list, so taking rows out of _calls does not disturb the
        // loop. Without a parent a row is also no longer found by callButtons().
        row->setParent(nullptr);
        row->deleteLater();
    }
    const QColor primary = QColor::fromRgba(applicationTheme().colorScheme.primary);
    for (const std::shared_ptr<sip::SipCall>& call : calls) {
        auto* row = new QWidget(_calls);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const QString shown = call->remote_display_name();
        auto* name = new QLabel(shown.isEmpty() ? kUnknownCaller : shown, row);
        // The name comes from the other party; QLabel would otherwise detect markup in it and
        // render it.
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name, 1);
        auto* join = new QPushButton(row);
        join->setObjectName(QStringLiteral("directTransferButton"));
        join->setFlat(true);
        join->setCursor(Qt::PointingHandCursor);
        join->setIcon(QIcon(iconPixmap(SVGIcon::next, primary, QSizeF(kCallIconSize, kCallIconSize))));
        join->setIconSize(QSize(kCallIconSize, kCallIconSize));
        join->setAccessibleName(name->text());
        makeKeyboardReachable(join);
        // Held weakly, so a row does not keep an ended call alive. A press after the call is gone
        // does nothing, and lock() holds a live one for as long as the callback runs.
        std::weak_ptr<sip::SipCall> weak = call;
        connect(join, &QPushButton::clicked, this, [this, weak] {
            if (const auto target = weak.lock(); target && _callbacks.onDirectSupervisedTransfer)
                _callbacks.onDirectSupervisedTransfer(target);
        });
        line->addWidget(join);
        _calls->layout()->addWidget(row);
    }
    _calls->setVisible(!calls.empty());
}

void TransferDialogContent::_onValueChanged(const QString& text) {
    _showSuggestions(text);
    if (_callbacks.onNumberChanged) _callbacks.onNumberChanged(text);
}

// Empty text or no manager gives an empty list, which clears the popup and hides it.
void TransferDialogContent::_showSuggestions(const QString& text) {
    QList<EntrepriseContact> found =
        _contacts && !text.isEmpty() ? _contacts->findContactsByInput(text) : QList<EntrepriseContact>{};
    // With 35 matches the first 20 are shown, in the order the manager gave them.
    if (found.size() > kMaxSuggestions) found.resize(kMaxSuggestions);
    _suggestions->setContacts(found);
    _suggestions->setVisible(!found.isEmpty());
}

void TransferDialogContent::_choose(int row) {
    if (row < 0 || row >= _suggestions->rowCount()) return;
    const std::optional<QString> number = _suggestions->model().contactAt(row).matchedNumber;
    if (!number || number->isEmpty()) return;
    // Filled, not typed: the suggestions stay as they are.
    _field->setText(*number);
    // setText does not emit textEdited, so _onValueChanged does not run and the number is reported
    // here.
    if (_callbacks.onNumberChanged) _callbacks.onNumberChanged(*number);
}

std::vector<QPushButton*> TransferDialogContent::callButtons() const {
    std::vector<QPushButton*> out;
    for (QPushButton* button : _calls->findChildren<QPushButton*>(QStringLiteral("directTransferButton")))
        out.push_back(button);
    return out;
}

// The handle is shared and still empty when the lambdas capture it; openDialog's result is put
// into it later, before a press can reach them. The state is held through a QPointer, so the
// lambdas can outlive it.
OverlayHandle openTransferDialog(QWidget& host, CallScreenState& state, ContactsManager* contacts) {
    const L10n& texts = state.texts();
    auto handle = std::make_shared<OverlayHandle>();
    QPointer<CallScreenState> screen(&state);
    TransferDialogContent::Callbacks callbacks;
    callbacks.onNumberChanged = [screen](const QString& text) {
        if (screen) screen->handleTransferFieldChanged(text);
    };
    callbacks.onDirectSupervisedTransfer = [screen, handle](const std::shared_ptr<sip::SipCall>& call) {
        if (screen) screen->handleDirectSupervisedTransfer(call);
        handle->close();
    };
    callbacks.onClassicSupervisedTransfer = [screen, handle](const QString& number) {
        if (screen) screen->handleClassicSupervisedTransfer(number);
        handle->close();
    };
    auto body = std::make_unique<TransferDialogContent>(state, contacts, std::move(callbacks));
    // Taken before the body moves into the card; the move passes on the pointer, and the widget
    // stays where it is.
    QLineEdit* field = body->numberField();

    DialogCardContent content;
    content.objectName = QStringLiteral("transferDialog");
    content.title = texts.enterNumberToTransferTheCall();
    content.body = std::move(body);
    content.buttons = {
        {texts.transfer(), QStringLiteral("transferDialogTransfer"),
         [screen, handle] {
             // A transfer the state reports as not made leaves the dialog and the typed number in
             // place.
             if (screen && screen->transfer()) handle->close();
         }},
        {texts.cancel(), QStringLiteral("transferDialogCancel"), [handle] { handle->close(); }},
    };
    *handle = openDialog(host, std::move(content), transferDialogStyle(),
                         {.dismissOnOutsidePress = true, .dismissOnEscape = true});
    if (auto* card = qobject_cast<DialogCard*>(handle->card())) {
        // Button 0 is the first entry of content.buttons, so "Transfer" has to stay first there.
        QPushButton* transfer = card->button(0);
        transfer->setEnabled(false);
        QObject::connect(field, &QLineEdit::textChanged, transfer,
                         [transfer](const QString& text) { transfer->setEnabled(!text.isEmpty()); });
    }
    field->setFocus(Qt::OtherFocusReason);
    return *handle;
}

} // namespace calvoro
