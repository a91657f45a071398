// The call layer with the company directory in the registry: calls take the matching
// entry's name; the consultation call of an attended transfer is placed under it; a
// notice's Accept answers the call it names.
#include "app/managers/contacts/contacts_manager.h"
#include "app/models/call/call_session.h"
#include "call_session_fixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using sip::CallStateEnum;
using testing::CallSessionTest;
using testing::ScriptedSipFacade;

// Adds a one-entry directory to the base fixture, so a test can compare a number that is found
// (0140000002) with one that is not.
class CallSessionDirectoryTest : public CallSessionTest {
protected:
    void SetUp() override {
        // The base SetUp must come first: it fills the registry with the sessions and the
        // CallSession that the directory joins.
        CallSessionTest::SetUp();
        auto& contacts = scope.registry().put(std::make_unique<ContactsManager>(storage));
        EntrepriseContact helene{.id = 2, .displayName = QStringLiteral("Hélène Martin")};
        helene.phones = {QStringLiteral("0140000002")};
        auto set = contacts.setContacts({helene});
        // Storing the contacts is asynchronous, so the work due on the fake clock is run here,
        // while the value returned by setContacts is still held. The tests then start with the
        // entry in place.
        clock.runDue();
    }
    // Runs the fake clock and the event loop until the facade was asked to call.
    bool waitForStart(ScriptedSipFacade& facade) {
        // Gives up after 100 turns, so a call that never comes yields false and not a hang. It
        // stops at the first request, and returns true at once if callRequests already holds one.
        for (int i = 0; i < 100 && facade.callRequests.empty(); ++i) {
            // Both are needed on each turn: the fake clock moves only when asked, and Qt's own
            // events are handled only by processEvents.
            clock.runDue();
            QCoreApplication::processEvents();
        }
        return !facade.callRequests.empty();
    }
};

TEST_F(CallSessionDirectoryTest, AReportedCallTakesTheMatchingEntrysName) {
    ScriptedSipFacade& facade = start();
    // The number is passed as the caller's name, which is what a call without a better name shows.
    // The first matches the entry's phone and is replaced by its name; the second matches nothing
    // and stays as reported.
    auto known = ring(facade, QStringLiteral("uuid-1"), QStringLiteral("0140000002"));
    auto unknown = ring(facade, QStringLiteral("uuid-2"), QStringLiteral("0699999999"));
    ASSERT_TRUE(session->getCallDataByCall(known));
    EXPECT_EQ(session->getCallDataByCall(known)->remoteName, QStringLiteral("Hélène Martin"));
    ASSERT_TRUE(session->getCallDataByCall(unknown));
    EXPECT_EQ(session->getCallDataByCall(unknown)->remoteName, QStringLiteral("0699999999"));
}

TEST_F(CallSessionDirectoryTest, TheConsultationCallGoesToTheNumberUnderItsEntrysNameForTheDisplayedCall) {
    ScriptedSipFacade& facade = start();
    facade.reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    auto live = ring(facade, QStringLiteral("uuid-1"));
    // The transfer starts from the displayed call, so the call is confirmed and checked to be that
    // one before it is asked for.
    facade.report(live, CallStateEnum::CONFIRMED);
    ASSERT_EQ(session->displayedCall(), live);

    session->handleSupervisedTransfer(QStringLiteral("0140000002"));
    ASSERT_TRUE(waitForStart(facade));
    // The request carries the live call along, tying the consultation call to the one being
    // transferred.
    EXPECT_EQ(facade.callRequests.back().callToTransfer, live);
    EXPECT_EQ(facade.operations.last(), QStringLiteral("call 0140000002"));
    const CallDataPtr placed = session->outgoingCallData();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->remoteName, QStringLiteral("Hélène Martin"));
    EXPECT_EQ(placed->callingDevice, QStringLiteral("Poste 1001"));
    EXPECT_EQ(placed->voiceOnly, std::optional<bool>(true));
    EXPECT_EQ(placed->hasInitiateCall, std::optional<bool>(true));
    ASSERT_TRUE(placed->uuid);
    // The consultation call has an id of its own; sharing the live call's would make the two
    // indistinguishable by id.
    EXPECT_NE(placed->uuid, live->id());

    // A number the directory does not hold is shown as dialled.
    facade.callRequests.clear();
    session->handleSupervisedTransfer(QStringLiteral("0611111111"));
    ASSERT_TRUE(waitForStart(facade));
    EXPECT_EQ(session->outgoingCallData()->remoteName, QStringLiteral("0611111111"));
}

TEST_F(CallSessionDirectoryTest, WithoutADisplayedCallThereIsNoConsultationCall) {
    ScriptedSipFacade& facade = start();
    facade.reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    session->handleSupervisedTransfer(QStringLiteral("0140000002"));
    // The agent is registered, so the missing displayed call is what holds the call back. The wait
    // runs through its 100 turns before it says so.
    EXPECT_FALSE(waitForStart(facade));
}

TEST_F(CallSessionDirectoryTest, AnswerByIdAnswersTheCallOfThatIdOnly) {
    ScriptedSipFacade& facade = start();
    facade.reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    auto call = ring(facade, QStringLiteral("uuid-1"));
    QCoro::waitFor(session->answerCallById(QStringLiteral("uuid-unknown")));
    // Runs whatever the unknown id might have set going, so the empty list below means that no
    // answer was sent, not that one was still due.
    clock.runDue();
    EXPECT_TRUE(call->operations.isEmpty());
    QCoro::waitFor(session->answerCallById(QStringLiteral("uuid-1")));
    clock.runDue();
    EXPECT_EQ(call->operations, QStringList{"answer"});
}

} // namespace
} // namespace calvoro
