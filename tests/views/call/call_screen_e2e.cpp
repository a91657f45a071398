// Home's call screen over the product's SIP stack with real media: the program calls
// agents on a Kamailio of the test's own over secure WebSocket. An agent answers and
// audio flows both ways while the screen shows the contact's photo from the
// exchange's double; the user transfers calls from the screen, and the agents take
// each REFER and call its target, but refuse an INVITE that would replace one of
// their calls.
#include "support/call_screen_agents.h"

#include "support/call_screen_presses.h"
#include "views/call/call_screen_parts.h"
#include "views/kit/custom_cached_image.h"

#include <QTest>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::FacadeAgents;

std::uint64_t packetsIn(const std::shared_ptr<sip::SipCall>& call) {
    const auto stats = FacadeAgents::stats(call);
    return stats ? stats->packetsReceived : 0;
}

class CallScreenE2e : public testing::CallScreenAgentsFixture {
protected:
    CallScreenE2e() : CallScreenAgentsFixture({QStringLiteral("0612")}) {}
};

TEST_F(CallScreenE2e, ACallToAnAgentThatAnswersStreamsBothWaysAndShowsTheContactsPhoto) {
    EntrepriseContact contact;
    contact.id = 7;
    contact.displayName = QStringLiteral("Front Desk");
    contact.phones = {QStringLiteral("0612")};
    contact.photourl = QStringLiteral("p7.png");
    useDirectory({contact});
    testing::FacadeAgent& desk = agents.agent(0);
    desk.autoAnswer = true;
    openHome();
    ASSERT_TRUE(pumpUntil([&] { return registered(); })) << agents.kamailio().logTail().toStdString();

    run(state().callFromContact(QStringLiteral("0612"), QStringLiteral("Front Desk")));
    // The wait for the registration looks on the fake clock.
    ASSERT_TRUE(advanceUntil(
        [&] { return desk.lastCall() && desk.lastCall()->has(QStringLiteral("CONFIRMED")); }, 50))
        << agents.kamailio().logTail().toStdString();
    const std::shared_ptr<sip::SipCall> call = shownCall();
    ASSERT_TRUE(call);
    const std::shared_ptr<sip::SipCall> answered = desk.lastCall()->call;
    EXPECT_TRUE(messages.isEmpty()) << "the microphone opened: "
                                    << messages.join(QLatin1Char(',')).toStdString();
    // Audio both ways: each side keeps receiving packets.
    EXPECT_TRUE(pumpUntil([&] { return packetsIn(call) >= 25 && packetsIn(answered) >= 25; }))
        << packetsIn(call) << " in the program, " << packetsIn(answered) << " at the agent";

    // The photo of the contact whose number was called, from the double.
    ASSERT_TRUE(screen());
    EXPECT_TRUE(screen()->photo()->image()->isVisibleTo(screen()));
    EXPECT_EQ(screen()->photo()->image()->currentPath(), QStringLiteral("/contact/getContactPhoto/p7.png"));
    EXPECT_TRUE(
        pumpUntil([&] { return screen()->photo()->image()->status() == CustomCachedImage::Status::loaded; }));
    EXPECT_FALSE(exchange->requestsTo(QStringLiteral("/contact/getContactPhoto/")).empty());

    screen()->button(CallButton::hangup)->click();
    EXPECT_TRUE(pumpUntil([&] { return desk.lastCall()->over(); }));
    EXPECT_TRUE(advanceUntil([&] { return !callView()->isActive(); }, 50));
}

class CallScreenTransfersE2e : public testing::CallScreenAgentsFixture {
protected:
    CallScreenTransfersE2e() : CallScreenAgentsFixture({QStringLiteral("1002"), QStringLiteral("1003")}) {}

