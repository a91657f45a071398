/*
 * Takes pictures of the call screen's dialogs in several languages and two window sizes and checks
 * each through matchesBaseline(). connected() puts a screen with one confirmed call into a plain
 * window, the test brings up its dialog over it, and shoot() grabs the whole window. The tests
 * that loop over sizes and languages call clearShot() after each picture, so the next one starts
 * with a new screen and an emptied session. The transfer confirmation is a parameterised test
 * instead, with a fresh fixture for each picture.
 */
#include "support/screenshot.h"
#include "views/call/call_screen_fixture.h"
#include "views/call/concurrent_call_controller.h"
#include "views/call/concurrent_call_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallScreenTest;
using testing::matchesBaseline;
using testing::ScriptedSipFacade;

// The call screen's dialogs over a window that holds the screen, as the program's
// window holds the call view, at 500 by 750 and at 400 by 550.
class CallDialogShots : public CallScreenTest {
protected:
    void SetUp() override {
        testing::prepareScreenshots();
        applyApplicationTheme(*qApp);
        CallScreenTest::SetUp();
    }
    // Users go before what they use: the dialog holds on to the controller, and the controller was
    // given the session and devices of the base fixture.
    void TearDown() override {
        dialog.reset();
        controller.reset();
        CallScreenTest::TearDown();
    }
    // The language code and size are part of the picture's name, so each combination has its own:
    // with the code "fr", "concurrent_call" at 500 by 750 becomes "concurrent_call_fr_500x750".
    void shoot(const QString& name, const QLocale& locale, QSize size) {
        settle();
        EXPECT_TRUE(
            matchesBaseline(testing::grabWidget(window), QStringLiteral("%1_%2_%3x%4")
                                                             .arg(name, lookupL10n(locale).languageCode())
                                                             .arg(size.width())
                                                             .arg(size.height())));
    }
    // Ends what a picture showed, for the next one.
    void clearShot() {
        // The controller was given the raw devices pointer, so it must go before devices does, and
        // the dialog before the controller. The session object stays for the next picture and is
        // only emptied.
        dialog.reset();
        controller.reset();
        screen.reset();
        devices.reset();
        session->clear();
        settle();
    }
    // A connected call from Front Desk, 1 min 5 s in, on a screen as large as the window.
    std::shared_ptr<testing::ScriptedSipCall> connected(QLocale locale, QSize size) {
        withDevices({testing::audioDevice(sip::kAudioInputKind, "mic", "Microphone"),
                     testing::audioDevice(sip::kAudioOutputKind, "ear", "Receiver")});
        makeScreen(locale);
        window.resize(size);
        // setParent() hides a widget, so the screen needs its own show() below even though the
        // window is shown. No layout sizes it either, hence the explicit geometry.
        screen->setParent(&window);
        screen->setGeometry(QRect(QPoint(0, 0), size));
        window.show();
        screen->show();
        auto call = incoming(QStringLiteral("in-1"), CallStateEnum::CONFIRMED, QStringLiteral("Front Desk"));
        // The duration is fed in by hand, so the picture does not depend on how long the test
        // takes.
        call->timerCallback(65);
        return call;
    }

    static constexpr QSize kSizes[] = {QSize(500, 750), QSize(400, 550)};

    QWidget window;
    std::unique_ptr<ConcurrentCallController> controller;
    std::unique_ptr<ConcurrentCallDialog> dialog;
};

TEST_F(CallDialogShots, ConcurrentCallOverAConnectedCall) {
    for (const QSize size : kSizes)
        for (QLocale::Language language : {QLocale::English, QLocale::French, QLocale::German}) {
            const QLocale locale(language);
            connected(locale, size);
            // Built after connected() in every round, because clearShot() has dropped the devices
            // that the previous controller pointed to.
            controller = std::make_unique<ConcurrentCallController>(*session, devices.get(), *userSession,
                                                                    lookupL10n(locale));
            dialog = std::make_unique<ConcurrentCallDialog>(*controller, window, lookupL10n(locale));
            controller->offerCall(QStringLiteral("in-2"), QString());
            shoot(QStringLiteral("concurrent_call"), locale, size);
            clearShot();
        }
}

