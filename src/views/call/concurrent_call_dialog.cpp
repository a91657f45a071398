/*
 * Keeps one dialog card in step with the controller's front offer. Each `changed` leads to
 * `_refresh`, which closes a card for an outdated call, opens one for the current offer and sets
 * the buttons from `busy()`. The buttons pass the call's id back to the controller, whose next
 * `changed` closes the card.
 */
#include "views/call/concurrent_call_dialog.h"

#include "app/i18n/l10n.h"
#include "views/call/concurrent_call_controller.h"
#include "views/kit/dialog_card.h"

namespace calvoro {

ConcurrentCallDialog::ConcurrentCallDialog(ConcurrentCallController& controller, QWidget& host,
                                           const L10n& texts, QObject* parent)
    : QObject(parent), _controller(controller), _host(&host), _texts(texts) {
    connect(&_controller, &ConcurrentCallController::changed, this, &ConcurrentCallDialog::_refresh);
    _refresh();
}

ConcurrentCallDialog::~ConcurrentCallDialog() {
    _handle.close();
}

DialogCard* ConcurrentCallDialog::card() const {
    return qobject_cast<DialogCard*>(_handle.card());
}

void ConcurrentCallDialog::_refresh() {
    const auto offer = _controller.offer();
    // Closing comes before opening, so one pass can swap cards: when A is answered while B waits,
    // A's card closes here and B's opens below.
    if (_handle.isOpen() && (!offer || offer->callId != _shownCallId)) {
        _handle.close();
        _shownCallId.clear();
    }
    if (offer && !_handle.isOpen()) _open(offer->callId, offer->name);
    if (DialogCard* shown = card()) shown->setButtonsEnabled(!_controller.busy());
}

void ConcurrentCallDialog::_open(const QString& callId, const QString& name) {
    if (!_host) return;
    // The button handlers hold a guarded pointer, so a press after the controller is gone does
    // nothing.
    QPointer<ConcurrentCallController> controller(&_controller);
    DialogCardContent content;
    content.objectName = QStringLiteral("concurrentCallDialog");
    content.title = _texts.newIncomingCall();
    content.text = _texts.answerCallFrom(name);
    content.buttonsOrientation = Qt::Vertical;
    content.buttons = {
        {_texts.close(), QStringLiteral("concurrentCallClose"),
         [controller, callId] {
             if (controller) controller->refuseConcurrentCall(callId);
         }},
        {_texts.acceptAndHoldOthers(), QStringLiteral("concurrentCallHoldOthers"),
         [controller, callId] {
             // QCoro starts the task at once and it runs on after `accepting` goes out of scope,
             // so nothing waits for it here.
             if (controller) QCoro::Task<> accepting = controller->acceptConcurrentCall(callId, true);
         }},
        {_texts.acceptAndStopOthers(), QStringLiteral("concurrentCallStopOthers"),
         [controller, callId] {
             if (controller) QCoro::Task<> accepting = controller->acceptConcurrentCall(callId, false);
         }},
    };
    _shownCallId = callId;
    // Left at the defaults: only an answer or the end of the call closes it.
    _handle = openDialog(*_host, std::move(content));
}

} // namespace calvoro
