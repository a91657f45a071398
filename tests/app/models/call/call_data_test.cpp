/*
 * Checks how a call record is turned to and from JSON, how it is built from a live call, and how
 * the call service's event names convert. The record of a dialled call is written to exact text
 * and read back through the same reader that refuses wrongly typed fields. Records taken from
 * scripted calls depend on two inputs, the call and an optional session, so both the null and the
 * signed-in session are covered.
 */
#include "app/models/call/call_data.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/call/call_service_events.h"
#include "app/models/session/user_session.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"
#include "support/scripted_sip_facade.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ScriptedSipFacade;

// The record the phone tab's dial action builds.
CallData dialled() {
    CallData data;
    data.callingDevice = QStringLiteral("Poste 1001");
    data.deviceToCall = QStringLiteral("0612345678");
    data.remoteName = QStringLiteral("0612345678");
    data.voiceOnly = true;
    data.hasInitiateCall = true;
    data.hasAccepted = false;
    data.uuid = QStringLiteral("0b5e4e6a-6a4e-4c1e-9a51-2f0a8f6d9b11");
    return data;
}

TEST(CallData, ToJsonHasTheTenKeysInOrderWithThreeNulls) {
    // The whole text is compared, so key order counts too. The fields dialled() leaves unset, such
    // as hold, must be written as null and not left out.
    EXPECT_EQ(
        dialled().toJsonText(),
        R"({"callingDevice":"Poste 1001","deviceToCall":"0612345678","remoteName":"0612345678",)"
        R"("voiceOnly":true,"hasInitiateCall":true,"hasAccepted":false,)"
        R"("uuid":"0b5e4e6a-6a4e-4c1e-9a51-2f0a8f6d9b11","hold":null,"audioMuted":null,"videoMuted":null})");
}

TEST(CallData, FromJsonReadsBackWhatToJsonWrote) {
    // This also covers the nulls: hold, audioMuted and videoMuted must come back unset for the two
    // records to be equal.
    EXPECT_EQ(CallData::fromJson(JsonReader::fromText(dialled().toJsonText())), dialled());
    // A missing key is no error: it leaves its field as in a default record.
    EXPECT_EQ(CallData::fromJson(JsonReader::fromText("{}")), CallData{});
}

class CallDataWrongType : public ::testing::TestWithParam<const char*> {};

TEST_P(CallDataWrongType, FromJsonRefusesIt) {
    EXPECT_THROW(CallData::fromJson(JsonReader::fromText(GetParam())), JsonTypeError);
}

// Nothing is converted: the string "true" and the number 1 are both refused for a boolean field.
INSTANTIATE_TEST_SUITE_P(Fields, CallDataWrongType,
                         ::testing::Values(R"({"uuid":5})", R"({"voiceOnly":"true"})", R"({"hold":1})",
                                           R"({"remoteName":false})", R"({"callingDevice":[]})"));

class CallDataFromCall : public ::testing::Test {
protected:
    sip::testing::FakeClock clock;
    testing::MemorySecureStore store;
    SecureStorageManager storage{store, clock};
};

TEST_F(CallDataFromCall, ANamelessIncomingCallIsInconnu) {
    auto call = ScriptedSipFacade::incomingCall(QStringLiteral("id-1"), std::nullopt);
    // Without a session there is no account label to take, which is why callingDevice stays unset
    // below.
    const CallData data = CallData::fromCall(nullptr, *call);
    EXPECT_EQ(data.deviceToCall, std::optional<QString>("Inconnu"));
    EXPECT_EQ(data.remoteName, std::optional<QString>("Inconnu"));
    EXPECT_EQ(data.hasInitiateCall, std::optional<bool>(false));
    EXPECT_EQ(data.hasAccepted, std::optional<bool>(false));
    EXPECT_EQ(data.voiceOnly, std::optional<bool>(true));
    EXPECT_EQ(data.uuid, std::optional<QString>("id-1"));
    EXPECT_EQ(data.callingDevice, std::nullopt);
    EXPECT_EQ(data.hold, std::nullopt);
}

TEST_F(CallDataFromCall, AnOutgoingCallIsInitiatedAndNamesTheAccount) {
    SipAccount account;
    account.label = QStringLiteral("Poste 1001");
    // The session has no token: the account alone is enough to fill callingDevice.
    UserSession session(storage, std::nullopt, account);
    auto call = ScriptedSipFacade::outgoingCall(QStringLiteral("Bob"));
    call->directionText = QStringLiteral("outgoing");
    const CallData data = CallData::fromCall(&session, *call);
    EXPECT_EQ(data.hasInitiateCall, std::optional<bool>(true));
    EXPECT_EQ(data.remoteName, std::optional<QString>("Bob"));
    EXPECT_EQ(data.callingDevice, std::optional<QString>("Poste 1001"));
}

TEST(CallServiceEvents, NamesReadBackAndTextForms) {
    EXPECT_EQ(nameOf(CallServiceEvents::refreshCdr), "refreshCdr");
    EXPECT_EQ(toString(CallServiceEvents::handleDTMF), "CallServiceEvents.handleDTMF");
    EXPECT_EQ(callServiceEventFromName("registrationStateChanged"),
              CallServiceEvents::registrationStateChanged);
    EXPECT_EQ(callServiceEventFromName("refreshCdr"), CallServiceEvents::refreshCdr);
    // The match is case-sensitive, and an unknown name gives an empty optional.
    EXPECT_EQ(callServiceEventFromName("RefreshCdr"), std::nullopt);
}

} // namespace
} // namespace calvoro