TEST_F(CallDialogShots, TransferWithALiveCallAndSuggestions) {
    // Added once for all six pictures (two sizes, three languages). Both numbers begin with the
    // "014" typed below, so both fit as suggestions.
    withDirectoryEntry(QStringLiteral("Carol Martin"),
                       {QStringLiteral("0140000001"), QStringLiteral("0140000002")});
    for (const QSize size : kSizes)
        for (QLocale::Language language : {QLocale::English, QLocale::French, QLocale::German}) {
            const QLocale locale(language);
            auto shown = connected(locale, size);
            auto other = ScriptedSipFacade::outgoingCall(QStringLiteral("Bob"));
            other->callId = QStringLiteral("out-1");
            // The call's data is in the session before its state is reported, so that code
            // reacting to the report can find it.
            session->setCallData(other, std::make_shared<CallData>());
            facade->report(other, CallStateEnum::CONFIRMED);
            // Makes the first call the displayed one, whatever the report for Bob's call did to
            // that. The transfer then starts from Front Desk, with Bob's as the other live call.
            session->setDisplayedCall(shown);
            settle();
            screen->button(CallButton::transfer)->click();
            settle();
            auto* field =
                screen->transferDialog().card()->findChild<QLineEdit*>(QStringLiteral("transferNumberField"));
            // A failed ASSERT leaves the test function here, before the null field would be used.
            ASSERT_NE(field, nullptr);
            // The dialog opens with the focus in its field: the same in every picture.
            QApplication::setActiveWindow(&window);
            field->setFocus(Qt::OtherFocusReason);
            // Key events make the field emit textEdited as for a user's typing, which setText()
            // would not do.
            QTest::keyClicks(field, QStringLiteral("014"));
            shoot(QStringLiteral("transfer"), locale, size);
            clearShot();
        }
}

// One picture a test: the confirmation needs the screen's timer on a call of its own.
class TransferConfirmationShots : public CallDialogShots,
                                  public ::testing::WithParamInterface<std::tuple<QLocale::Language, QSize>> {
};

TEST_P(TransferConfirmationShots, PanelWithTheTransferConfirmation) {
    const QLocale locale(std::get<0>(GetParam()));
    const QSize size = std::get<1>(GetParam());
    auto first = connected(locale, size);
    auto consultation = ScriptedSipFacade::outgoingCall(QStringLiteral("Bob"));
    consultation->callId = QStringLiteral("out-1");
    consultation->remoteUser = QStringLiteral("1002");
    // The link to the first call is set before any state is reported, so the consultation is known
    // as part of a transfer from its first report on.
    consultation->setCallToTransfer(first);
    session->setCallData(consultation,
                         std::make_shared<CallData>(CallData{QStringLiteral("Poste 1001"),
                                                             QStringLiteral("1002"), QStringLiteral("Bob"),
                                                             true, true, false, QStringLiteral("out-1")}));
    session->setDisplayedCall(consultation);
    // The first call goes on hold before the consultation connects, the order in which a consulted
    // transfer runs.
    facade->report(first, CallStateEnum::HOLD);
    facade->report(consultation, CallStateEnum::CONFIRMED);
    facade->report(consultation, CallStateEnum::STREAM);
    settle();
    // Comes after settle(), so the screen has handled the state reports before this tick of 12
    // seconds reaches it.
    consultation->timerCallback(12);
    shoot(QStringLiteral("transfer_confirmation"), locale, size);
}

// Two languages times two sizes make four tests, one picture each.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferConfirmationShots,
    ::testing::Combine(::testing::Values(QLocale::French, QLocale::German),
                       ::testing::Values(QSize(500, 750), QSize(400, 550))),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names and needs each to
        // be unique. Language and size together give that, e.g. "fr_500x750" for the code "fr".
        const QSize size = std::get<1>(info.param);
        return lookupL10n(QLocale(std::get<0>(info.param))).languageCode().toStdString() + "_" +
               std::to_string(size.width()) + "x" + std::to_string(size.height());
    });

} // namespace
} // namespace calvoro