    // Signs in, registers, and calls the first agent, which answers; the program's
    // call is shown.
    void callFirstAgent() {
        for (std::size_t i = 0; i < agents.size(); ++i)
            agents.agent(int(i)).autoAnswer = true;
        openHome();
        ASSERT_TRUE(pumpUntil([&] { return registered(); })) << agents.kamailio().logTail().toStdString();
        run(state().callFromContact(QStringLiteral("1002"), QStringLiteral("Alice")));
        ASSERT_TRUE(advanceUntil([&] { return confirmed(agents.agent(0)); }, 50))
            << agents.kamailio().logTail().toStdString();
        ASSERT_TRUE(shownCall());
    }
    static bool confirmed(const testing::FacadeAgent& agent) {
        return agent.lastCall() && agent.lastCall()->has(QStringLiteral("CONFIRMED"));
    }
    void press(CallButton kind) {
        testing::pressCallButton(*screen(), kind);
        settle();
    }
    void press(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    TransferDialogContent* openTransferDialog(const QString& number) {
        TransferDialogContent* content = testing::openTransferDialog(*screen(), number);
        settle();
        return content;
    }
    qsizetype transferFailures() const { return ui.snackBars.count(QStringLiteral("Transfer failed")); }
};

// Alice is referred to Bob: she calls him, he answers, and the program's call with
// her ends.
TEST_F(CallScreenTransfersE2e, ABlindTransferMovesTheCallerToTheTargetAndEndsTheProgramsCall) {
    callFirstAgent();
    testing::FacadeAgent& alice = agents.agent(0);
    testing::FacadeAgent& bob = agents.agent(1);
    const std::shared_ptr<sip::SipCall> withAlice = alice.lastCall()->call;

    ASSERT_NE(openTransferDialog(QStringLiteral("1003")), nullptr);
    press(testing::transferButton(*screen()));
    ASSERT_TRUE(advanceUntil([&] { return confirmed(bob); }, 50))
        << agents.kamailio().logTail().toStdString();
    // Bob's call comes from Alice, and they hear each other.
    const std::shared_ptr<testing::FacadeCallRecord> aliceToBob = alice.lastCall();
    ASSERT_NE(aliceToBob->call, withAlice);
    EXPECT_TRUE(pumpUntil([&] { return packetsIn(bob.lastCall()->call) >= 25; }));
    EXPECT_TRUE(advanceUntil([&] { return calls->calls().empty() && !callView()->isActive(); }, 50));
    EXPECT_TRUE(pumpUntil([&] { return alice.recordOf(withAlice)->over(); }));
    EXPECT_FALSE(aliceToBob->over());
    EXPECT_EQ(transferFailures(), 0) << ui.snackBars.join(',').toStdString();
}

// The program as the target: Alice, in a call with the program, calls Bob and refers
// him to the program with Replaces of her call with it. The program takes Bob's call
// over without ringing, ends its call with Alice, and shows Bob's call.
TEST_F(CallScreenTransfersE2e, AnAttendedTransferToTheProgramIsTakenOverAndShowsTheNewCall) {
    callFirstAgent();
    testing::FacadeAgent& alice = agents.agent(0);
    testing::FacadeAgent& bob = agents.agent(1);
    const std::shared_ptr<testing::FacadeCallRecord> aliceWithProgram = alice.lastCall();
    const std::shared_ptr<sip::SipCall> programWithAlice = shownCall();
    ASSERT_TRUE(alice.place(bob.user()));
    ASSERT_TRUE(
        pumpUntil([&] { return confirmed(bob) && alice.lastCall()->has(QStringLiteral("CONFIRMED")); }));
    const std::shared_ptr<testing::FacadeCallRecord> aliceWithBob = alice.lastCall();
    const std::shared_ptr<testing::FacadeCallRecord> bobWithAlice = bob.lastCall();
    ASSERT_TRUE(aliceWithBob->call->attendedRefer(*aliceWithProgram->call));

    ASSERT_TRUE(advanceUntil(
        [&] { return bob.lastCall() != bobWithAlice && bob.lastCall()->has(QStringLiteral("CONFIRMED")); },
        50))
        << agents.kamailio().logTail().toStdString();
    const std::shared_ptr<testing::FacadeCallRecord> bobWithProgram = bob.lastCall();
    EXPECT_TRUE(advanceUntil([&] { return aliceWithProgram->over() && calls->calls().size() == 1u; }, 50));
    EXPECT_TRUE(aliceWithProgram->has(QStringLiteral("ENDED remote")))
        << aliceWithProgram->states.join(',').toStdString();
    const std::shared_ptr<sip::SipCall> shown = shownCall();
    ASSERT_TRUE(shown);
    EXPECT_NE(shown, programWithAlice);
    EXPECT_TRUE(shown->remote_identity().contains(bob.user())) << shown->remote_identity().toStdString();
    EXPECT_TRUE(callView()->isActive());
    EXPECT_TRUE(pumpUntil([&] { return packetsIn(shown) >= 25 && packetsIn(bobWithProgram->call) >= 25; }));
    EXPECT_TRUE(pumpUntil([&] { return aliceWithBob->over() && bobWithAlice->over(); }));
    EXPECT_FALSE(bobWithProgram->over());
    screen()->button(CallButton::hangup)->click();
    EXPECT_TRUE(pumpUntil([&] { return bobWithProgram->over(); }));
    EXPECT_TRUE(advanceUntil([&] { return !callView()->isActive(); }, 50));
}

// A consultation call to Bob, then Alice referred to him with Replaces: Bob takes her
// call over in place of the program's, ending his call with the program; Alice's held
// call ends on the NOTIFY of success, and the program has no call left.
TEST_F(CallScreenTransfersE2e, AnAttendedTransferTakenOverByTheTargetConnectsTheCallerAndEndsBothCalls) {
    callFirstAgent();
    testing::FacadeAgent& alice = agents.agent(0);
    testing::FacadeAgent& bob = agents.agent(1);
    const std::shared_ptr<testing::FacadeCallRecord> withProgram = alice.lastCall();

    TransferDialogContent* content = openTransferDialog(QStringLiteral("1003"));
    ASSERT_NE(content, nullptr);
    press(content->supervisedTransferButton());
    ASSERT_TRUE(advanceUntil([&] { return screen()->confirmTransferButton()->isVisibleTo(screen()); }, 50))
        << agents.kamailio().logTail().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return confirmed(bob); }));
    const std::shared_ptr<testing::FacadeCallRecord> bobsConsultation = bob.lastCall();

    press(screen()->confirmTransferButton());
    // Alice's new call reaches Bob, who takes it over without ringing.
    ASSERT_TRUE(advanceUntil(
        [&] {
            return alice.lastCall() != withProgram && bob.lastCall() != bobsConsultation &&
                   alice.lastCall()->has(QStringLiteral("CONFIRMED"));
        },
        50))
        << agents.kamailio().logTail().toStdString();
    const std::shared_ptr<testing::FacadeCallRecord> aliceToBob = alice.lastCall();
    const std::shared_ptr<testing::FacadeCallRecord> bobFromAlice = bob.lastCall();
    EXPECT_EQ(bobFromAlice->states.value(0), QStringLiteral("CONFIRMED"))
        << bobFromAlice->states.join(',').toStdString();
    EXPECT_TRUE(
        pumpUntil([&] { return packetsIn(bobFromAlice->call) >= 25 && packetsIn(aliceToBob->call) >= 25; }));
    EXPECT_TRUE(advanceUntil([&] { return calls->calls().empty() && !callView()->isActive(); }, 50));
    EXPECT_TRUE(pumpUntil([&] { return withProgram->over() && bobsConsultation->over(); }));
    EXPECT_TRUE(bobsConsultation->has(QStringLiteral("ENDED local")))
        << bobsConsultation->states.join(',').toStdString();
    EXPECT_FALSE(aliceToBob->over());
    EXPECT_FALSE(bobFromAlice->over());
    EXPECT_EQ(transferFailures(), 0) << ui.snackBars.join(',').toStdString();
}

