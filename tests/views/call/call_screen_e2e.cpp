// Home's call screen over the product's SIP stack with real media: the program calls
// an agent on a Kamailio of the test's own over secure WebSocket, the agent answers,
// and audio flows both ways while the screen shows the contact's photo from the
// exchange's double.
#include "support/call_screen_agents.h"

#include "views/kit/custom_cached_image.h"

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

} // namespace
} // namespace calvoro
