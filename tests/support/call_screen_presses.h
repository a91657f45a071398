#pragma once

#include "views/call/call_screen_widget.h"
#include "views/call/transfer_dialog.h"
#include "views/kit/action_button.h"
#include "views/kit/dialog_card.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// The user's presses on the call screen, as the tests over real calls make them.
// The caller runs the event loop afterwards.
namespace calvoro::testing {

// A press on the call screen's round button, above its caption.
inline void pressCallButton(CallScreenWidget& screen, CallButton kind) {
    ActionButton* button = screen.button(kind);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center() - QPoint(0, 10));
}

// The open transfer dialog's content; null when no dialog is open.
inline TransferDialogContent* transferContent(const CallScreenWidget& screen) {
    auto* card = qobject_cast<DialogCard*>(screen.transferDialog().card());
    return card ? qobject_cast<TransferDialogContent*>(card->body()) : nullptr;
}

// The open transfer dialog's Transfer button; null when no dialog is open.
inline QPushButton* transferButton(const CallScreenWidget& screen) {
    auto* card = qobject_cast<DialogCard*>(screen.transferDialog().card());
    return card ? card->button(0) : nullptr;
}

// Opens the displayed call's transfer dialog and types `number` into its field; null
// when the dialog did not open.
inline TransferDialogContent* openTransferDialog(CallScreenWidget& screen, const QString& number) {
    pressCallButton(screen, CallButton::transfer);
    TransferDialogContent* content = transferContent(screen);
    if (content) QTest::keyClicks(content->numberField(), number);
    return content;
}

} // namespace calvoro::testing
