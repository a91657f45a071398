// A new voice message announced by NOTIFY, fetched from the exchange's REST double.
#include "app/models/call/call_session.h"

#include "app/managers/media/user_media_manager.h"
#include "app/managers/views/views_manager.h"
#include "support/recording_call_notices.h"
#include "support/rest_fixture.h"
#include "support/scripted_sip_facade.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ScriptedSipFacade;
using testing::waitUntil;

// Signs in and stores a SIP account through the REST double, then hands the call layer a scripted
// facade, so a test can deliver a NOTIFY by calling reportNotify.
class CallSessionVoicemailTest : public testing::RestFixture {
protected:
    void SetUp() override {
        RestFixture::SetUp();
        signIn();
        run(session->setSipAccount(
            SipAccount{QStringLiteral("pw"), QStringLiteral("1001"), QStringLiteral("Desk")}));
        // Signing in may leave requests in the double's log. Clearing it lets the tests count from
        // zero.
        exchange->clearRequests();
        // The registry takes the session over; calls only points at it, for use until the base
        // class tears down.
        calls = &scope->registry().put(std::make_unique<CallSession>(
            CallSessionServices{*storage, timers, ui, &notices, {}, testing::kTestAppToken, nullptr}));
        calls->setSipUAHelper(facade);
    }
    void TearDown() override {
        calls->removeSipUaHelperListener();
        RestFixture::TearDown();
    }
    std::vector<testing::ExchangeDouble::Request> fetches() const {
        return exchange->requestsTo(QStringLiteral("/user/getVoicemailInfo/"));
    }

    testing::RecordingCallNotices notices;
    std::shared_ptr<ScriptedSipFacade> facade = std::make_shared<ScriptedSipFacade>(timers);
    CallSession* calls = nullptr;
};

TEST_F(CallSessionVoicemailTest, ANewMessageIsFetchedByItsIdThenNoticedAndShown) {
    facade->reportNotify(QStringLiteral("Event_New_PbxVoicemail"), QStringLiteral("msg_id: vm-1001-1\r\n"));
    ASSERT_TRUE(waitUntil([&] { return !ui.snackBars.isEmpty(); }, 20000));
    const auto sent = fetches();
    ASSERT_EQ(sent.size(), 1u);
    // The NOTIFY body ended in a line break, which must not become part of the id in the path.
    EXPECT_EQ(sent[0].path, "/api/v1/user/getVoicemailInfo/vm-1001-1");
    EXPECT_EQ(ui.snackBars, QStringList{"Nouveau message vocal de Paul"});
    EXPECT_EQ(notices.calls,
              QStringList{"notice Nouveau message vocal de Paul | Cliquez pour accéder au message vocal"});
}

TEST_F(CallSessionVoicemailTest, TheRefreshEventFetchesNothing) {
    facade->reportNotify(QStringLiteral("Event_Refresh_PbxVoicemail"), QStringLiteral("msg_id: vm-1001-1"));
    // A request would have gone before this second, fetched, one.
    facade->reportNotify(QStringLiteral("Event_New_PbxVoicemail"), QStringLiteral("msg_id: vm-1001-1"));
    ASSERT_TRUE(waitUntil([&] { return !ui.snackBars.isEmpty(); }, 20000));
    // Both events carry the same id, so the path could not tell their requests apart; only the
    // count of one shows that the refresh event sent nothing.
    EXPECT_EQ(fetches().size(), 1u);
}

class CallSessionHostileVoicemailId : public CallSessionVoicemailTest,
                                      public ::testing::WithParamInterface<const char*> {};

TEST_P(CallSessionHostileVoicemailId, SendsNoRequest) {
    facade->reportNotify(QStringLiteral("Event_New_PbxVoicemail"), QStringLiteral("msg_id: ") + GetParam());
    // The same NOTIFY with a good id afterwards: once it has been fetched, the hostile
    // one would have been too.
    facade->reportNotify(QStringLiteral("Event_New_PbxVoicemail"), QStringLiteral("msg_id: vm-1001-1"));
    ASSERT_TRUE(waitUntil([&] { return !ui.snackBars.isEmpty(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return !exchange->requests().empty(); }, 20000));
    // Counts the whole log and not fetches(), because an id with dot segments could lead to a path
    // outside getVoicemailInfo, which that filter would miss.
    EXPECT_EQ(exchange->requests().size(), 1u);
}

// These ids hold characters with a meaning in a URL: "/" and ".." change the path, "?" starts a
// query and "#" a fragment.
INSTANTIATE_TEST_SUITE_P(Ids, CallSessionHostileVoicemailId,
                         ::testing::Values("../../softphone/cancelcall/x", "vm?x=1", "vm/1", "..", "vm#1"));

} // namespace
} // namespace calvoro
