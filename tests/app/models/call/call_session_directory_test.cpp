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

class CallSessionDirectoryTest : public CallSessionTest {
protected:
    void SetUp() override {
        CallSessionTest::SetUp();
        auto& contacts = scope.registry().put(std::make_unique<ContactsManager>(storage));
        EntrepriseContact helene{.id = 2, .displayName = QStringLiteral("Hélène Martin")};
        helene.phones = {QStringLiteral("0140000002")};
        auto set = contacts.setContacts({helene});
        clock.runDue();
    }
    // Runs the fake clock and the event loop until the home view was asked to call.
    bool waitForStart() {
        for (int i = 0; i < 100 && !home.started; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
        return home.started.has_value();
    }
};

TEST_F(CallSessionDirectoryTest, AReportedCallTakesTheMatchingEntrysName) {
    ScriptedSipFacade& facade = start();
    auto known = ring(facade, QStringLiteral("uuid-1"), QStringLiteral("0140000002"));
    auto unknown = ring(facade, QStringLiteral("uuid-2"), QStringLiteral("0699999999"));
    ASSERT_TRUE(session->getCallDataByCall(known));
    EXPECT_EQ(session->getCallDataByCall(known)->remoteName, QStringLiteral("Hélène Martin"));
    ASSERT_TRUE(session->getCallDataByCall(unknown));
    EXPECT_EQ(session->getCallDataByCall(unknown)->remoteName, QStringLiteral("0699999999"));
}

TEST_F(CallSessionDirectoryTest, TheConsultationCallGoesToTheNumberUnderItsEntrysNameForTheDisplayedCall) {
    ScriptedSipFacade& facade = start();
    auto live = ring(facade, QStringLiteral("uuid-1"));
    facade.report(live, CallStateEnum::CONFIRMED);
    ASSERT_EQ(session->displayedCall(), live);

    session->handleSupervisedTransfer(QStringLiteral("0140000002"));
    ASSERT_TRUE(waitForStart());
    EXPECT_EQ(home.transferred, live);
    EXPECT_EQ(home.started->deviceToCall, QStringLiteral("0140000002"));
    EXPECT_EQ(home.started->remoteName, QStringLiteral("Hélène Martin"));
    EXPECT_EQ(home.started->callingDevice, QStringLiteral("Poste 1001"));
    EXPECT_EQ(home.started->voiceOnly, std::optional<bool>(true));
    EXPECT_EQ(home.started->hasInitiateCall, std::optional<bool>(true));
    ASSERT_TRUE(home.started->uuid);
    EXPECT_NE(home.started->uuid, live->id());

    // A number the directory does not hold is shown as dialled.
    home.started.reset();
    session->handleSupervisedTransfer(QStringLiteral("0611111111"));
    ASSERT_TRUE(waitForStart());
    EXPECT_EQ(home.started->remoteName, QStringLiteral("0611111111"));
}

TEST_F(CallSessionDirectoryTest, WithoutADisplayedCallThereIsNoConsultationCall) {
    start();
    session->handleSupervisedTransfer(QStringLiteral("0140000002"));
    EXPECT_FALSE(waitForStart());
}

TEST_F(CallSessionDirectoryTest, AnswerByIdAnswersTheCallOfThatIdOnly) {
    ScriptedSipFacade& facade = start();
    ring(facade, QStringLiteral("uuid-1"));
    home.calls.clear();
    QCoro::waitFor(session->answerCallById(QStringLiteral("uuid-unknown")));
    EXPECT_TRUE(home.calls.isEmpty());
    QCoro::waitFor(session->answerCallById(QStringLiteral("uuid-1")));
    EXPECT_EQ(home.calls, QStringList{"answerCall uuid-1"});
}

} // namespace
} // namespace calvoro