// A consultation call to Bob, then Alice referred to him with Replaces: she asks Bob
// to replace his call with the program, which he will not let be taken over (603).
// The failure reaches the program in Alice's NOTIFY; she stays held and her row offers
// Resume.
TEST_F(CallScreenTransfersE2e, AnAttendedTransferRefusedByTheTargetIsShownAndTheHeldCallStays) {
    callFirstAgent();
    testing::FacadeAgent& alice = agents.agent(0);
    testing::FacadeAgent& bob = agents.agent(1);
    bob.declinesTakeOvers = true;
    const std::shared_ptr<sip::SipCall> alicesCall = shownCall();

    TransferDialogContent* content = openTransferDialog(QStringLiteral("1003"));
    ASSERT_NE(content, nullptr);
    press(content->supervisedTransferButton());
    // Alice is held, Bob answers; the confirmation shows once his call streams.
    ASSERT_TRUE(advanceUntil([&] { return screen()->confirmTransferButton()->isVisibleTo(screen()); }, 50))
        << agents.kamailio().logTail().toStdString();
    EXPECT_TRUE(alice.lastCall()->has(QStringLiteral("HOLD remote")));
    const std::shared_ptr<sip::SipCall> consultation = shownCall();
    ASSERT_NE(consultation, alicesCall);
    // Bob's side may confirm a moment after the program's.
    ASSERT_TRUE(pumpUntil([&] { return confirmed(bob); }));
    const std::shared_ptr<testing::FacadeCallRecord> bobsCall = bob.lastCall();

    press(screen()->confirmTransferButton());
    ASSERT_TRUE(advanceUntil([&] { return transferFailures() == 1; }, 50))
        << agents.kamailio().logTail().toStdString();
    // Alice's call to Bob was the one refused, and nothing else ended.
    EXPECT_TRUE(alice.lastCall()->has(QStringLiteral("FAILED remote 603")))
        << alice.lastCall()->states.join(',').toStdString();
    EXPECT_FALSE(bobsCall->over());
    ASSERT_EQ(calls->calls().size(), 2u);
    EXPECT_EQ(shownCall(), consultation);
    OtherCallRow* rowOfAlice = nullptr;
    for (OtherCallRow* row : screen()->otherCallRows())
        if (row->call() == alicesCall) rowOfAlice = row;
    ASSERT_NE(rowOfAlice, nullptr);
    EXPECT_TRUE(rowOfAlice->held()) << "its button resumes";
}

} // namespace
} // namespace calvoro
