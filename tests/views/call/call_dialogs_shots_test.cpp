#include "support/screenshot.h"
#include "views/call/call_screen_fixture.h"
#include "views/call/concurrent_call_controller.h"
#include "views/call/concurrent_call_dialog.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallScreenTest;
using testing::matchesBaseline;
using testing::ScriptedSipFacade;

// The call screen's dialogs over a 500 by 750 window that holds the screen, as the
// program's window holds the call view.
class CallDialogShots : public CallScreenTest {
protected:
    void SetUp() override {
        testing::prepareScreenshots();
        applyApplicationTheme(*qApp);
        CallScreenTest::SetUp();
    }
    void TearDown() override {
        dialog.reset();
        controller.reset();
        CallScreenTest::TearDown();
    }
    void shoot(const QString& name) {
        settle();
        EXPECT_TRUE(matchesBaseline(testing::grabWidget(window), name + QStringLiteral("_500x750")));
    }
    // A connected call from Front Desk, 1 min 5 s in, on a screen as large as the window.
    std::shared_ptr<testing::ScriptedSipCall> connected(QLocale locale) {
        withDevices({testing::audioDevice(sip::kAudioInputKind, "mic", "Microphone"),
                     testing::audioDevice(sip::kAudioOutputKind, "spk", "Speaker")});
        makeScreen(locale);
        window.resize(500, 750);
        screen->setParent(&window);
        screen->setGeometry(0, 0, 500, 750);
        window.show();
        screen->show();
        auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED, QStringLiteral("Front Desk"));
        call->timerCallback(65);
        return call;
    }

    QWidget window;
    std::unique_ptr<ConcurrentCallController> controller;
    std::unique_ptr<ConcurrentCallDialog> dialog;
};

TEST_F(CallDialogShots, ConcurrentCallOverAConnectedCall) {
    for (QLocale::Language language : {QLocale::English, QLocale::French}) {
        const QLocale locale(language);
        connected(locale);
        controller = std::make_unique<ConcurrentCallController>(*session, devices.get(), *userSession,
                                                                lookupL10n(locale));
        dialog = std::make_unique<ConcurrentCallDialog>(*controller, window, lookupL10n(locale));
        controller->onConcurrentCall(ScriptedSipFacade::incomingCall(QStringLiteral("in-2")),
                                     sip::CallState(CallStateEnum::CALL_INITIATION));
        shoot(QStringLiteral("concurrent_call_") + lookupL10n(locale).languageCode());
        dialog.reset();
        controller.reset();
        screen.reset();
        devices.reset();
        session->clear();
    }
}

TEST_F(CallDialogShots, TransferWithALiveCallAndSuggestions) {
    withDirectoryEntry(QStringLiteral("Carol Martin"),
                       {QStringLiteral("0140000001"), QStringLiteral("0140000002")});
    auto shown = connected(QLocale(QLocale::English));
    auto other = ScriptedSipFacade::outgoingCall(QStringLiteral("Bob"));
    other->callId = QStringLiteral("out-1");
    session->setCallData(other, std::make_shared<CallData>());
    facade->report(other, CallStateEnum::CONFIRMED);
    session->setDisplayedCall(shown);
    settle();
    screen->button(CallButton::transfer)->click();
    settle();
    auto* field =
        screen->transferDialog().card()->findChild<QLineEdit*>(QStringLiteral("transferNumberField"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("014"));
    shoot(QStringLiteral("transfer_en"));
}

TEST_F(CallDialogShots, PanelWithTheTransferConfirmation) {
    auto first = connected(QLocale(QLocale::French));
    auto consultation = ScriptedSipFacade::outgoingCall(QStringLiteral("Bob"));
    consultation->callId = QStringLiteral("out-1");
    consultation->remoteUser = QStringLiteral("1002");
    consultation->setCallToTransfer(first);
    session->setCallData(consultation,
                         std::make_shared<CallData>(CallData{QStringLiteral("Poste 1001"),
                                                             QStringLiteral("1002"), QStringLiteral("Bob"),
                                                             true, true, false, QStringLiteral("out-1")}));
    session->setDisplayedCall(consultation);
    facade->report(first, CallStateEnum::HOLD);
    facade->report(consultation, CallStateEnum::CONFIRMED);
    facade->report(consultation, CallStateEnum::STREAM);
    settle();
    consultation->timerCallback(12);
    shoot(QStringLiteral("transfer_confirmation_fr"));
}

} // namespace
} // namespace calvoro
